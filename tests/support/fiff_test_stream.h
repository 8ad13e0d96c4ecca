// For tests of writers: file-order bytes assembled by hand, a memory
// stream whose writes fail once a byte budget is spent, and tags read back
// from bytes in memory.
#ifndef TESTS_SUPPORT_FIFF_TEST_STREAM_H
#define TESTS_SUPPORT_FIFF_TEST_STREAM_H

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "fiff/fiff_io.h"

namespace fiff_test {

// Big-endian words, assembled with shifts.
struct Be {
  std::vector<uint8_t> b;
  Be &u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8_t)(v >> shift));
    return *this;
  }
  Be &i32(std::initializer_list<int32_t> vs) {
    for (int32_t v : vs) u32((uint32_t)v);
    return *this;
  }
  Be &f32(std::initializer_list<float> vs) {
    for (float v : vs) u32(std::bit_cast<uint32_t>(v));
    return *this;
  }
  Be &f64(std::initializer_list<double> vs) {
    for (double v : vs) {
      const uint64_t u = std::bit_cast<uint64_t>(v);
      u32((uint32_t)(u >> 32)).u32((uint32_t)u);
    }
    return *this;
  }
  Be &header(int32_t kind, int32_t type, int32_t size, int32_t next = 0) {
    return i32({kind, type, size, next});
  }
  Be &bytes(const std::vector<uint8_t> &more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// Writes go to data until they would pass budget bytes; that write and all
// after it fail with ENOSPC, writing nothing. Unbuffered, so that every
// fwrite arrives here as one piece.
class BudgetStream {
 public:
  explicit BudgetStream(size_t budget = std::numeric_limits<size_t>::max()) : budget_(budget) {
    file_ = fopencookie(this, "w+", {nullptr, write, seek, nullptr});
    if (file_ != nullptr) setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~BudgetStream() { close(); }
  BudgetStream(const BudgetStream &) = delete;
  BudgetStream &operator=(const BudgetStream &) = delete;

  FILE *get() const { return file_; }
  // What was written; the stream stays usable.
  const std::vector<uint8_t> &data() const { return data_; }
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  static ssize_t write(void *c, const char *buf, size_t n) {
    auto *s = static_cast<BudgetStream *>(c);
    if (s->pos_ + n > s->budget_) {
      errno = ENOSPC;
      return 0;
    }
    if (s->pos_ + n > s->data_.size()) s->data_.resize(s->pos_ + n);
    std::memcpy(s->data_.data() + s->pos_, buf, n);
    s->pos_ += n;
    return (ssize_t)n;
  }
  static int seek(void *c, off64_t *off, int whence) {
    auto *s = static_cast<BudgetStream *>(c);
    const long long base = whence == SEEK_SET ? 0
                           : whence == SEEK_CUR ? (long long)s->pos_
                                                : (long long)s->data_.size();
    if (base + *off < 0) return -1;
    s->pos_ = (size_t)(base + *off);
    *off = (off64_t)s->pos_;
    return 0;
  }

  std::vector<uint8_t> data_;
  size_t budget_;
  size_t pos_ = 0;
  FILE *file_ = nullptr;
};

// Reads the tag at pos of file-order bytes with the library's tag reader.
inline bool read_at(const std::vector<uint8_t> &file, long pos, fiffTag tag) {
  FILE *f = fmemopen(const_cast<uint8_t *>(file.data()), file.size(), "rb");
  if (f == nullptr) return false;
  const bool ok = fiff_read_this_tag(f, pos, tag) == pos;
  std::fclose(f);
  return ok;
}

}  // namespace fiff_test

#endif
