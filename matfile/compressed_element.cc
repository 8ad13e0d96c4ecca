#include "matfile/compressed_element.h"

#include <cerrno>

#include "matfile/mat_encode.h"

namespace matfile {

namespace {

constexpr uint32_t kMiCompressed = 15;

// The stream has ended (or failed): its count, or the file fails.
bool check_finished(OutputFile &out, ParallelDeflate &deflate, bool finished) {
  if (!finished) {
    if (deflate.out_of_memory()) out.fail(ENOMEM);
    return false;
  }
  if (deflate.compressed_bytes() > UINT32_MAX) {
    out.fail(EFBIG);  // not reached for content within the variable limit
    return false;
  }
  return true;
}

// The file after the element's tag, its count left open for end().
OutputFile &after_open_tag(OutputFile &out) {
  write_words(out, kMiCompressed, 0);  // a failure shows in the stream's first write
  return out;
}

// Counts what it is given and keeps none of it.
class ByteCounter : public ByteSink {
 public:
  bool write(const void *, size_t) override { return true; }
};

}  // namespace

CompressedElement::CompressedElement(OutputFile &out, const Compression &c)
    : out_(out),
      tag_at_(out.position()),
      deflate_(after_open_tag(out), c.level, c.strategy, c.threads) {}

bool CompressedElement::end() {
  if (!check_finished(out_, deflate_, deflate_.finish())) return false;
  uint8_t count[4];
  put_u32(count, static_cast<uint32_t>(deflate_.compressed_bytes()));
  return out_.patch(tag_at_ + 4, count, sizeof count);
}

bool write_compressed_array(OutputFile &out, const mxArray *pm, std::string_view name,
                            const Compression &c) {
  if (out.failed()) return false;
  if (out.can_go_back()) {
    CompressedElement element(out, c);
    return write_array(element.content(), pm, name) && element.end();
  }
  uint64_t count;
  {
    ByteCounter nowhere;
    ParallelDeflate counting(nowhere, c.level, c.strategy, c.threads);
    const bool finished = write_array(counting, pm, name) && counting.finish();
    if (!check_finished(out, counting, finished)) return false;
    count = counting.compressed_bytes();
  }
  if (!write_words(out, kMiCompressed, static_cast<uint32_t>(count))) return false;
  ParallelDeflate deflate(out, c.level, c.strategy, c.threads);
  if (!check_finished(out, deflate, write_array(deflate, pm, name) && deflate.finish()))
    return false;
  if (deflate.compressed_bytes() != count) {
    out.fail(EIO);  // the same bytes compress the same way: not reached
    return false;
  }
  return true;
}

}  // namespace matfile
