// Calibrated reading of single data buffers.
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qav/qav_allocs.h"
#include "qav/qav_raw_routines.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::Fif;
using fiff_test::put32;
using fiff_test::stored_error;

// Appends v high byte first, the byte order of FIFF files: -2 is 0xFFFE and goes in as FF, FE.
void put16(Bytes &b, int16_t v) {
  b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// A channel record that is zero except for range and cal, whose product is the factor the tests
// expect on each raw sample.
fiffChInfoRec channel(float range, float cal) {
  fiffChInfoRec ch;
  std::memset(&ch, 0, sizeof(ch));
  ch.range = range;
  ch.cal = cal;
  return ch;
}

// A file of data buffers written byte by byte, opened, with the entries of
// its buffers; rows of floats for the results, filled with a mark that
// shows what was written.
class RawBuffer : public testing::Test {
 protected:
  // No calibrated value in these tests equals this one, and a float holds it exactly, so a cell
  // that still compares equal was not written.
  static constexpr float kUntouched = -12345.0f;

  // Begins the file with its id, five 32-bit words, and a directory pointer of -1, meaning that no
  // directory is stored.
  void SetUp() override {
    Bytes id;
    for (int32_t v : {0x00010003, 1, 2, 3, 4}) put32(id, v);
    fif_.tag(FIFF_FILE_ID, FIFFT_ID_STRUCT, id);
    fif_.int_tag(FIFF_DIR_POINTER, -1);
  }
  // Frees the matrix of the last rows() call; earlier ones were freed when the next was made.
  void TearDown() override { qav_free_cmatrix(data_); }

  // The samples must already be in file byte order. Call it before open(), which writes out what
  // has been gathered so far.
  void buffer(int type, const Bytes &samples) { fif_.tag(FIFF_DATA_BUFFER, type, samples); }

  // Finishes the file, writes it to disk and opens it. The tests index entries_ in the order of
  // their buffer() calls.
  void open() {
    fif_.nop();
    const std::string name = dir_.file("raw.fif");
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before fiff_open reads it.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char *>(fif_.b.data()), (std::streamsize)fif_.b.size());
    file_.reset(fiff_open(name.c_str()));
    ASSERT_TRUE(file_) << stored_error();
    for (int k = 0; k < file_->nent; k++)
      if (file_->dir[k].kind == FIFF_DATA_BUFFER) entries_.push_back(file_->dir[k]);
  }

  // Room for nr rows of nc floats, all marked.
  float **rows(int nr, int nc) {
    // The previous matrix goes first, so a pointer from an earlier call must not be used after
    // this one.
    qav_free_cmatrix(data_);
    data_ = qav_cmatrix(nr, nc);
    // Marking through data_[0] relies on the rows lying one after another in memory, as
    // untouched() does too.
    for (int i = 0; i < nr * nc; i++) data_[0][i] = kUntouched;
    return data_;
  }
  // Looks at the first nvalues cells in row order; rows times columns, such as 12 for 4 by 3,
  // covers the whole matrix.
  bool untouched(int nvalues) const {
    for (int i = 0; i < nvalues; i++)
      if (data_[0][i] != kUntouched) return false;
    return true;
  }

  // Members are destroyed in reverse order, so file_ goes before the dir_ that holds the file it
  // has open.
  test_support::TempDir dir_;
  Fif fif_;
  fiff_test::FiffFile file_;
  std::vector<fiffDirEntryRec> entries_;
  float **data_ = nullptr;
};

// Each sample type turned into floats and calibrated in single precision.
TEST_F(RawBuffer, CalibratedInSinglePrecision) {
  Bytes shorts, ints, floats;
  for (int16_t v : {int16_t{-2}, int16_t{-32767}, int16_t{-20729}}) put16(shorts, v);
  for (int32_t v : {16777217, -7, 1}) put32(ints, v);
  // put32 takes an integer, so the float's bits are handed over unchanged; converting the value
  // would store 1 for 1.5.
  for (float v : {1.5f, -0.25f, 1e-3f}) put32(floats, std::bit_cast<int32_t>(v));
  buffer(FIFFT_SHORT, shorts);
  buffer(FIFFT_SAMPLE16, shorts);
  buffer(FIFFT_INT, ints);
  buffer(FIFFT_FLOAT, floats);
  open();
  // Both cases[] and entries_ are indexed by buffer below, so any other count must stop the test
  // here.
  ASSERT_EQ(entries_.size(), 4u);

  // The factor is rounded to float before it meets a sample. The expected values follow that
  // order, and EXPECT_EQ allows no tolerance.
  const float f = 0.1f * 0.3f;
  // The double-precision product of the factor differs for these samples.
  ASSERT_NE(-32767.0f * f, static_cast<float>(-32767.0 * 0.1f * 0.3f));
  const fiffChInfoRec chs[3] = {channel(1.0f, 3e-13f), channel(0.1f, 0.3f), channel(0.1f, 0.3f)};
  // Factors 3, 2 and 1: the 32-bit samples become 16777216 * 3 = 50331648, -7 * 2 = -14 and 1.
  const fiffChInfoRec ones[3] = {channel(1.0f, 3.0f), channel(2.0f, 1.0f), channel(1.0f, 1.0f)};
  const struct {
    const char *name;
    const fiffChInfoRec *chs;
    float expected[3];
  } cases[] = {
      {"16-bit", chs, {-6e-13f, -32767.0f * f, -20729.0f * f}},
      {"16-bit samples", chs, {-6e-13f, -32767.0f * f, -20729.0f * f}},
      // 16777217 is 16777216 as a float, before the factor.
      {"32-bit", ones, {50331648.0f, -14.0f, 1.0f}},
      {"float", ones, {4.5f, -0.5f, 1e-3f}},
  };
  for (size_t b = 0; b < entries_.size(); b++) {
    float **data = rows(1, 3);
    ASSERT_EQ(qav_read_raw_buffer(file_.get(), &entries_[b], data, 3, 1, cases[b].chs, nullptr, 0), 0)
        << cases[b].name << ": " << stored_error();
    for (int k = 0; k < 3; k++) EXPECT_EQ(data[0][k], cases[b].expected[k]) << cases[b].name << k;
  }
}

// Three channels, four samples: channel k at sample s holds 10 s + k, and
// channel k is calibrated by k + 1.
class PickedBuffer : public RawBuffer {
 protected:
  // Stores three buffers: 24 bytes (four samples of three 2-byte channels), the same with five
  // bytes more, and the first 18 bytes alone. The base SetUp has to run first, as it puts the
  // opening tags into the file.
  void SetUp() override {
    RawBuffer::SetUp();
    Bytes b;
    for (int s = 0; s < 4; s++)
      for (int k = 0; k < 3; k++) put16(b, static_cast<int16_t>(10 * s + k));
    buffer(FIFFT_SHORT, b);
    b.insert(b.end(), {0xff, 0xff, 0xff, 0xff, 0xff});  // less than one more sample
    buffer(FIFFT_SHORT, b);
    b.resize(3 * 3 * 2);  // a short last buffer of three samples
    buffer(FIFFT_SHORT, b);
    open();
    for (int k = 0; k < 3; k++) chs_[k] = channel(static_cast<float>(k + 1), 1.0f);
  }
  // The calibrated value expected: sample 2 of channel 1 is stored as 21 and has the factor 2,
  // which gives 42.
  static float value(int s, int k) { return static_cast<float>((10 * s + k) * (k + 1)); }
  fiffChInfoRec chs_[3];
};

TEST_F(PickedBuffer, PicksInBothLayouts) {
  const int repeated[] = {2, 0, 2};
  // Channel 99 would be refused if it were looked at, so this case passes only when npick 0 keeps
  // pickno out of use.
  const int ignored[] = {99};
  const struct {
    const char *name;
    const int *pickno;
    int npick;
    std::vector<int> channels;
  } cases[] = {
      {"all channels", nullptr, 0, {0, 1, 2}},
      {"npick 0 ignores pickno", ignored, 0, {0, 1, 2}},
      {"repeated picks", repeated, 3, {2, 0, 2}},
      {"one channel", repeated + 1, 1, {0}},
  };
  // The second buffer has 29 bytes; at 6 bytes a sample that is four whole samples, so it must
  // read just like the first.
  for (const auto &entry : {entries_[0], entries_[1]}) {
    for (const auto &c : cases) {
      const int n = static_cast<int>(c.channels.size());
      float **data = rows(4, n);
      ASSERT_EQ(qav_read_raw_buffer(file_.get(), &entry, data, 3, 4, chs_, c.pickno, c.npick), 0)
          << c.name << ": " << stored_error();
      for (int s = 0; s < 4; s++)
        for (int p = 0; p < n; p++) EXPECT_EQ(data[s][p], value(s, c.channels[p])) << c.name;
      // In the transposed layout the picked channels are the rows and the samples the columns, so
      // the matrix is made n by 4.
      data = rows(n, 4);
      ASSERT_EQ(qav_read_raw_buffer_t(file_.get(), &entry, data, 3, 4, chs_, c.pickno, c.npick), 0)
          << c.name << ": " << stored_error();
      for (int p = 0; p < n; p++)
        for (int s = 0; s < 4; s++) EXPECT_EQ(data[p][s], value(s, c.channels[p])) << c.name;
    }
  }
}

// The short last buffer is refused with the usual count and read with its
// own; a directory entry that claims more than the tag holds changes
// nothing, as the count is taken from the tag.
TEST_F(PickedBuffer, CountFromTheTagAsRead) {
  const fiffDirEntryRec last = entries_[2];
  float **data = rows(4, 3);
  EXPECT_EQ(qav_read_raw_buffer(file_.get(), &last, data, 3, 4, chs_, nullptr, 0), -1);
  EXPECT_EQ(stored_error(), "Incorrect number of samples in buffer.");
  EXPECT_TRUE(untouched(12));
  ASSERT_EQ(qav_read_raw_buffer(file_.get(), &last, data, 3, 3, chs_, nullptr, 0), 0);
  EXPECT_EQ(data[2][2], value(2, 2));
  // There is room for a fourth sample but only three were asked for, so the last row must keep its
  // mark.
  EXPECT_EQ(data[3][0], kUntouched);

  fiffDirEntryRec claims_more = last;
  // The entry now claims 24 bytes, or four samples, while the tag still holds 18, or three; asking
  // for four must therefore fail.
  claims_more.size = 4 * 3 * 2;
  data = rows(4, 3);
  EXPECT_EQ(qav_read_raw_buffer_t(file_.get(), &claims_more, data, 3, 4, chs_, nullptr, 0), -1);
  EXPECT_EQ(stored_error(), "Incorrect number of samples in buffer.");
  EXPECT_TRUE(untouched(12));
}

// Every refusal leaves the rows as they were.
TEST_F(PickedBuffer, Refusals) {
  // The first pick is valid, so rows left untouched show that the picks are checked before
  // anything is stored.
  const int outside[] = {0, 3};
  const int negative[] = {-1};
  const struct {
    const char *name;
    int type;
    int pos;  // 0: the first buffer's
    int nchan, nsamp;
    const int *pickno;
    int npick;
    std::string message;
  } cases[] = {
      {"double samples", FIFFT_DOUBLE, 0, 3, 4, nullptr, 0,
       "We are not prepared to handle raw data type: 5"},
      {"complex samples", FIFFT_COMPLEX_FLOAT, 0, 3, 4, nullptr, 0,
       "We are not prepared to handle raw data type: 20"},
      {"unknown type", 99, 0, 3, 4, nullptr, 0, "We are not prepared to handle raw data type: 99"},
      {"more samples expected", FIFFT_SHORT, 0, 3, 5, nullptr, 0,
       "Incorrect number of samples in buffer."},
      {"fewer samples expected", FIFFT_SHORT, 0, 3, 3, nullptr, 0,
       "Incorrect number of samples in buffer."},
      {"no channels", FIFFT_SHORT, 0, 0, 4, nullptr, 0, "Incorrect number of samples in buffer."},
      {"negative channels", FIFFT_SHORT, 0, -3, 4, nullptr, 0,
       "Incorrect number of samples in buffer."},
      {"a pick past the channels", FIFFT_SHORT, 0, 3, 4, outside, 2,
       "Picked channel 3 is not in the buffer (3 channels)"},
      {"a negative pick", FIFFT_SHORT, 0, 3, 4, negative, 1,
       "Picked channel -1 is not in the buffer (3 channels)"},
      {"negative npick", FIFFT_SHORT, 0, 3, 4, outside, -1,
       "Incorrect number of channels to pick: -1"},
      {"no tag there", FIFFT_SHORT, 100000, 3, 4, nullptr, 0,
       "Failed to read tag info (pos = 100000)"},
  };
  for (const auto &c : cases) {
    fiffDirEntryRec e = entries_[0];
    // Only the entry changes; the tag in the file stays 16-bit. The type messages thus show that
    // an unsupported type is refused before entry and tag are compared.
    e.type = c.type;
    if (c.pos != 0) e.pos = c.pos;
    for (bool transposed : {false, true}) {
      // Five by five holds either layout of every case, the largest being five samples of three
      // channels.
      float **data = rows(5, 5);
      const int res = transposed
                          ? qav_read_raw_buffer_t(file_.get(), &e, data, c.nchan, c.nsamp, chs_,
                                                  c.pickno, c.npick)
                          : qav_read_raw_buffer(file_.get(), &e, data, c.nchan, c.nsamp, chs_,
                                                c.pickno, c.npick);
      EXPECT_EQ(res, -1) << c.name;
      EXPECT_EQ(stored_error(), c.message) << c.name;
      EXPECT_TRUE(untouched(25)) << c.name;
    }
  }
}

// An entry that names another sample type than its tag holds: the samples
// would be read with the wrong width.
TEST_F(PickedBuffer, TagOfAnotherTypeThanItsEntry) {
  fiffDirEntryRec e = entries_[0];
  e.type = FIFFT_INT;
  // Two samples of three 4-byte channels take 24 bytes, exactly what the 16-bit buffer holds, so
  // the size alone would not reveal the mismatch.
  float **data = rows(2, 3);
  EXPECT_EQ(qav_read_raw_buffer(file_.get(), &e, data, 3, 2, chs_, nullptr, 0), -1);
  EXPECT_EQ(stored_error(), "Data buffer at position " + std::to_string(e.pos) +
                                " does not match its directory entry");
  EXPECT_TRUE(untouched(6));
}

}  // namespace
