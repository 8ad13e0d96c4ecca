/*
 * Checks tag reading and writing against file bytes assembled by hand, so that an error shared by
 * reader and writer cannot hide. Most tests build a byte sequence, store it through the fixture as
 * one file, run a function on the open stream, then compare the returned position, the record, the
 * stream position or the stored error message. Tests of writers start from an empty file and close
 * the stream before looking at the bytes, because buffered output may not have reached the file
 * earlier. Expected positions follow from the layout: a 16-byte header, then the data.
 */
#include "fiff/fiff_io.h"

#include <malloc.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_tag_read.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::stored_error;

// File-order bytes written out by hand.
void be32(Bytes &b, uint32_t v) { fiff_test::put32(b, (int32_t)v); }
// Passes the bit pattern on as an integer, so floats get the same byte order as integers without a
// numeric conversion.
void be32f(Bytes &b, float v) { be32(b, std::bit_cast<uint32_t>(v)); }
Bytes header(int32_t kind, int32_t type, int32_t size, int32_t next) {
  Bytes b;
  for (int32_t v : {kind, type, size, next}) be32(b, (uint32_t)v);
  return b;
}
// Parts are joined without padding, so the offset of a tag is the sum of the sizes before it: a
// header and 4 data bytes put the next tag at 20.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

using File = base::StdioPtr;

using fiff::OwnedTag;

// Googletest builds a new fixture for each test, so tests do not see one another's files. Within a
// test there is one file name, and a second make() replaces the contents of the first.
class FiffIoTest : public testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // The temporary ofstream is destroyed at the end of its statement, which flushes and closes the
  // file before fopen sees it. With a "w" mode fopen empties the file again, so such callers pass
  // no bytes.
  File make(const Bytes &bytes, const char *mode = "rb") {
    std::string p = path("in.fif");
    std::ofstream(p, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return open(mode);
  }
  File open(const char *mode) { return File(std::fopen(path("in.fif").c_str(), mode)); }
  Bytes contents() {
    std::ifstream in(path("in.fif"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Must stay declared before dir_, whose initialiser calls tmp_.path(); members are initialised
  // in declaration order.
  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// ---- Writing the framing tags ---------------------------------------------

TEST_F(FiffIoTest, EndFileWritesSixteenBytesWithNextNone) {
  File f = make({}, "wb");
  EXPECT_EQ(fiff_end_file(f.get()), 0);
  f.reset();
  EXPECT_EQ(contents(), header(108, 0, 0, -1));
}

TEST_F(FiffIoTest, StartFileWritesIdentifierAndTwoPointersOfMinusOne) {
  File f = make({}, "wb");
  // The result is where the third tag starts: 16 + 20 bytes of identifier tag, then 16 + 4 of the
  // first pointer, 56 in all. The third tag adds 20 more, hence the 76 bytes below.
  EXPECT_EQ(fiff_start_file(f.get()), 56);
  f.reset();
  Bytes got = contents();
  ASSERT_EQ(got.size(), 76u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 16), header(100, 31, 20, 0));
  // Compares just the first word of the identifier. The 16 bytes after it belong to a newly made
  // identifier and cannot be predicted, so they are left out.
  EXPECT_EQ(Bytes(got.begin() + 16, got.begin() + 20), (Bytes{0x00, 0x01, 0x00, 0x03}));
  Bytes pointers = cat({header(101, 3, 4, 0), {0xff, 0xff, 0xff, 0xff},
                        header(106, 3, 4, 0), {0xff, 0xff, 0xff, 0xff}});
  EXPECT_EQ(Bytes(got.begin() + 36, got.end()), pointers);
}

TEST_F(FiffIoTest, BlockMarkersHoldTheBlockKind) {
  File f = make({}, "wb");
  // The two low bytes differ, so a value written in the wrong byte order would show up in the file
  // as 2, 1, 0, 0.
  EXPECT_EQ(fiff_start_block(f.get(), 0x0102), 0);
  EXPECT_EQ(fiff_end_block(f.get(), 0x0102), 20);
  f.reset();
  EXPECT_EQ(contents(), cat({header(104, 3, 4, 0), {0, 0, 1, 2}, header(105, 3, 4, 0), {0, 0, 1, 2}}));
}

// ---- Reading --------------------------------------------------------------

TEST_F(FiffIoTest, ReadTagConvertsAndStopsAtTheFollowingTag) {
  File f = make(cat({header(3000, 3, 8, 0), {0, 0, 0, 1, 0, 0, 0, 2}, header(3001, 3, 0, -1)}));
  OwnedTag tag;
  EXPECT_EQ(fiff_read_tag(f.get(), &tag), 0);
  EXPECT_EQ(tag.kind, 3000);
  EXPECT_EQ(tag.type, 3);
  EXPECT_EQ(tag.size, 8);
  EXPECT_EQ(tag.next, 0);
  auto *v = static_cast<int32_t *>(tag.data);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  // 16 header bytes and 8 data bytes: with next 0 the stream is left directly behind the data,
  // where the second header begins.
  EXPECT_EQ(std::ftell(f.get()), 24);
}

TEST_F(FiffIoTest, RawReadKeepsTheFileOrderButChecksLikeAnyRead) {
  Bytes buffer = {0x00, 0x01, 0xff, 0xfe, 0x12, 0x34};
  // The second tag starts at 16 + 6 = 22 and claims 100 bytes although the file ends with its
  // header.
  File f = make(cat({header(300, 2, 6, 0), buffer, header(300, 2, 100, -1)}));
  OwnedTag tag;
  EXPECT_EQ(fiff::read_this_tag_raw(f.get(), 0, &tag), 0);
  EXPECT_EQ(tag.kind, 300);
  EXPECT_EQ(tag.type, 2);
  EXPECT_EQ(tag.size, 6);
  // Compared byte for byte with the file; a converting read on a little-endian host would have
  // swapped each pair, 00 01 becoming 01 00.
  EXPECT_EQ(Bytes((uint8_t *)tag.data, (uint8_t *)tag.data + 6), buffer);
  // A size past the end of the file fails as it does for a converting read.
  EXPECT_EQ(fiff::read_this_tag_raw(f.get(), 22, &tag), -1);
  EXPECT_EQ(stored_error(), "Failed to read tag data (pos = 22 kind = 300 size = 100)");
}

// Tags read one after another need no repositioning, but a read that
// follows a write in place, or a read at the end of the file, still gets the
// stream positioned for reading.
TEST_F(FiffIoTest, ReadsInSequenceAfterRewritesAndAtTheEnd) {
  File f = make(cat({header(1, 3, 4, 0), {0, 0, 0, 7}, header(2, 3, 4, -1), {0, 0, 0, 8}}),
                "r+b");
  OwnedTag tag;
  EXPECT_EQ(fiff_read_this_tag(f.get(), 0, &tag), 0);
  EXPECT_EQ(fiff_read_this_tag(f.get(), 20, &tag), 20);
  EXPECT_EQ(*static_cast<int32_t *>(tag.data), 8);
  // The stream stands at the end: nothing is there to read, twice.
  EXPECT_EQ(fiff_read_this_tag(f.get(), 40, &tag), -1);
  EXPECT_EQ(fiff_read_this_tag(f.get(), 40, &tag), -1);
  // Rewrite the first tag in place; the stream then stands where the second
  // begins, in the middle of writing.
  fiff_int_t nine = 9;
  fiffTagRec rewrite = {1, FIFFT_INT, 4, 0, &nine};
  ASSERT_EQ(fiff_write_this_tag(f.get(), 0, &rewrite), 0);
  // The write left the stream at 20 already, so comparing positions would suggest that no seek is
  // needed. C still requires a flush or a repositioning between output and input on an update
  // stream.
  EXPECT_EQ(fiff_read_this_tag(f.get(), 20, &tag), 20);
  EXPECT_EQ(tag.kind, 2);
  EXPECT_EQ(*static_cast<int32_t *>(tag.data), 8);
  EXPECT_EQ(fiff_read_this_tag(f.get(), 0, &tag), 0);
  EXPECT_EQ(*static_cast<int32_t *>(tag.data), 9);
}

TEST_F(FiffIoTest, PositiveNextMovesTheStreamNegativeNextStaysBehindData) {
  Bytes bytes = cat({header(1, 3, 4, 44), {0, 0, 0, 7}, header(2, 3, 4, -1), {0, 0, 0, 8}});
  // The two tags take 40 bytes; four zero bytes are added so that the third tag sits at 44, an
  // offset reached by following next and not by reading on.
  bytes.resize(44);
  bytes = cat({bytes, header(3, 3, 0, -1)});
  File f = make(bytes);
  OwnedTag tag;
  EXPECT_EQ(fiff_read_tag(f.get(), &tag), 0);
  // Following next = 44 passes over the tag at 20, which is then read by its position. Its next of
  // -1 leaves the stream at 20 + 16 + 4 = 40.
  EXPECT_EQ(std::ftell(f.get()), 44);
  EXPECT_EQ(fiff_read_this_tag(f.get(), 20, &tag), 20);
  EXPECT_EQ(std::ftell(f.get()), 40);
  EXPECT_EQ(*static_cast<int32_t *>(tag.data), 8);
}

TEST_F(FiffIoTest, StringOfSizeThreeIsNulTerminatedInMemory) {
  File f = make(cat({header(3002, 10, 3, 0), {'a', 'b', 'c'}}));
  OwnedTag tag;
  EXPECT_EQ(fiff_read_tag(f.get(), &tag), 0);
  // The terminator needs a fourth byte that tag.size does not count. This is asserted first so
  // that the string comparison does not run past the block.
  ASSERT_GE(malloc_usable_size(tag.data), 4u);
  EXPECT_STREQ(static_cast<char *>(tag.data), "abc");
}

TEST_F(FiffIoTest, TagOfSizeZeroLeavesTheBufferAsItWas) {
  File f = make(header(3002, 10, 0, 0));
  OwnedTag tag;
  tag.data = std::malloc(3);
  // Three bytes without a terminator: the type is a string, so a terminator stored for the empty
  // tag would overwrite the 'x'.
  std::memcpy(tag.data, "xyz", 3);
  void *before = tag.data;
  EXPECT_EQ(fiff_read_tag(f.get(), &tag), 0);
  EXPECT_EQ(tag.size, 0);
  EXPECT_EQ(tag.data, before);
  EXPECT_EQ(std::memcmp(tag.data, "xyz", 3), 0);
}

TEST_F(FiffIoTest, OneRecordReusesItsBufferForASmallerTag) {
  Bytes big(100, 0xab), small(20, 0xcd);
  File f = make(cat({header(1, 0, 100, 0), big, header(2, 0, 20, 0), small}));
  OwnedTag tag;
  ASSERT_EQ(fiff_read_tag(f.get(), &tag), 0);
  void *first = tag.data;
  // The second tag starts at 16 + 100 = 116. Its 20 bytes fit the existing block, so the pointer
  // must stay the same.
  ASSERT_EQ(fiff_read_tag(f.get(), &tag), 116);
  EXPECT_EQ(tag.data, first);
  EXPECT_EQ(std::memcmp(tag.data, small.data(), 20), 0);
}

TEST_F(FiffIoTest, ReadTagInfoLeavesDataAloneAndSkipsToTheFollowingTag) {
  // The tags start at 0, 24 and 48. The second has 4 data bytes, which would end at 44, but its
  // next says 48, so the scan has to prefer next over the size.
  File f = make(cat({header(1, 3, 8, 0), Bytes(8, 0), header(2, 3, 4, 48), Bytes(8, 0),
                     header(3, 0, 0, -1)}));
  fiffTagRec tag = {0, 0, 0, 0, nullptr};
  // The block is kept in a second pointer because the call sets tag.data to null without releasing
  // it; the test frees it at the end.
  void *own = std::malloc(8);
  tag.data = own;
  EXPECT_EQ(fiff_read_tag_info(f.get(), &tag), 0);
  EXPECT_EQ(tag.data, nullptr);
  EXPECT_EQ(std::ftell(f.get()), 24);
  EXPECT_EQ(fiff_read_tag_info(f.get(), &tag), 24);
  EXPECT_EQ(std::ftell(f.get()), 48);
  EXPECT_EQ(fiff_read_tag_info(f.get(), &tag), 48);
  EXPECT_EQ(tag.kind, 3);
  EXPECT_EQ(std::ftell(f.get()), 64);

  // Stored beforehand to show that a scan running into the end of the file returns -1 and leaves
  // the error store as it was.
  err_set_error("earlier message");
  EXPECT_EQ(fiff_read_tag_info(f.get(), &tag), -1);
  EXPECT_EQ(stored_error(), "earlier message");
  std::free(own);
}

// ---- Old channel records --------------------------------------------------

struct OldChannel {
  int32_t kind;
  int32_t logNo;
  const char *name;
  int32_t coil_type;
  int32_t unit;
  float r0[3], ex[3], ey[3], ez[3];
};

// For the MEG rows the origin is the midpoint of the two points, (2,0,1). z cross x is (0,2,0),
// which becomes (0,1,0) at unit length, while z keeps its length 2. The EEG row takes the first
// point as its origin and has zero axes. Names use the last three digits of logNo with its sign,
// so 1234 gives 234, and 7 is padded to 007.
const OldChannel kOldChannels[] = {
    // Points (3,0,1) and (1,0,1), normal (0,0,2): x along the points, y = z cross x.
    {1, 1234, "MEG 234", 2, 201, {2, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}},
    {1, -1234, "MEG -234", 2, 201, {2, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}},
    {2, 7, "EEG 007", 1, 107, {3, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {3, 12, "STI 012", 0, 107, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
};

TEST_F(FiffIoTest, OldChannelRecordsExpandToWholeRecords) {
  for (const OldChannel &c : kOldChannels) {
    SCOPED_TRACE(c.name);
    Bytes rec = header(203, 30, 56, 0);
    be32(rec, 5);  // scanNo
    be32(rec, (uint32_t)c.logNo);
    be32(rec, (uint32_t)c.kind);
    be32f(rec, 1.5f);   // range
    be32f(rec, 2e-13f);  // cal
    // With the five words above, these nine floats fill the 56 bytes: 20 + 36. All rows get the
    // same floats, so differences in the position come from the kind.
    for (float v : {3.f, 0.f, 1.f, 1.f, 0.f, 1.f, 0.f, 0.f, 2.f}) be32f(rec, v);
    File f = make(rec);
    OwnedTag tag;
    ASSERT_EQ(fiff_read_tag(f.get(), &tag), 0) << stored_error();
    // The size remains that of the file record although the memory now holds a larger
    // fiffChInfoRec, so it does not tell how much memory is in use.
    EXPECT_EQ(tag.size, 56);
    ASSERT_GE(malloc_usable_size(tag.data), sizeof(fiffChInfoRec));
    const fiffChInfoRec &ch = *static_cast<fiffChInfoRec *>(tag.data);
    EXPECT_EQ(ch.scanNo, 5);
    EXPECT_EQ(ch.logNo, c.logNo);
    EXPECT_EQ(ch.kind, c.kind);
    EXPECT_EQ(ch.range, 1.5f);
    EXPECT_EQ(ch.cal, 2e-13f);
    EXPECT_STREQ(ch.ch_name, c.name);
    EXPECT_EQ(ch.chpos.coil_type, c.coil_type);
    EXPECT_EQ(ch.unit, c.unit);
    EXPECT_EQ(ch.unit_mul, 0);
    for (int k = 0; k < 3; k++) {
      EXPECT_FLOAT_EQ(ch.chpos.r0[k], c.r0[k]) << k;
      EXPECT_FLOAT_EQ(ch.chpos.ex[k], c.ex[k]) << k;
      EXPECT_FLOAT_EQ(ch.chpos.ey[k], c.ey[k]) << k;
      EXPECT_FLOAT_EQ(ch.chpos.ez[k], c.ez[k]) << k;
    }
  }
}

TEST_F(FiffIoTest, OldMegAxesAreNormalisedExceptTheNormal) {
  Bytes rec = header(203, 30, 60, 0);  // a few trailing bytes are ignored
  for (uint32_t v : {1u, 2u, 1u}) be32(rec, v);
  be32f(rec, 1.f);
  be32f(rec, 1.f);
  // Points (1,1,0) and (0,0,0) with normal (0,0,3). Their difference has length sqrt(2), so x is
  // (h,h,0). z cross x is (-3h,3h,0), scaled to (-h,h,0), and the origin is the midpoint
  // (.5,.5,0).
  for (float v : {1.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 3.f}) be32f(rec, v);
  be32(rec, 0);
  File f = make(rec);
  OwnedTag tag;
  ASSERT_EQ(fiff_read_tag(f.get(), &tag), 0) << stored_error();
  const fiffChPosRec &p = static_cast<fiffChInfoRec *>(tag.data)->chpos;
  const float h = 1.f / std::sqrt(2.f);
  float ex[3] = {h, h, 0}, ey[3] = {-h, h, 0}, ez[3] = {0, 0, 3}, r0[3] = {.5f, .5f, 0};
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(p.ex[k], ex[k]) << k;
    EXPECT_FLOAT_EQ(p.ey[k], ey[k]) << k;
    EXPECT_FLOAT_EQ(p.ez[k], ez[k]) << k;
    EXPECT_FLOAT_EQ(p.r0[k], r0[k]) << k;
  }
}

// ---- Malformed tags -------------------------------------------------------

struct Malformed {
  const char *what;
  Bytes bytes;
  long pos;
  const char *message;
};

TEST_F(FiffIoTest, MalformedTagsFailCleanlyWithoutAllocating) {
  // The sizes are chosen close to the limits: 63 bytes present where 64 are claimed, and
  // 0x7fffffff, the largest positive 32-bit size. The negative size sits in a second tag at 20, so
  // the message must report the tag's own position.
  const Malformed cases[] = {
      {"header cut short", Bytes(10, 0), 0, "Failed to read tag info (pos = 0)"},
      {"negative size", cat({header(1, 0, 4, 0), Bytes(4, 0), header(300, 3, -4, 0), Bytes(8, 0)}), 20,
       "Failed to read tag data (pos = 20 kind = 300 size = -4)"},
      {"size past the end", cat({header(300, 5, 64, 0), Bytes(63, 0)}), 0,
       "Failed to read tag data (pos = 0 kind = 300 size = 64)"},
      {"huge size", cat({header(300, 0, 0x7fffffff, 0), Bytes(8, 0)}), 0,
       "Failed to read tag data (pos = 0 kind = 300 size = 2147483647)"},
      {"channel record too short", cat({header(203, 30, 40, 0), Bytes(40, 0)}), 0,
       "Tag of kind 203 at position 0 is too short (40 bytes)"},
  };
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.what);
    File f = make(c.bytes);
    OwnedTag tag;
    EXPECT_EQ(fiff_read_this_tag(f.get(), c.pos, &tag), -1);
    EXPECT_EQ(stored_error(), c.message);
    // The 40 bytes of the short channel record are really in the file, so the size check passes
    // and a buffer may exist by the time the record is found too short.
    if (std::string(c.what) != "channel record too short") {
      EXPECT_EQ(tag.data, nullptr);  // nothing was allocated for the claimed size
    }
  }
}

TEST_F(FiffIoTest, NegativePositionsFailToSeek) {
  File f = make(cat({header(1, 3, 4, 0), Bytes(4, 0)}));
  OwnedTag tag;
  // For readers a negative position is an error; the meaning "at the end" belongs to
  // fiff_write_this_tag.
  EXPECT_EQ(fiff_read_this_tag(f.get(), -16, &tag), -1);
  EXPECT_EQ(stored_error(), std::string("fseek : ") + std::strerror(EINVAL));
}

TEST_F(FiffIoTest, SizeIsCheckedOnMemoryStreamsToo) {
  Bytes bytes = cat({header(300, 0, 1000, 0), Bytes(8, 0)});
  // A memory stream has no file descriptor, so its length cannot be had from the file system. The
  // stream uses the vector's storage, which is declared first and so outlives it.
  File f(fmemopen(bytes.data(), bytes.size(), "rb"));
  ASSERT_TRUE(f);
  OwnedTag tag;
  EXPECT_EQ(fiff_read_tag(f.get(), &tag), -1);
  EXPECT_EQ(stored_error(), "Failed to read tag data (pos = 0 kind = 300 size = 1000)");
  EXPECT_EQ(tag.data, nullptr);
}

// ---- Writing and reading back ---------------------------------------------

struct Record {
  const char *what;
  int32_t type;
  Bytes host;  // the record in memory, host order
};

// Taking v by reference keeps arrays as arrays, so sizeof(T) covers all elements: double[2] gives
// 16 bytes. T must be trivially copyable for memcpy to be valid.
template <typename T>
Bytes host_bytes(const T &v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// Values are picked so that a wrong swap changes them: the elements of an array differ, and some
// 64-bit values, such as 1LL << 33 and 1LL << 40, need more than 32 bits, which would expose two
// halves in the wrong order.
std::vector<Record> every_record_type() {
  fiffChInfoRec ch = {3, 17, 1, 1.f, 3e-13f, {3012, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}, 201, -15, "MEG 0113"};
  fiffIdRec id = {0x00010003, {0x01020304, 0x05060000}, {1700000000, 123456}};
  fiffDirEntryRec dir[2] = {{100, 31, 20, 0}, {-1, -1, -1, -1}};
  fiffDigPointRec dig = {3, 2, {0.1f, -0.2f, 0.3f}};
  fiffChPosRec chpos = {2, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  fiffCoordTransRec t = {1, 4, {{1, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}, {0.01f, 0.02f, 0.03f},
                         {{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}, {-0.01f, -0.04f, -0.03f}};
  fiffDataRefRec ref = {4, 2, 1LL << 33, 123456789012LL};
  // The dimensions and their count come after the elements, so a converter has to start from the
  // end of the data to learn the shape.
  struct { float m[6]; int32_t dims[2]; int32_t ndim; } matrix = {{1, 2, 3, 4, 5, 6}, {3, 2}, 2};
  int16_t shorts[3] = {1, -2, 300};
  int64_t longs[2] = {-1, 1LL << 40};
  double doubles[2] = {0.1, -1e300};
  float complex_float[4] = {1, -1, 2.5f, 0};
  double complex_double[2] = {1e-10, 2};
  const char text[] = "Sample text";
  return {
      {"int", 3, host_bytes(int32_t{-123456})},
      {"float", 4, host_bytes(1.25f)},
      {"double", 5, host_bytes(doubles)},
      {"short", 2, host_bytes(shorts)},
      {"long", 11, host_bytes(longs)},
      {"complex float", 20, host_bytes(complex_float)},
      {"double complex", 21, host_bytes(complex_double)},
      {"string", 10, Bytes(text, text + 11)},
      {"channel", 30, host_bytes(ch)},
      {"identifier", 31, host_bytes(id)},
      {"directory", 32, host_bytes(dir)},
      {"digitized point", 33, host_bytes(dig)},
      {"channel position", 34, host_bytes(chpos)},
      {"transformation", 35, host_bytes(t)},
      {"data reference", 38, host_bytes(ref)},
      {"dense float matrix", 0x40000004, host_bytes(matrix)},
      {"opaque type", 99, Bytes{1, 2, 3, 4, 5}},
  };
}

TEST_F(FiffIoTest, EveryRecordTypeReadsBackAsWrittenAndTheWriteLeavesItUnchanged) {
  File f = make({}, "w+b");
  for (const Record &r : every_record_type()) {
    SCOPED_TRACE(r.what);
    // A writable copy, because the writer swaps the data in place; r.host stays as the reference
    // for both comparisons.
    Bytes mine = r.host;
    fiffTagRec out = {4000, r.type, (int32_t)mine.size(), 0, mine.data()};
    int pos = fiff_write_tag(f.get(), &out);
    ASSERT_GE(pos, 0) << stored_error();
    EXPECT_EQ(mine, r.host);
    EXPECT_EQ(out.size, (int32_t)mine.size());
    EXPECT_EQ(out.type, r.type);

    // A new record for each type, so that no bytes of the previous tag can make a failed read look
    // right.
    OwnedTag in;
    ASSERT_EQ(fiff_read_this_tag(f.get(), pos, &in), pos) << stored_error();
    EXPECT_EQ(in.kind, 4000);
    EXPECT_EQ(in.type, r.type);
    EXPECT_EQ(in.next, 0);
    ASSERT_EQ(in.size, (int32_t)mine.size());
    EXPECT_EQ(Bytes((uint8_t *)in.data, (uint8_t *)in.data + in.size), r.host);
    // The next round writes after this read, and C requires a repositioning between the two. Going
    // to the end also makes the next tag append.
    ASSERT_EQ(std::fseek(f.get(), 0, SEEK_END), 0);
  }
}

TEST_F(FiffIoTest, WrittenDataIsBigEndian) {
  File f = make({}, "wb");
  // A directory entry is four 32-bit integers like a tag header, so header() can also spell out
  // the expected data bytes. This fixes the order in the file, which a round trip alone would not
  // reveal.
  fiffDirEntryRec e = {102, 32, -1, 0x01020304};
  fiffTagRec tag = {102, 32, 16, -1, &e};
  EXPECT_EQ(fiff_write_tag(f.get(), &tag), 0);
  f.reset();
  EXPECT_EQ(contents(), cat({header(102, 32, 16, -1), header(102, 32, -1, 0x01020304)}));
}

TEST_F(FiffIoTest, WriteThisTagWithNegativePositionAppends) {
  File f = make({}, "w+b");
  int32_t one = 1, two = 2;
  fiffTagRec tag = {7, 3, 4, 0, &one};
  ASSERT_EQ(fiff_write_tag(f.get(), &tag), 0);
  ASSERT_EQ(fiff_write_tag(f.get(), &tag), 20);
  ASSERT_EQ(std::fseek(f.get(), 0, SEEK_SET), 0);
  tag.data = &two;
  // The stream was just rewound to 0, so a result of 40, behind the two 20-byte tags, proves the
  // move to the end. The next call replaces the middle tag without changing the file's length.
  EXPECT_EQ(fiff_write_this_tag(f.get(), -1, &tag), 40);
  EXPECT_EQ(fiff_write_this_tag(f.get(), 20, &tag), 20);
  f.reset();
  Bytes t1 = cat({header(7, 3, 4, 0), {0, 0, 0, 1}}), t2 = cat({header(7, 3, 4, 0), {0, 0, 0, 2}});
  EXPECT_EQ(contents(), cat({t1, t2, t2}));
}

TEST_F(FiffIoTest, HeaderOnlyWriteLeavesTheDataToTheCaller) {
  File f = make({}, "wb");
  fiffTagRec tag = {300, 4, 8, 0, nullptr};
  EXPECT_EQ(fiff_write_tag_info(f.get(), &tag), 0);
  f.reset();
  // The header claims 8 data bytes, yet the file ends after 16: nothing is written on behalf of
  // the caller.
  EXPECT_EQ(contents(), header(300, 4, 8, 0));
}

TEST_F(FiffIoTest, FailedWritesRestoreTheCallersRecord) {
  fiffCoordTransRec t = {1, 4, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {1, 2, 3}, {{0}}, {0}};
  const Bytes before = host_bytes(t);
  // 104 bytes are two integers and 24 floats: 8 + 96. All of them are swapped before the write, so
  // a missing restore would be visible in the comparisons below.
  fiffTagRec tag = {222, 35, 104, 0, &t};

  File ro = make({}, "rb");  // cannot be written at all
  EXPECT_EQ(fiff_write_tag(ro.get(), &tag), -1);
  EXPECT_EQ(stored_error(), std::string("fiff_write_tag : ") + std::strerror(EBADF));
  EXPECT_EQ(host_bytes(t), before);

  // 16 bytes of header leave room for 4 of the 104 data bytes, so the failure comes in the middle
  // of the tag.
  char room[20];  // the header fits, the data does not
  File mem(fmemopen(room, sizeof(room), "wb"));
  ASSERT_TRUE(mem);
  // Without a buffer the lack of room is met during the write itself; otherwise the bytes could
  // wait in the buffer and the failure appear at a later flush.
  setvbuf(mem.get(), nullptr, _IONBF, 0);
  EXPECT_EQ(fiff_write_tag(mem.get(), &tag), -1);
  // Compares the start of the message alone, since either the system error or the text for a short
  // write may be stored, and both begin with the function's name.
  EXPECT_EQ(stored_error().rfind("fiff_write_tag", 0), 0u) << stored_error();
  EXPECT_EQ(host_bytes(t), before);
  EXPECT_EQ(tag.kind, 222);
  EXPECT_EQ(tag.size, 104);
}

// ---- External data --------------------------------------------------------

TEST_F(FiffIoTest, ExternalDataReferencesAreRefused) {
  fiffDataRefRec ref = {4, 2, 100, 200};
  int32_t plain = 9;
  File f = make({}, "w+b");
  fiffTagRec t1 = {5, 3, 4, 0, &plain}, t2 = {6, 38, 24, 0, &ref};
  ASSERT_EQ(fiff_write_tag(f.get(), &t1), 0);
  ASSERT_EQ(fiff_write_tag(f.get(), &t2), 20);

  fiffFileRec file = {};
  // The rest of the record is zero; the stream is what these calls need from it.
  file.fd = f.get();
  OwnedTag tag;
  EXPECT_EQ(fiff_read_this_tag_ext(&file, 0, &tag), 0);
  EXPECT_EQ(*static_cast<int32_t *>(tag.data), 9);

  // The line is a diagnostic: standard error, nothing on standard output.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fiff_read_this_tag_ext(&file, 20, &tag), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "external data : type = 4 endian = 2 size = 100 offset = 200\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(stored_error(), "Cannot read external data yet");
  // The record still held the buffer with the 9 from the tag at 0; after the refusal its data is
  // null, so no reference record is mistaken for real data.
  EXPECT_EQ(tag.data, nullptr);

  EXPECT_EQ(fiff_read_this_tag_ext(&file, -1, &tag), -1);
  EXPECT_EQ(stored_error(), std::string("fseek : ") + std::strerror(EINVAL));
}

TEST_F(FiffIoTest, ShortExternalReferenceIsTooShort) {
  // Eight bytes are present where a reference record takes 24. The length is checked before the
  // refusal, so the message is about the size and not about external data.
  File f = make(cat({header(6, 38, 8, 0), Bytes(8, 0)}));
  fiffFileRec file = {};
  file.fd = f.get();
  OwnedTag tag;
  EXPECT_EQ(fiff_read_tag_ext(&file, &tag), -1);
  EXPECT_EQ(stored_error(), "Tag of kind 6 at position 0 is too short (8 bytes)");
}

TEST_F(FiffIoTest, ExternalDataFileIsCreatedEmptyAndClosed) {
  std::string name = path("ext.dat");
  // Twelve bytes are put there first, so a final size of 0 shows that opening empties an existing
  // file.
  std::ofstream(name) << "old contents";
  FILE *fd = fiff_ext_data_init(name.data());
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fiff_ext_data_finish(fd), 0);
  EXPECT_EQ(std::filesystem::file_size(name), 0u);
  // A null stream is accepted and counts as success, so a caller may finish without having opened
  // anything.
  EXPECT_EQ(fiff_ext_data_finish(nullptr), 0);

  // The parent directories do not exist and are not created, so the open fails with ENOENT and
  // null is returned.
  std::string missing = path("no/such/dir");
  EXPECT_EQ(fiff_ext_data_init(missing.data()), nullptr);
  EXPECT_EQ(stored_error(), std::string("External data file open : ") + std::strerror(ENOENT));
}

}  // namespace
