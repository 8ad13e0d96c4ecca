// The parallel compressor: one zlib stream that inflates to the input,
// whatever the number of threads and however the input is handed over.
// The suite is named Threads so that the ThreadSanitizer run picks it up.
#include "matfile/deflate_workers.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
using matfile::kDeflatePieceBytes;
using matfile::ParallelDeflate;

class Collect : public matfile::ByteSink {
 public:
  bool write(const void *bytes, size_t n) override {
    const auto *p = static_cast<const uint8_t *>(bytes);
    if (fail_after_ != SIZE_MAX && got.size() + n > fail_after_) return false;
    got.insert(got.end(), p, p + n);
    return true;
  }
  void fail_after(size_t n) { fail_after_ = n; }
  Bytes got;

 private:
  size_t fail_after_ = SIZE_MAX;
};

// Samples of a slow wave with noise in the low bits: compressible, though
// not trivially, and different in every piece.
Bytes samples(size_t n) {
  Bytes b(n);
  uint32_t noise = 12345;
  for (size_t k = 0; k < n; ++k) {
    noise = noise * 1103515245u + 12345u;
    b[k] = static_cast<uint8_t>((k / 512) % 7 * 30 + (noise >> 29));
  }
  return b;
}

Bytes inflate_all(const Bytes &stream, int *status) {
  z_stream z{};
  Bytes out;
  *status = inflateInit(&z);
  if (*status != Z_OK) return out;
  z.next_in = const_cast<Bytef *>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  uint8_t buf[1 << 16];
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    *status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (*status == Z_OK);
  if (*status == Z_STREAM_END && z.avail_in != 0) *status = Z_DATA_ERROR;  // bytes after the end
  inflateEnd(&z);
  return out;
}

// The input handed over in pieces of the given sizes, cycled.
Bytes compress(const Bytes &input, unsigned threads, const std::vector<size_t> &chunks) {
  Collect sink;
  {
    ParallelDeflate d(sink, 1, Z_DEFAULT_STRATEGY, threads);
    size_t at = 0;
    for (size_t k = 0; at < input.size(); ++k) {
      const size_t n = std::min(chunks[k % chunks.size()], input.size() - at);
      EXPECT_TRUE(d.write(input.data() + at, n));
      at += n;
    }
    EXPECT_TRUE(d.finish());
    EXPECT_EQ(d.compressed_bytes(), sink.got.size());
  }
  return sink.got;
}

uint32_t big_endian_tail(const Bytes &b) {
  const size_t n = b.size();
  return uint32_t{b[n - 4]} << 24 | uint32_t{b[n - 3]} << 16 | uint32_t{b[n - 2]} << 8 | b[n - 1];
}

// Lengths around the cut points: empty, inside the first piece, exactly
// one and two pieces (the last piece then full), one byte more.
TEST(Threads, StreamInflatesToTheInputAndIsTheSameForEveryThreadCount) {
  for (size_t len : {size_t{0}, size_t{1000}, kDeflatePieceBytes, 2 * kDeflatePieceBytes,
                     2 * kDeflatePieceBytes + 1, 5 * kDeflatePieceBytes + 12345}) {
    SCOPED_TRACE(len);
    const Bytes input = samples(len);
    const Bytes one = compress(input, 1, {len == 0 ? 1 : len});
    ASSERT_GE(one.size(), 6u);
    EXPECT_EQ(one[0], 0x78);  // deflate, 32 KiB window
    EXPECT_EQ(one[1], 0x01);  // the fastest level's class, and the check bits
    int status = 0;
    EXPECT_EQ(inflate_all(one, &status), input);
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(big_endian_tail(one), adler32(1, input.data(), static_cast<uInt>(input.size())));
    for (unsigned threads : {0u, 2u, 4u}) {
      EXPECT_EQ(compress(input, threads, {3, 70000, 1 << 20, 5}), one) << threads << " threads";
    }
  }
}

// A piece refers back into the one before: 30000 random bytes that end
// the first piece and open the second are not stored twice.
TEST(Threads, PiecesArePrimedWithTheBytesBefore) {
  Bytes random(30000);
  uint32_t state = 7;
  for (uint8_t &b : random) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  Bytes input(kDeflatePieceBytes - random.size(), 0);
  input.insert(input.end(), random.begin(), random.end());
  input.insert(input.end(), random.begin(), random.end());
  input.resize(2 * kDeflatePieceBytes, 0);
  const Bytes out = compress(input, 2, {input.size()});
  EXPECT_LT(out.size(), random.size() * 3 / 2);  // unprimed: twice its size
  int status = 0;
  EXPECT_EQ(inflate_all(out, &status), input);
}

// A sink that stops taking bytes fails the stream without hanging, with
// pieces still in flight, and the compressor can be dropped at any time.
TEST(Threads, FailingSinkEndsTheStream) {
  const Bytes input = samples(9 * kDeflatePieceBytes);
  for (size_t fail_after : {size_t{0}, size_t{1000}, size_t{3} << 20}) {
    Collect sink;
    sink.fail_after(fail_after);
    ParallelDeflate d(sink, 1, Z_DEFAULT_STRATEGY, 4);
    bool ok = true;
    for (size_t at = 0; at < input.size() && ok; at += 65536)
      ok = d.write(input.data() + at, 65536);
    EXPECT_FALSE(ok && d.finish());
    EXPECT_FALSE(d.write(input.data(), 1));
    EXPECT_FALSE(d.out_of_memory());
  }
  Collect sink;
  ParallelDeflate dropped(sink, 1, Z_DEFAULT_STRATEGY, 4);
  EXPECT_TRUE(dropped.write(input.data(), input.size()));
}

TEST(Threads, ThreadCountFollowsTheEnvironment) {
  const char *old = std::getenv("QAV_THREADS");
  const std::string saved = old != nullptr ? old : "";
  struct Case {
    const char *value;
    unsigned expected;  // 0: the cores, capped
  } cases[] = {{"1", 1}, {"3", 3}, {"64", matfile::kMaxDeflateThreads}, {"0", 0}, {"x", 0},
               {"2x", 0}, {"-2", 0}, {"", 0}};
  unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) cores = 1;
  for (const Case &c : cases) {
    setenv("QAV_THREADS", c.value, 1);
    const unsigned want =
        c.expected != 0 ? c.expected : std::min(cores, matfile::kMaxDeflateThreads);
    EXPECT_EQ(matfile::deflate_threads(), want) << '"' << c.value << '"';
  }
  if (old != nullptr)
    setenv("QAV_THREADS", saved.c_str(), 1);
  else
    unsetenv("QAV_THREADS");
}

}  // namespace
