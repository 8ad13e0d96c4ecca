/*
 * Each fixture test writes tags to a fresh temporary file and compares the raw bytes with a
 * literal layout: a 16-byte header of kind, type, size and next, then the data, all big-endian.
 * Expected return values are positions, so 0 means the tag starts the file. Two tests also read
 * the tag back through fiff_read_this_tag, which checks that reader and writer agree. The failure
 * case uses a stream that cannot be written.
 */
#include "fiff/fiff_writes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

using File = base::StdioPtr;

// The writers' output, read back from an anonymous file.
class FiffWritesTest : public testing::Test {
 protected:
  // A null stream stops the test here, before its body uses it.
  void SetUp() override { ASSERT_TRUE(f_); }
  // Takes the current position as the length, so call it while the stream still stands at the end
  // of the last tag written. The flush and rewind are needed to switch the stream from writing to
  // reading.
  Bytes written() {
    std::fflush(f_.get());
    long end = std::ftell(f_.get());
    Bytes b((size_t)end);
    std::rewind(f_.get());
    EXPECT_EQ(std::fread(b.data(), 1, b.size(), f_.get()), b.size());
    return b;
  }
  File f_{std::tmpfile()};
};

// 1.5 is 1.1 in binary with exponent 0, which gives 0x3fc00000.
TEST_F(FiffWritesTest, FloatTagIsBigEndianIeee) {
  EXPECT_EQ(fiff_write_float_tag(f_.get(), 0x12345678, 1.5f), 0);
  EXPECT_EQ(written(), (Bytes{0x12, 0x34, 0x56, 0x78, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0,
                              0x3f, 0xc0, 0x00, 0x00}));
}

// The float tag takes 16 + 4 = 20 bytes, so the second tag starts at 20. In two's complement -2 is
// 0xfffffffe.
TEST_F(FiffWritesTest, IntTagFollowsAtTheNextPosition) {
  ASSERT_EQ(fiff_write_float_tag(f_.get(), 1, 0.f), 0);
  EXPECT_EQ(fiff_write_int_tag(f_.get(), 200, -2), 20);
  Bytes b = written();
  EXPECT_EQ(Bytes(b.begin() + 20, b.end()),
            (Bytes{0, 0, 0, 200, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xfe}));
}

TEST_F(FiffWritesTest, StringTagHoldsTheTextWithoutNul) {
  EXPECT_EQ(fiff_write_string_tag(f_.get(), 201, "abc"), 0);
  EXPECT_EQ(written(), (Bytes{0, 0, 0, 201, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 0, 'a', 'b', 'c'}));
}

// The results would be 0 for a first tag too; the empty file is what proves nothing was written.
TEST_F(FiffWritesTest, NullOrEmptyStringWritesNothing) {
  EXPECT_EQ(fiff_write_string_tag(f_.get(), 201, ""), 0);
  EXPECT_EQ(fiff_write_string_tag(f_.get(), 201, nullptr), 0);
  EXPECT_TRUE(written().empty());
}

TEST_F(FiffWritesTest, CoordTransIsWrittenWholeAndLeftUnchanged) {
  fiffCoordTransRec t = {1, 4, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.5f, 0, 0},
                         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {-0.5f, 0, 0}};
  // The writer gets a pointer to the caller's own record, so a byte swap done in place would show
  // against this copy.
  fiffCoordTransRec before = t;
  EXPECT_EQ(fiff_write_coord_trans(f_.get(), &t), 0);
  EXPECT_EQ(std::memcmp(&t, &before, sizeof(t)), 0);
  Bytes b = written();
  // 16 header bytes and 104 of data: two ints (8), then a rotation (36) and a move (12), twice.
  ASSERT_EQ(b.size(), 120u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 28),
            (Bytes{0, 0, 0, 222, 0, 0, 0, 35, 0, 0, 0, 104, 0, 0, 0, 0,  // header
                   0, 0, 0, 1, 0, 0, 0, 4,                                // from, to
                   0x3f, 0x80, 0, 0}));                                   // rot[0][0] = 1
  // move follows the two ints and rot, at 8 + 36 = 44; invmove follows move and invrot, at 44 + 12
  // + 36 = 92. The two values differ only in the sign bit.
  EXPECT_EQ(Bytes(b.begin() + 16 + 44, b.begin() + 16 + 48), (Bytes{0x3f, 0, 0, 0}));     // move[0]
  EXPECT_EQ(Bytes(b.begin() + 16 + 92, b.begin() + 16 + 96), (Bytes{0xbf, 0, 0, 0}));     // invmove[0]

  fiffTagRec tag = {0, 0, 0, 0, nullptr};
  ASSERT_EQ(fiff_read_this_tag(f_.get(), 0, &tag), 0);
  EXPECT_EQ(std::memcmp(tag.data, &before, sizeof(before)), 0);
  std::free(tag.data);
}

// Five 4-byte words make the size of 20; each is swapped on its own, so their order stays that of
// the record.
TEST_F(FiffWritesTest, GivenIdentifierIsWrittenWordByWord) {
  fiffIdRec id = {0x00010003, {0x01020304, 0x05060000}, {0x11223344, 0x55}};
  EXPECT_EQ(fiff_write_this_id(f_.get(), 103, &id), 0);
  EXPECT_EQ(written(), (Bytes{0, 0, 0, 103, 0, 0, 0, 31, 0, 0, 0, 20, 0, 0, 0, 0,
                              0, 1, 0, 3, 1, 2, 3, 4, 5, 6, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0x55}));
  EXPECT_EQ(id.machid[0], 0x01020304);
}

TEST_F(FiffWritesTest, NewIdentifierIsWrittenAndHandedToTheCaller) {
  // The new identifier's contents can't be known beforehand, so the returned record is compared
  // with what the file holds.
  fiffId id = fiff_write_id(f_.get(), 103);
  ASSERT_NE(id, nullptr) << err_get_error();
  EXPECT_EQ(id->version, 0x00010003);
  fiffTagRec tag = {0, 0, 0, 0, nullptr};
  ASSERT_EQ(fiff_read_this_tag(f_.get(), 0, &tag), 0);
  EXPECT_EQ(tag.kind, 103);
  EXPECT_EQ(tag.type, 31);
  // Must hold before the memcmp, which reads that many bytes from the tag's data.
  ASSERT_EQ(tag.size, 20);
  EXPECT_EQ(std::memcmp(tag.data, id, sizeof(*id)), 0);
  std::free(tag.data);
  std::free(id);
}

TEST(FiffWritesFailure, FailedIdentifierWriteLeavesNothingToRelease) {
  File ro(std::fopen("/dev/null", "rb"));
  ASSERT_TRUE(ro);
  EXPECT_EQ(fiff_write_id(ro.get(), 103), nullptr);
  // rfind from position 0 tests for a prefix: the message shows that the write failed, not the
  // allocation before it.
  EXPECT_EQ(std::string(err_get_error()).rfind("fiff_write_tag", 0), 0u) << err_get_error();
  EXPECT_EQ(fiff_write_int_tag(ro.get(), 200, 1), -1);
}

}  // namespace
