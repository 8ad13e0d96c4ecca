// Version 7 files: each variable a compressed element whose stream inflates
// to exactly the element of the version 6 file, on a regular file and down
// a pipe, and the same bytes whatever the number of threads.
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "matfile/mat_file.h"
#include "matfile/mat_handles.h"
#include "tests/support/mat_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using matfile_test::numeric;
using matfile_test::one_field_struct;
using matfile_test::read_file;
using test_support::TempDir;
using Bytes = std::vector<uint8_t>;
using Array = matfile::ArrayPtr;

uint32_t le32(const Bytes &b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

struct Element {
  uint32_t type;
  Bytes bytes;  // the whole element, tag included
};

// The top-level elements after the header, each as long as its tag says:
// nothing between them, nothing after the last.
std::vector<Element> elements(const Bytes &file) {
  std::vector<Element> out;
  size_t at = 128;
  while (at + 8 <= file.size()) {
    const size_t n = le32(file, at + 4);
    EXPECT_LE(at + 8 + n, file.size());
    if (at + 8 + n > file.size()) break;
    out.push_back({le32(file, at), Bytes(file.begin() + at, file.begin() + at + 8 + n)});
    at += 8 + n;
  }
  EXPECT_EQ(at, file.size());
  return out;
}

Bytes inflate_all(const uint8_t *data, size_t n, int *status) {
  z_stream z{};
  Bytes out;
  *status = inflateInit(&z);
  if (*status != Z_OK) return out;
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = static_cast<uInt>(n);
  static uint8_t buf[1 << 16];
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    *status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (*status == Z_OK);
  if (*status == Z_STREAM_END && z.avail_in != 0) *status = Z_DATA_ERROR;
  inflateEnd(&z);
  return out;
}

// Several variables: a scalar, a text, a structure, and a data matrix of
// int16 samples of some pieces (an odd length, so that its element ends in
// padding), the matrix written whole or in pieces as streamed.
class VersionSeven : public testing::Test {
 protected:
  static constexpr mwSize kRows = 37;
  static constexpr mwSize kCols = 70001;  // 5.2 MB of samples: six pieces

  void SetUp() override {
    data_ = numeric(mxINT16_CLASS, kRows, kCols);
    auto *s = static_cast<int16_t *>(mxGetData(data_.get()));
    uint32_t noise = 99;
    for (size_t k = 0; k < kRows * kCols; ++k) {
      noise = noise * 1103515245u + 12345u;
      s[k] = static_cast<int16_t>(static_cast<int>((k / kRows) % 200) * 50 - 5000 +
                                  static_cast<int>(noise >> 27));
    }
    scalar_ = numeric(mxDOUBLE_CLASS, 1, 1);
    *mxGetPr(scalar_.get()) = 2.5;
    const char *rows[2] = {"MEG 0113", "EEG 001 \xc3\xa9"};
    text_ = Array(mxCreateCharMatrixFromStrings(2, rows));
  }

  // The file written with the mode and read back.
  Bytes write(const std::string &path, const char *mode, bool streamed) {
    put(path, mode, streamed);
    return read_file(path);
  }

  // Writes the file with the mode; streamed: the data variable in pieces.
  void put(const std::string &path, const char *mode, bool streamed) {
    MATFile *f = matOpen(path.c_str(), mode);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return;
    EXPECT_EQ(matPutVariable(f, "x", scalar_.get()), 0);
    Array copy = numeric(mxINT16_CLASS, kRows, kCols);
    std::memcpy(mxGetData(copy.get()), mxGetData(data_.get()), kRows * kCols * 2);
    Array st = one_field_struct("data", std::move(copy));
    if (streamed) {
      EXPECT_EQ(matBeginStructVariable(f, "QAV_raw", "data", kRows, kCols, mxINT16_CLASS), 0);
      const auto *bytes = static_cast<const uint8_t *>(mxGetData(data_.get()));
      const size_t total = kRows * kCols * 2;
      size_t at = 0;
      for (size_t piece = 1; at < total; piece = piece * 7 + 3) {
        const size_t n = std::min(piece, total - at);
        EXPECT_EQ(matWriteVariableData(f, bytes + at, n), 0);
        at += n;
      }
      EXPECT_EQ(matEndVariable(f), 0);
    } else {
      EXPECT_EQ(matPutVariable(f, "QAV_raw", st.get()), 0);
    }
    EXPECT_EQ(matPutVariable(f, "names", text_.get()), 0);
    Array info = one_field_struct("nchan", numeric(mxINT32_CLASS, 1, 1));
    EXPECT_EQ(matPutVariable(f, "QAV_raw_info", info.get()), 0);
    EXPECT_EQ(matClose(f), 0);
  }

  // Every element of v7 compressed, inflating to the element of v6 at its
  // place, its stream's Adler-32 that of the element.
  static void expect_compressed_form_of(const Bytes &v7, const Bytes &v6) {
    ASSERT_GE(v7.size(), 128u);
    EXPECT_TRUE(std::equal(v6.begin() + 116, v6.begin() + 128, v7.begin() + 116));
    EXPECT_EQ(std::memcmp(v7.data(), "MATLAB 5.0 MAT-file", 19), 0);
    const std::vector<Element> plain = elements(v6), packed = elements(v7);
    ASSERT_EQ(plain.size(), packed.size());
    for (size_t k = 0; k < plain.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(plain[k].type, 14u);
      EXPECT_EQ(packed[k].type, 15u);
      const Bytes &z = packed[k].bytes;
      ASSERT_GE(z.size(), 8u + 6u);
      int status = 0;
      const Bytes inflated = inflate_all(z.data() + 8, z.size() - 8, &status);
      EXPECT_EQ(status, Z_STREAM_END);
      EXPECT_TRUE(inflated == plain[k].bytes);
      const size_t n = z.size();
      const uint32_t stored = uint32_t{z[n - 4]} << 24 | uint32_t{z[n - 3]} << 16 |
                              uint32_t{z[n - 2]} << 8 | z[n - 1];
      const Bytes &v6 = plain[k].bytes;
      EXPECT_EQ(stored, adler32(1, v6.data(), static_cast<uInt>(v6.size())));
    }
  }

  TempDir dir_;
  Array data_, scalar_, text_;
};

TEST_F(VersionSeven, EveryElementInflatesToTheVersionSixElement) {
  const Bytes v6 = write(dir_.file("v6.mat"), "w", false);
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    const Bytes v7 = write(dir_.file("v7.mat"), "wz", streamed);
    expect_compressed_form_of(v7, v6);
    EXPECT_LT(v7.size(), v6.size());
  }
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"v6.mat", "v7.mat"}));
}

// The pieces are cut at the same places whatever the thread count: the
// files are the same byte for byte (the header's date aside).
TEST_F(VersionSeven, OneThreadAndSeveralWriteTheSameFile) {
  const char *old = std::getenv("QAV_THREADS");
  const std::string saved = old != nullptr ? old : "";
  std::vector<Bytes> files;
  for (const char *threads : {"1", "4", "2"}) {
    setenv("QAV_THREADS", threads, 1);
    files.push_back(write(dir_.file(std::string("t") + threads + ".mat"), "wz", threads[0] != '2'));
    files.back().erase(files.back().begin(), files.back().begin() + 116);
  }
  if (old != nullptr)
    setenv("QAV_THREADS", saved.c_str(), 1);
  else
    unsetenv("QAV_THREADS");
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_TRUE(files[0] == files[2]);
}

// A pipe cannot go back to fill in a count: each variable is compressed
// twice, and the pipe gets the same bytes as a regular file. A variable in
// pieces needs a file that can go back, and is refused on a pipe.
TEST_F(VersionSeven, PipeGetsTheSameBytesAsAFile) {
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes piped;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    piped.assign(std::istreambuf_iterator<char>(in), {});
  });
  MATFile *f = matOpen(fifo.c_str(), "wz");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(matIsReplacedWhole(f), 0);
  errno = 0;
  EXPECT_NE(matBeginStructVariable(f, "QAV_raw", "data", 2, 2, mxINT16_CLASS), 0);
  EXPECT_EQ(errno, ESPIPE);
  matDiscard(f);
  reader.join();
  EXPECT_TRUE(piped.empty() || piped.size() == 128u);

  reader = std::thread([&] {
    std::ifstream in(fifo, std::ios::binary);
    piped.assign(std::istreambuf_iterator<char>(in), {});
  });
  put(fifo, "wz", false);
  reader.join();
  Bytes file = write(dir_.file("v7.mat"), "wz", false);
  ASSERT_EQ(piped.size(), file.size());
  EXPECT_TRUE(std::equal(piped.begin() + 116, piped.end(), file.begin() + 116));
}

// Golden bytes by hand: a 1 x 1 double 2.5 named x is the 72-byte element
// of a version 6 file; version 7 wraps it in a tag of type 15 whose count
// is the stream's length, a zlib header for the fastest level (78 01), and
// no padding after the stream.
TEST_F(VersionSeven, SmallVariableFraming) {
  const std::string path = dir_.file("x.mat");
  MATFile *f = matOpen(path.c_str(), "wz");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(matPutVariable(f, "x", scalar_.get()), 0);
  ASSERT_EQ(matClose(f), 0);
  const Bytes file = read_file(path);
  ASSERT_GT(file.size(), 128u + 8 + 6);
  const Bytes tag_type = {0x0F, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(tag_type.begin(), tag_type.end(), file.begin() + 128));
  EXPECT_EQ(le32(file, 132), file.size() - 136);
  EXPECT_EQ(file[136], 0x78);
  EXPECT_EQ(file[137], 0x01);
  int status = 0;
  const Bytes inflated = inflate_all(file.data() + 136, file.size() - 136, &status);
  const Bytes expected = {
      0x0E, 0, 0, 0, 0x40, 0, 0, 0,                                // miMATRIX, 64 bytes
      0x06, 0, 0, 0, 0x08, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0,     // flags: double
      0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0,  // 1 x 1
      0x01, 0, 0, 0, 0x01, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 0, 0,      // name "x"
      0x09, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40,  // 2.5
  };
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(inflated, expected);
}

TEST(MatOpenVersionSeven, RefusesUnknownModes) {
  for (const char *mode : {"wZ", "w7", "z", "wzz"}) {
    errno = 0;
    EXPECT_EQ(matOpen("/tmp/never.mat", mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL);
  }
}

}  // namespace
