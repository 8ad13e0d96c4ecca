/*
 * Checks the conversion of tags between file and host order, and the small file and clock
 * services. Expected file bytes come from BigEndian, put into a HeapTag, converted to host order
 * and compared; most cases then convert back and must give the first bytes again. The way back is
 * a test of its own for matrices, because the converter then reads the trailer in host order and
 * has to arrive at the same words. The host bytes expected here are those of a little-endian
 * machine.
 */
#include "fiff/fiff_compat.h"

#include <sys/time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// File-order bytes assembled with shifts, independently of the converter.
struct BigEndian {
  Bytes b;
  // Each appender returns the object, so a whole tag can be written as one chain that ends in .b.
  BigEndian &u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  BigEndian &i16(int16_t v) {
    // Made unsigned before shifting, so that no sign bits come in from the left: -2 becomes 0xfffe
    // and is stored as ff fe.
    const auto u = static_cast<uint16_t>(v);
    return u8(u >> 8).u8(u & 0xff);
  }
  BigEndian &i32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return u8(u >> 24).u8((u >> 16) & 0xff).u8((u >> 8) & 0xff).u8(u & 0xff);
  }
  BigEndian &i64(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    // The high half goes first, which makes the eight bytes one big-endian word and not two
    // exchanged halves.
    return i32(static_cast<int32_t>(u >> 32)).i32(static_cast<int32_t>(u & 0xffffffffu));
  }
  BigEndian &f32(float f) {
    // The bits are copied, not the value converted: 1.5f must give 3f c0 00 00, where a cast to an
    // integer would give 1.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return i32(static_cast<int32_t>(u));
  }
  BigEndian &f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return i64(static_cast<int64_t>(u));
  }
  BigEndian &text(const char *s, size_t width) {
    // Fills up with zeros to width, as a fixed-size name field in a zeroed record does; a longer
    // string is cut at width, with no terminator.
    for (size_t k = 0; k < width; k++) u8(k < std::strlen(s) ? static_cast<uint8_t>(s[k]) : 0);
    return *this;
  }
};

// A tag whose data is a heap block of exactly its size, so that the sanitizer
// catches any byte touched outside it.
class HeapTag {
 public:
  // The header fields are set in host order, as the converter requires; only the data are in file
  // order.
  HeapTag(fiff_int_t type, const Bytes &data) {
    tag_.kind = 1;
    tag_.type = type;
    tag_.size = static_cast<fiff_int_t>(data.size());
    tag_.next = 0;
    // At least one byte is asked for, because malloc(0) may return null and an empty tag would
    // then look like one without data.
    tag_.data = std::malloc(data.empty() ? 1 : data.size());
    if (!data.empty()) std::memcpy(tag_.data, data.data(), data.size());
  }
  ~HeapTag() { std::free(tag_.data); }
  // A copy would hold the same block, and both destructors would free it.
  HeapTag(const HeapTag &) = delete;
  HeapTag &operator=(const HeapTag &) = delete;

  fiffTag tag() { return &tag_; }
  Bytes bytes() const {
    auto p = static_cast<const uint8_t *>(tag_.data);
    // The length is the tag's present size, so a test that changes the size must put it back
    // before it calls this.
    return Bytes(p, p + tag_.size);
  }
  // Reads by memcpy, so the offset need not suit the alignment of T. The offset is not checked:
  // offset + sizeof(T) must stay within the block.
  template <typename T>
  T at(size_t offset) const {
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(tag_.data) + offset, sizeof(T));
    return v;
  }
  void to_host() { fiff_convert_tag_data(&tag_, FIFFV_BIG_ENDIAN, FIFFV_NATIVE_ENDIAN); }
  void to_file() { fiff_convert_tag_data(&tag_, FIFFV_NATIVE_ENDIAN, FIFFV_BIG_ENDIAN); }

 private:
  fiffTagRec tag_;
};

TEST(ConvertTagInfo, ReversesTheFourHeaderWordsAndIsItsOwnInverse) {
  // The words are 0x64 = 100, 0x1f = 31, 0x14 = 20 and 0xfffffffe = -2; the negative one shows
  // that the sign survives.
  const uint8_t file[16] = {0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x1f,
                            0x00, 0x00, 0x00, 0x14, 0xff, 0xff, 0xff, 0xfe};
  fiffTagRec tag{};
  // Only the 16 bytes of the four header words are filled; the data pointer behind them stays null
  // and plays no part.
  std::memcpy(&tag, file, 16);
  fiff_convert_tag_info(&tag);
  EXPECT_EQ(tag.kind, 100);
  EXPECT_EQ(tag.type, 31);
  EXPECT_EQ(tag.size, 20);
  EXPECT_EQ(tag.next, -2);
  fiff_convert_tag_info(&tag);
  EXPECT_EQ(std::memcmp(&tag, file, 16), 0);
}

TEST(ConvertTagData, IntTagReadsHandWrittenFileBytes) {
  HeapTag t(FIFFT_INT, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02});
  t.to_host();
  EXPECT_EQ(t.at<int32_t>(0), 1);
  EXPECT_EQ(t.at<int32_t>(4), 2);
  t.to_file();
  EXPECT_EQ(t.bytes(), Bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
}

// Ten bytes: whole words are reversed, a trailing partial word stays.
struct PlainCase {
  fiff_int_t type;
  Bytes expected;
};

// Ten bytes are five 2-byte words with nothing over, two 4-byte words with two bytes over, or one
// 8-byte word with two bytes over. The last two bytes therefore change places in kTwo but stay as
// they are in kFour and kEight.
const Bytes kTen = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};
const Bytes kTwo = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0a, 0x09};
const Bytes kFour = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x09, 0x0a};
const Bytes kEight = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x09, 0x0a};

class PlainTypes : public testing::TestWithParam<PlainCase> {};

// For a type that is left alone the expected bytes are kTen itself, so the first comparison
// already fails if anything is touched.
TEST_P(PlainTypes, ConvertWholeWordsOfTheElementWidthBothWays) {
  HeapTag t(GetParam().type, kTen);
  t.to_host();
  EXPECT_EQ(t.bytes(), GetParam().expected);
  t.to_file();
  EXPECT_EQ(t.bytes(), kTen);
}

// Complex types are turned by the width of one number, not of the pair: a double complex element
// takes 16 bytes, yet the first eight of these ten are reversed. The two record types need 96 and
// 20 bytes, so ten bytes hold 10 / 96 = 0 and 10 / 20 = 0 whole records.
INSTANTIATE_TEST_SUITE_P(
    ByTypeCode, PlainTypes,
    testing::Values(PlainCase{FIFFT_SHORT, kTwo}, PlainCase{FIFFT_SHORT_B, kTwo},
                    PlainCase{FIFFT_SAMPLE16, kTwo}, PlainCase{FIFFT_INT, kFour},
                    PlainCase{FIFFT_INT_B, kFour}, PlainCase{FIFFT_INT_C, kFour},
                    PlainCase{FIFFT_FLOAT, kFour}, PlainCase{FIFFT_COMPLEX_FLOAT, kFour},
                    PlainCase{FIFFT_DOUBLE, kEight}, PlainCase{FIFFT_DOUBLE_COMPLEX, kEight},
                    PlainCase{FIFFT_LONG, kEight}, PlainCase{FIFFT_LONG_B, kEight},
                    // Text, no data, unknown codes and a part of a record: untouched.
                    PlainCase{FIFFT_STRING, kTen}, PlainCase{FIFFT_VOID, kTen},
                    PlainCase{99, kTen}, PlainCase{FIFFT_CH_INFO_STRUCT, kTen},
                    PlainCase{FIFFT_ID_STRUCT, kTen}));

TEST(ConvertTagData, ShortBlockHasTwoWordsThenShorts) {
  // 13 bytes: 8 of header leave 5, which is (13 - 8) / 2 = 2 shorts and one odd byte, 0x7f, that
  // keeps its place.
  HeapTag t(FIFFT_SHORT_BLOCK, {0, 0, 0, 1, 0, 0, 0, 2, 0x01, 0x02, 0xff, 0xfe, 0x7f});
  t.to_host();
  EXPECT_EQ(t.at<int32_t>(0), 1);
  EXPECT_EQ(t.at<int32_t>(4), 2);
  EXPECT_EQ(t.at<int16_t>(8), 0x0102);
  EXPECT_EQ(t.at<int16_t>(10), -2);
  EXPECT_EQ(t.at<uint8_t>(12), 0x7f);

  // Six bytes are less than the header, so even the complete first word stays in file order.
  HeapTag short_one(FIFFT_SHORT_BLOCK, {0, 0, 0, 1, 0, 0});
  short_one.to_host();
  EXPECT_EQ(short_one.bytes(), Bytes({0, 0, 0, 1, 0, 0}));
}

TEST(ConvertTagData, NothingHappensWhenOrdersAgreeOrThereIsNoData) {
  // Code 0 stands for the host's order. On a little-endian host 0 and 1 mean the same, so the
  // mixed pairs also ask for no change.
  for (auto [from, to] : std::initializer_list<std::pair<int, int>>{{0, 1}, {1, 0}, {1, 1}, {2, 2}, {0, 0}}) {
    HeapTag t(FIFFT_INT, kTen);
    fiff_convert_tag_data(t.tag(), from, to);
    EXPECT_EQ(t.bytes(), kTen) << from << " -> " << to;
  }
  // The size claims eight bytes but the pointer is null: the call has to return before it reads
  // any. Reaching the next line is the whole check.
  fiffTagRec none{1, FIFFT_INT, 8, 0, nullptr};
  fiff_convert_tag_data(&none, FIFFV_BIG_ENDIAN, FIFFV_NATIVE_ENDIAN);
  for (fiff_int_t size : {0, -4}) {
    HeapTag t(FIFFT_INT, kTen);
    t.tag()->size = size;
    t.to_host();
    // The block still has its ten bytes; the size is restored so that bytes() spans them all,
    // since -4 would make a range that ends before it begins.
    t.tag()->size = 10;
    EXPECT_EQ(t.bytes(), kTen);
  }
}

TEST(ConvertTagData, NativeOrderIsTheHostsRealOrder) {
  // The byte at the lowest address of a 16-bit 1 is 1 only where the low byte comes first. This
  // asks memory itself, independently of the constant the library uses.
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  EXPECT_EQ(fiff_native_endian(), first == 1 ? FIFFV_LITTLE_ENDIAN : FIFFV_BIG_ENDIAN);
}

// ---- Matrices ----------------------------------------------------------

TEST(ConvertMatrix, DenseFloatTwoByThreeRoundTrips) {
  // Row by row, then columns, rows, ndim.
  const Bytes file = BigEndian{}
                         .f32(1.5f).f32(-2.0f).f32(3.25f)
                         .f32(4.0f).f32(5.5f).f32(-6.75f)
                         .i32(3).i32(2).i32(2).b;
  // 36 bytes: six floats at offsets 0 to 20, columns at 24, rows at 28 and the number of
  // dimensions at 32. The count stands last, so the layout can only be worked out from the end of
  // the data.
  HeapTag t(FIFFT_MATRIX | FIFFT_FLOAT, file);
  t.to_host();
  const float want[6] = {1.5f, -2.0f, 3.25f, 4.0f, 5.5f, -6.75f};
  for (int k = 0; k < 6; k++) EXPECT_EQ(t.at<float>(4 * k), want[k]) << k;
  EXPECT_EQ(t.at<int32_t>(24), 3);
  EXPECT_EQ(t.at<int32_t>(28), 2);
  EXPECT_EQ(t.at<int32_t>(32), 2);
  t.to_file();
  EXPECT_EQ(t.bytes(), file);
}

TEST(ConvertMatrix, DenseComplexAndDoubleConvertTheirElementsBothWays) {
  // One row of two complex elements: each is a pair, so four floats have to be turned. Turning
  // only as many words as there are elements would leave the last two in file order.
  const Bytes cfile = BigEndian{}.f32(1.0f).f32(-1.0f).f32(2.0f).f32(0.5f).i32(2).i32(1).i32(2).b;
  HeapTag c(FIFFT_MATRIX | FIFFT_COMPLEX_FLOAT, cfile);
  c.to_host();
  EXPECT_EQ(c.at<float>(0), 1.0f);
  EXPECT_EQ(c.at<float>(4), -1.0f);
  EXPECT_EQ(c.at<float>(8), 2.0f);
  EXPECT_EQ(c.at<float>(12), 0.5f);
  c.to_file();
  EXPECT_EQ(c.bytes(), cfile);

  // With one dimension the trailer is two words, the length 3 at offset 24 and the count 1 at 28,
  // behind three 8-byte elements.
  const Bytes dfile = BigEndian{}.f64(0.125).f64(-3.0).f64(1e300).i32(3).i32(1).b;
  HeapTag d(FIFFT_MATRIX | FIFFT_DOUBLE, dfile);
  d.to_host();
  EXPECT_EQ(d.at<double>(0), 0.125);
  EXPECT_EQ(d.at<double>(8), -3.0);
  EXPECT_EQ(d.at<double>(16), 1e300);
  EXPECT_EQ(d.at<int32_t>(24), 3);
  d.to_file();
  EXPECT_EQ(d.bytes(), dfile);

  const Bytes zfile = BigEndian{}.f64(1.0).f64(-2.0).i32(1).i32(1).i32(2).b;
  HeapTag z(FIFFT_MATRIX | FIFFT_DOUBLE_COMPLEX, zfile);
  z.to_host();
  EXPECT_EQ(z.at<double>(0), 1.0);
  EXPECT_EQ(z.at<double>(8), -2.0);
}

TEST(ConvertMatrix, OtherBaseTypesGetOnlyTheirTrailer) {
  // A short is converted as a plain array but not as a matrix element: the two values keep their
  // file order, while the length at offset 4 and the count at offset 8 are turned.
  const Bytes file = BigEndian{}.i16(1).i16(2).i32(2).i32(1).b;
  HeapTag t(FIFFT_MATRIX | FIFFT_SHORT, file);
  t.to_host();
  const Bytes got = t.bytes();
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({0, 1, 0, 2}));
  EXPECT_EQ(t.at<int32_t>(4), 2);
  EXPECT_EQ(t.at<int32_t>(8), 1);
}

// 2 x 3, column-compressed: (0,0)=1, (1,1)=2, (0,2)=3, (1,2)=4.
TEST(ConvertMatrix, SparseColumnCompressedReadsElementsIndicesAndPointers) {
  const Bytes file = BigEndian{}
                         .f32(1).f32(2).f32(3).f32(4)     // values
                         .i32(0).i32(1).i32(0).i32(1)     // rows
                         .i32(0).i32(1).i32(2).i32(4)     // n + 1 column pointers
                         .i32(4).i32(2).i32(3).i32(2).b;  // nz, m, n, ndim
  // With nz = 4 the values take bytes 0 to 15, the row indices 16 to 31, the n + 1 = 4 column
  // pointers 32 to 47 and the trailer 48 to 63. The pointers 0, 1, 2, 4 give the columns one, one
  // and two values. As m is 2, counting m + 1 pointers would leave the last one unturned.
  HeapTag t(FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT, file);
  t.to_host();
  const float vals[4] = {1, 2, 3, 4};
  const int32_t ints[12] = {0, 1, 0, 1, 0, 1, 2, 4, 4, 2, 3, 2};
  // Everything behind the values is a 4-byte integer, so one run of twelve covers indices,
  // pointers and trailer.
  for (int k = 0; k < 4; k++) EXPECT_EQ(t.at<float>(4 * k), vals[k]) << k;
  for (int k = 0; k < 12; k++) EXPECT_EQ(t.at<int32_t>(16 + 4 * k), ints[k]) << k;
  t.to_file();
  EXPECT_EQ(t.bytes(), file);
}

// 3 x 2, row-compressed: (0,1)=5, (2,0)=6, (2,1)=7; m + 1 row pointers.
TEST(ConvertMatrix, SparseRowCompressedReadsElementsIndicesAndPointers) {
  const Bytes file = BigEndian{}
                         .f32(5).f32(6).f32(7)
                         .i32(1).i32(0).i32(1)
                         .i32(0).i32(1).i32(1).i32(3)
                         .i32(3).i32(3).i32(2).i32(2).b;
  // Here nz = 3 puts the column indices at 12, the m + 1 = 4 row pointers at 24 and the trailer at
  // 40. The pointers 0, 1, 1, 3 say that the middle row is empty. With n + 1 = 3 pointers the one
  // at offset 36 would be missed.
  HeapTag t(FIFFT_MATRIX | FIFFT_MATRIX_RCS | FIFFT_FLOAT, file);
  t.to_host();
  const float vals[3] = {5, 6, 7};
  const int32_t ints[11] = {1, 0, 1, 0, 1, 1, 3, 3, 3, 2, 2};
  for (int k = 0; k < 3; k++) EXPECT_EQ(t.at<float>(4 * k), vals[k]) << k;
  for (int k = 0; k < 11; k++) EXPECT_EQ(t.at<int32_t>(12 + 4 * k), ints[k]) << k;
  t.to_file();
  EXPECT_EQ(t.bytes(), file);
}

TEST(ConvertMatrix, SparseWithThreeDimensionsConvertsOnlyNdim) {
  // The data would suit a small sparse matrix, but the count says 3. No layout is known for that,
  // so the 32 bytes in front of the count have to stay as they came.
  const Bytes file = BigEndian{}.f32(1).i32(0).i32(0).i32(1).i32(1).i32(1).i32(1).i32(1).i32(3).b;
  HeapTag t(FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT, file);
  t.to_host();
  Bytes want = file;
  want.resize(file.size() - 4);
  const Bytes got = t.bytes();
  EXPECT_EQ(Bytes(got.begin(), got.end() - 4), want);
  EXPECT_EQ(t.at<int32_t>(file.size() - 4), 3);
}

TEST(ConvertMatrix, UnknownCodingAndTinyDataGetNothingBeyondNdim) {
  HeapTag coding(FIFFT_MATRIX | 0x00300000 | FIFFT_FLOAT, BigEndian{}.f32(1).i32(1).i32(1).b);
  coding.to_host();
  // The stored bytes 00 00 00 01, read unturned on a little-endian host, give 0x01000000. Only the
  // count behind them is turned.
  EXPECT_EQ(coding.at<int32_t>(4), 0x01000000);  // still in file order
  EXPECT_EQ(coding.at<int32_t>(8), 1);

  // Three bytes cannot hold even the 4-byte count, so there is nothing to convert.
  HeapTag tiny(FIFFT_MATRIX | FIFFT_FLOAT, {0, 0, 1});
  tiny.to_host();
  EXPECT_EQ(tiny.bytes(), Bytes({0, 0, 1}));
}

// Trailers that claim more than the data holds. Every tag's data is an
// exact-size heap block: a conversion past its end is a sanitizer report.
struct ClaimCase {
  // Shown by PrintTo when a case fails; the test names themselves use the case's index.
  const char *what;
  fiff_int_t type;
  Bytes file;
  Bytes host;  // expected bytes after conversion to host order
};

// GoogleTest finds this overload by the argument's type and prints the description instead of the
// raw bytes of the struct.
void PrintTo(const ClaimCase &c, std::ostream *os) { *os << c.what; }

class TrailerClaims : public testing::TestWithParam<ClaimCase> {};

TEST_P(TrailerClaims, ConvertOnlyWithinTheDataAndRoundTrip) {
  const ClaimCase &c = GetParam();
  HeapTag t(c.type, c.file);
  t.to_host();
  EXPECT_EQ(t.bytes(), c.host);
  // The trailer is now in host order. If its claims were cut to the data differently this way
  // round, some word would be turned once only and the bytes would not match the file.
  t.to_file();
  EXPECT_EQ(t.bytes(), c.file);
}

// Host-order (little-endian) words, for the expectations.
Bytes le(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return b;
}

// Takes the first part by value and appends to that copy. It joins bytes expected to stay in file
// order with words from le that are expected to be turned.
Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bit patterns of 1.0f and 2.0f, since le takes its words as integers.
const uint32_t kOneF = 0x3f800000, kTwoF = 0x40000000;

// Counts are cut to the words present. 65536 x 65536 is 2^32, which 32-bit arithmetic would make
// 0, leaving the floats unturned; 50 complex elements claim 100 floats where three exist. An nz of
// 0x40000000 puts the indices at byte 2^32, far behind the data, yet the two words present are
// turned as values. With a dimension of -1 the trailer is turned but the element stays, hence
// 0x0000803f, the file bytes 3f 80 00 00 read as a little-endian word. Where the trailer cannot
// fit or the count is negative, only the count is turned.
INSTANTIATE_TEST_SUITE_P(
    HugeOrBroken, TrailerClaims,
    testing::Values(
        ClaimCase{"dims of 2^31-1 each: the two floats there are converted", FIFFT_MATRIX | FIFFT_FLOAT,
                  BigEndian{}.f32(1).f32(2).i32(0x7fffffff).i32(0x7fffffff).i32(2).b,
                  le({kOneF, kTwoF, 0x7fffffff, 0x7fffffff, 2})},
        ClaimCase{"2^16 x 2^16 wraps to 0 in 32 bits but is not empty", FIFFT_MATRIX | FIFFT_FLOAT,
                  BigEndian{}.f32(1).f32(2).i32(0x10000).i32(0x10000).i32(2).b,
                  le({kOneF, kTwoF, 0x10000, 0x10000, 2})},
        ClaimCase{"complex elements past the data", FIFFT_MATRIX | FIFFT_COMPLEX_FLOAT,
                  BigEndian{}.f32(1).f32(2).f32(1).i32(50).i32(1).b,
                  le({kOneF, kTwoF, kOneF, 50, 1})},
        ClaimCase{"ndim larger than the data", FIFFT_MATRIX | FIFFT_FLOAT,
                  BigEndian{}.f32(1).i32(1).i32(0x7fffffff).b,
                  cat(BigEndian{}.f32(1).i32(1).b, le({0x7fffffff}))},
        ClaimCase{"negative ndim", FIFFT_MATRIX | FIFFT_FLOAT, BigEndian{}.f32(1).i32(1).i32(-1).b,
                  cat(BigEndian{}.f32(1).i32(1).b, le({0xffffffff}))},
        ClaimCase{"a negative dimension holds no elements", FIFFT_MATRIX | FIFFT_FLOAT,
                  BigEndian{}.f32(1).i32(-1).i32(1).b, le({0x0000803f, 0xffffffff, 1})},
        ClaimCase{"sparse nz far past the data", FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT,
                  BigEndian{}.f32(1).i32(0).i32(0x40000000).i32(1).i32(1).i32(2).b,
                  le({kOneF, 0, 0x40000000, 1, 1, 2})},
        ClaimCase{"sparse columns past the data", FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT,
                  BigEndian{}.f32(1).i32(0).i32(0).i32(1).i32(1).i32(1).i32(0x7fffffff).i32(2).b,
                  le({kOneF, 0, 0, 1, 1, 1, 0x7fffffff, 2})},
        ClaimCase{"sparse trailer longer than the data", FIFFT_MATRIX | FIFFT_MATRIX_RCS | FIFFT_FLOAT,
                  BigEndian{}.i32(1).i32(2).i32(2).b, cat(BigEndian{}.i32(1).i32(2).b, le({2}))}),
    [](const testing::TestParamInfo<ClaimCase> &info) { return std::to_string(info.index); });

// No dimensions: the product of none is one element, turned both ways; a
// tag of the count alone has no element to turn.
TEST(ConvertMatrix, DenseWithoutDimensionsConvertsItsOneElement) {
  // 0x40200000 is 2.5f. The double 0.125 is 0x3fc0000000000000, whose low half comes first on the
  // host, hence the words 0 and 0x3fc00000. The complex case turns two floats, because its one
  // element is a pair.
  const struct {
    fiff_int_t base;
    Bytes file;
    Bytes host;
  } cases[] = {
      {FIFFT_FLOAT, BigEndian{}.f32(2.5f).i32(0).b, le({0x40200000, 0})},
      {FIFFT_INT, BigEndian{}.i32(-2).i32(0).b, le({0xfffffffe, 0})},
      {FIFFT_DOUBLE, BigEndian{}.f64(0.125).i32(0).b, cat(le({0, 0x3fc00000}), le({0}))},
      {FIFFT_COMPLEX_FLOAT, BigEndian{}.f32(1).f32(2.5f).i32(0).b,
       le({kOneF, 0x40200000, 0})},
      {FIFFT_FLOAT, BigEndian{}.i32(0).b, le({0})},
      // Behind the one element, bytes that no dimension accounts for stay.
      {FIFFT_FLOAT, BigEndian{}.f32(2.5f).i32(7).i32(0).b, cat(le({0x40200000}),
                                                           cat(BigEndian{}.i32(7).b, le({0})))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.base);
    HeapTag t(FIFFT_MATRIX | c.base, c.file);
    t.to_host();
    EXPECT_EQ(t.bytes(), c.host);
    t.to_file();
    EXPECT_EQ(t.bytes(), c.file);
  }
}

// ---- Records -------------------------------------------------------------

// Two records in file order, then three stray bytes that are no record.
template <typename Rec>
void expect_records(fiff_int_t type, const Bytes &one_file, const Rec &one_host) {
  // Also ties the hand-written bytes to the size of the struct: a field forgotten in either would
  // stop the check here, before any comparison.
  ASSERT_EQ(one_file.size(), sizeof(Rec));
  Bytes file = cat(one_file, one_file);
  // Three bytes are fewer than any record used here, so dividing the size by the record size still
  // gives two.
  file.insert(file.end(), {0xaa, 0xbb, 0xcc});
  HeapTag t(type, file);
  t.to_host();
  // The whole struct is compared bytewise, so every byte of one_host counts, including those
  // behind the end of a name; they have to be zero, as text() writes them.
  for (size_t r = 0; r < 2; r++)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(t.tag()->data) + r * sizeof(Rec), &one_host, sizeof(Rec)), 0)
        << "record " << r;
  EXPECT_EQ(t.at<uint8_t>(2 * sizeof(Rec)), 0xaa);
  t.to_file();
  EXPECT_EQ(t.bytes(), file);
}

TEST(ConvertRecords, ChannelInfoKeepsTheName) {
  fiffChInfoRec ch{};
  ch.scanNo = 1;
  ch.logNo = 113;
  ch.kind = FIFFV_MEG_CH;
  ch.range = 0.5f;
  ch.cal = 3e-13f;
  ch.chpos.coil_type = 3012;
  const float loc[12] = {0.1f, 0.2f, 0.3f, 1, 0, 0, 0, 1, 0, 0, 0, -1};
  // Twelve floats follow coil_type, spread over several fields from r0 on. They are copied in one
  // go from the offset within the position record, which relies on there being no gap between
  // them.
  std::memcpy(reinterpret_cast<char *>(&ch.chpos) + offsetof(fiffChPosRec, r0), loc, sizeof(loc));
  ch.unit = FIFF_UNIT_T_M;
  ch.unit_mul = -3;
  std::strcpy(ch.ch_name, "MEG 0113");
  BigEndian f;
  // The words add up to the converter's 20: six here, twelve of position and two of unit. The 16
  // bytes of name bring the record to 96 and must not be turned.
  f.i32(1).i32(113).i32(FIFFV_MEG_CH).f32(0.5f).f32(3e-13f).i32(3012);
  for (float v : loc) f.f32(v);
  f.i32(FIFF_UNIT_T_M).i32(-3).text("MEG 0113", 16);
  expect_records(FIFFT_CH_INFO_STRUCT, f.b, ch);
}

TEST(ConvertRecords, Identifier) {
  // All five words differ, so words that change places are noticed as well as bytes in the wrong
  // order.
  const fiffIdRec id{0x00010003, {0x001a2b3c, 0x4d5e0000}, {1700000000, 123456}};
  const Bytes file = BigEndian{}.i32(0x00010003).i32(0x001a2b3c).i32(0x4d5e0000).i32(1700000000).i32(123456).b;
  expect_records(FIFFT_ID_STRUCT, file, id);
}

TEST(ConvertRecords, DirectoryEntry) {
  const fiffDirEntryRec e{FIFF_DIR_POINTER, FIFFT_INT, 4, 36};
  // The first two file words are written as plain numbers, so this also fixes the values of the
  // two codes: 101 for FIFF_DIR_POINTER and 3 for FIFFT_INT.
  expect_records(FIFFT_DIR_ENTRY_STRUCT, BigEndian{}.i32(101).i32(3).i32(4).i32(36).b, e);
}

TEST(ConvertRecords, DigitizedPoint) {
  const fiffDigPointRec p{3, 17, {0.01f, -0.02f, 0.125f}};
  expect_records(FIFFT_DIG_POINT_STRUCT, BigEndian{}.i32(3).i32(17).f32(0.01f).f32(-0.02f).f32(0.125f).b, p);
}

TEST(ConvertRecords, ChannelPosition) {
  fiffChPosRec pos{};
  pos.coil_type = FIFFV_COIL_EEG;
  float v[12];
  BigEndian f;
  f.i32(FIFFV_COIL_EEG);
  // One expression fills both the host value and its file bytes, so the two cannot drift apart.
  // The values run from -1.0 to 4.5 in steps of a half.
  for (int k = 0; k < 12; k++) f.f32(v[k] = 0.5f * static_cast<float>(k) - 1.0f);
  std::memcpy(reinterpret_cast<char *>(&pos) + offsetof(fiffChPosRec, r0), v, sizeof(v));
  expect_records(FIFFT_CH_POS_STRUCT, f.b, pos);
}

TEST(ConvertRecords, CoordinateTransformation) {
  fiffCoordTransRec t{};
  t.from = FIFFV_COORD_DEVICE;
  t.to = FIFFV_COORD_HEAD;
  float v[24];
  BigEndian f;
  f.i32(FIFFV_COORD_DEVICE).i32(FIFFV_COORD_HEAD);
  for (int k = 0; k < 24; k++) f.f32(v[k] = static_cast<float>(k) / 8.0f - 1.0f);
  // The 24 floats from rot to the end of the record follow the two frame codes, 26 words in all.
  std::memcpy(reinterpret_cast<char *>(&t) + offsetof(fiffCoordTransRec, rot), v, sizeof(v));
  expect_records(FIFFT_COORD_TRANS_STRUCT, f.b, t);
}

TEST(ConvertRecords, DataReferenceWithSixtyFourBitFieldsAtOffsetEight) {
  // Eight different bytes show the width of the field: turned as two 4-byte words, its halves
  // would end up exchanged. The -2 does the same for the sign.
  const fiffDataRefRec r{FIFFT_FLOAT, FIFFV_BIG_ENDIAN, 0x0102030405060708LL, -2};
  expect_records(FIFFT_DATA_REF_STRUCT,
                 BigEndian{}.i32(FIFFT_FLOAT).i32(2).i64(0x0102030405060708LL).i64(-2).b, r);
}

// ---- Host services ---------------------------------------------------------

class HostFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Created with at most mode 0600, which is neither 0444 nor 0644, so both mode tests see a
    // real change.
    int fd = open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
  }
  mode_t mode() const {
    struct stat st;
    EXPECT_EQ(stat(path_.c_str(), &st), 0);
    // Keeps the permission bits and drops the file type, which st_mode holds as well.
    return st.st_mode & 07777;
  }
  // Must stay in front of the two paths: members are initialised in the order of their
  // declaration, and both paths are taken from tmp_.
  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path(), path_ = tmp_.file("file");
};

TEST_F(HostFiles, ProtectAndDeprotectSetTheModes) {
  ASSERT_EQ(fiff_protect_file(path_.c_str()), 0);
  EXPECT_EQ(mode(), 0444u);
  // Works although the file is now read-only: changing the mode takes ownership of the file, not
  // permission to write to it.
  ASSERT_EQ(fiff_deprotect_file(path_.c_str()), 0);
  EXPECT_EQ(mode(), 0644u);
}

TEST_F(HostFiles, ModeChangeOfAMissingFileFailsWithThePath) {
  const std::string missing = dir_ + "/missing";
  for (auto change : {fiff_protect_file, fiff_deprotect_file}) {
    // Without this, the second function could pass on the message that the first one left behind.
    err_clear_error();
    EXPECT_EQ(change(missing.c_str()), -1);
    ASSERT_NE(err_get_error(), nullptr);
    EXPECT_EQ(std::string(err_get_error()), missing + " : " + std::strerror(ENOENT));
  }
}

TEST_F(HostFiles, TruncateCutsTheOpenFile) {
  int fd = open(path_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fiff_truncate_file(fd, 4), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 4);
  close(fd);
  // An invalid descriptor hands back the -1 of ftruncate itself.
  EXPECT_EQ(fiff_truncate_file(-1, 0), -1);
}

// Compared with the same clock: time() may lag behind the time of day by a
// tick, so it would make the test fail now and then.
TEST(HostTime, GivesTheTimeOfDay) {
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  // Starts from values that the checks below refuse, so an output that is never written is
  // noticed.
  long secs = -1, usecs = -1;
  ASSERT_EQ(fiff_get_time(&secs, &usecs), 0);
  gettimeofday(&after, nullptr);
  EXPECT_GE(secs, static_cast<long>(before.tv_sec));
  EXPECT_LE(secs, static_cast<long>(after.tv_sec));
  // Only the seconds are held between the two readings. The microseconds start again at 0 with
  // each new second, so a later reading may well be smaller; their range is all that can be
  // checked.
  EXPECT_GE(usecs, 0);
  EXPECT_LT(usecs, 1000000);
}

}  // namespace
