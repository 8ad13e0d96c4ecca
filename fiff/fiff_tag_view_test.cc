#include "fiff/fiff_tag_view.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_tag_data.h"
#include "fiff/fiff_test_file.h"

namespace {

using fiff::MatrixExtent;
using fiff::MatrixTrailer;
using fiff::TagView;
using fiff::TrailerStatus;
using fiff_test::Bytes;
using fiff_test::stored_error;

// A tag whose data is an exact-size heap block: a read past its end is a
// sanitizer report.
struct HeapTag {
  fiffTagRec rec{};
  HeapTag(int kind, int type, const Bytes &data) {
    rec.kind = kind;
    rec.type = type;
    rec.size = (int)data.size();
    rec.data = std::malloc(data.empty() ? 1 : data.size());
    if (!data.empty()) std::memcpy(rec.data, data.data(), data.size());
  }
  ~HeapTag() { std::free(rec.data); }
};

Bytes host_words(std::initializer_list<int32_t> words) {
  Bytes b(words.size() * 4);
  size_t k = 0;
  for (int32_t w : words) std::memcpy(b.data() + 4 * k++, &w, 4);
  return b;
}

TEST(TagView, ArrayAtTheExactLimitPassesAndOnePastFails) {
  HeapTag t(FIFF_NCHAN, FIFFT_INT, host_words({1, 2, 3}));
  TagView v = TagView::host(&t.rec, 40);
  ASSERT_NE(v.array<int32_t>(0, 3), nullptr);
  EXPECT_EQ(v.array<int32_t>(4, 2)[1], 3);
  EXPECT_EQ(v.array<int32_t>(12, 0) != nullptr, true);  // an empty array at the end
  err_clear_error();
  EXPECT_EQ(v.array<int32_t>(0, 4), nullptr);
  EXPECT_EQ(stored_error(), "Tag of kind 200 at position 40 is too short (12 bytes)");
  EXPECT_EQ(v.array<int32_t>(16, 0), nullptr);  // offset past the end
  int32_t last;
  EXPECT_TRUE(v.read(8, &last));
  EXPECT_EQ(last, 3);
  EXPECT_FALSE(v.read(9, &last));
}

TEST(TagView, CountsWhoseByteSizeOverflowAreRefused) {
  HeapTag t(FIFF_NCHAN, FIFFT_INT, host_words({1, 2}));
  TagView v = TagView::host(&t.rec, 0);
  const size_t huge = std::numeric_limits<size_t>::max() / 4 + 2;  // times 4 wraps to 4
  EXPECT_EQ(v.array<int32_t>(0, huge), nullptr);
  EXPECT_FALSE(v.fits<double>(0, std::numeric_limits<size_t>::max()));
  EXPECT_EQ(v.array<int32_t>(std::numeric_limits<size_t>::max(), 1), nullptr);
}

TEST(TagView, SizeZeroKeepsAnEarlierBufferOutOfReach) {
  HeapTag t(FIFF_SFREQ, FIFFT_FLOAT, host_words({7}));
  t.rec.size = 0;  // a tag without data leaves the previous buffer in place
  float f;
  EXPECT_FALSE(TagView::host(&t.rec, 8).read(0, &f));
  EXPECT_EQ(stored_error(), "Tag of kind 201 at position 8 is too short (0 bytes)");
  EXPECT_EQ(TagView::host(nullptr, 0).size(), 0u);
}

TEST(TagView, StringsStopAtTheirSizeOrTheirNul) {
  HeapTag t(FIFF_COMMENT, FIFFT_STRING, Bytes{'a', 'b', 0, 'c'});
  EXPECT_EQ(TagView::host(&t.rec, 0).string(), "ab");
  HeapTag u(FIFF_COMMENT, FIFFT_STRING, Bytes{'x', 'y', 'z'});
  EXPECT_EQ(TagView::host(&u.rec, 0).string(), "xyz");  // the block holds no NUL at all
}

TEST(TagView, ChannelNamesAreTerminatedInTheCopyOnly) {
  fiffChInfoRec ch{};
  ch.scanNo = 1;
  std::memset(ch.ch_name, 'M', sizeof(ch.ch_name));  // 16 letters, no NUL
  Bytes data(sizeof(ch));
  std::memcpy(data.data(), &ch, sizeof(ch));
  HeapTag t(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, data);
  fiffChInfoRec out;
  ASSERT_EQ(fiff_tag_get_ch_info(&t.rec, 0, &out), 0);
  EXPECT_EQ(std::string(out.ch_name), std::string(15, 'M'));
  EXPECT_EQ(static_cast<char *>(t.rec.data)[offsetof(fiffChInfoRec, ch_name) + 15], 'M');
}

// A channel tag of 56 to 95 bytes is an old record, which the converting
// readers expand to a whole one; read as the file has it, it stays as short
// as it is, and nothing reads a whole record from it.
TEST(TagView, RawReadOfAnOldChannelRecordOffersOnlyItsOwnBytes) {
  fiff_test::Fif f;
  Bytes old(60, 0);
  f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, old, -1);
  FILE *fp = fmemopen(f.b.data(), f.b.size(), "rb");
  ASSERT_NE(fp, nullptr);
  fiff::OwnedTag tag;
  ASSERT_EQ(fiff::read_this_tag_raw(fp, 0, &tag), 0);
  TagView raw = TagView::file_order(&tag, 0);
  EXPECT_EQ(raw.size(), 60u);
  EXPECT_EQ(raw.form(), fiff::DataForm::kFileOrder);
  EXPECT_FALSE(raw.fits<fiffChInfoRec>(0, 1));
  ASSERT_EQ(fiff_read_this_tag(fp, 0, &tag), 0);
  EXPECT_EQ(TagView::host(&tag, 0).form(), fiff::DataForm::kExpandedRecord);
  EXPECT_EQ(TagView::host(&tag, 0).size(), sizeof(fiffChInfoRec));
  std::fclose(fp);
}

TEST(CheckedArithmetic, RefusesWhatDoesNotFit) {
  int32_t i;
  EXPECT_TRUE(fiff::checked_mul<int32_t>(46340, 46340, &i));
  EXPECT_FALSE(fiff::checked_mul<int32_t>(46341, 46341, &i));
  uint64_t u;
  EXPECT_FALSE(fiff::checked_add<uint64_t>(UINT64_MAX, 1, &u));
  EXPECT_FALSE(fiff::checked_narrow<int>(int64_t{1} << 31, &i));
  EXPECT_TRUE(fiff::checked_narrow<int>(int64_t{-5}, &i));
  EXPECT_EQ(i, -5);
  uint32_t u32;
  EXPECT_FALSE(fiff::checked_narrow<uint32_t>(-1, &u32));
  EXPECT_EQ(fiff::sat_mul<uint64_t>(UINT64_MAX / 2, 3), UINT64_MAX);
  EXPECT_EQ(fiff::sat_add<int64_t>(INT64_MAX, 1), INT64_MAX);
}

// ---- Matrix trailers --------------------------------------------------------

struct TrailerCase {
  const char *what;
  int32_t type;
  std::vector<int32_t> words;  // host order
  TrailerStatus status;
  int32_t ndim;
  std::vector<int32_t> dims;
  int32_t nz;
};

void PrintTo(const TrailerCase &c, std::ostream *os) { *os << c.what; }

class Trailers : public testing::TestWithParam<TrailerCase> {};

TEST_P(Trailers, Decode) {
  const TrailerCase &c = GetParam();
  Bytes data(c.words.size() * 4);
  std::memcpy(data.data(), c.words.data(), data.size());
  MatrixTrailer t;
  EXPECT_EQ(fiff::decode_matrix_trailer(data.data(), data.size(), c.type, fiff::WordOrder::kHost,
                                        &t),
            c.status);
  if (c.status != TrailerStatus::kOk) return;
  EXPECT_EQ(t.ndim, c.ndim);
  for (size_t k = 0; k < c.dims.size(); k++) EXPECT_EQ(t.dims[k], c.dims[k]) << k;
  EXPECT_EQ(t.nz, c.nz);
}

const int32_t kDense = FIFFT_MATRIX | FIFFT_FLOAT;
const int32_t kCcs = FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT;

INSTANTIATE_TEST_SUITE_P(
    Cases, Trailers,
    testing::Values(
        TrailerCase{"2 x 3 dense", kDense, {0, 0, 0, 0, 0, 0, 3, 2, 2}, TrailerStatus::kOk, 2, {3, 2}, 0},
        TrailerCase{"one dimension", kDense, {5, 1}, TrailerStatus::kOk, 1, {5}, 0},
        TrailerCase{"nine dimensions", kDense, {1, 1, 1, 1, 1, 1, 1, 1, 1, 9}, TrailerStatus::kOk, 9, {}, 0},
        TrailerCase{"zero dimensions", kDense, {0}, TrailerStatus::kBadDimCount, 0, {}, 0},
        TrailerCase{"ten dimensions", kDense, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10}, TrailerStatus::kBadDimCount, 0, {}, 0},
        TrailerCase{"negative count", kDense, {1, -1}, TrailerStatus::kBadDimCount, 0, {}, 0},
        TrailerCase{"trailer longer than the data", kDense, {3, 2}, TrailerStatus::kTooSmallForDims, 0, {}, 0},
        TrailerCase{"sparse: nz, m, n, 2", kCcs, {7, 3, 2, 2}, TrailerStatus::kOk, 2, {3, 2}, 7},
        TrailerCase{"sparse too short for nz", kCcs, {3, 2, 2}, TrailerStatus::kTooSmallForDims, 0, {}, 0},
        TrailerCase{"unknown coding", FIFFT_MATRIX | 0x00300000 | FIFFT_FLOAT, {1, 1, 1}, TrailerStatus::kUnknownCoding, 0, {}, 0}),
    [](const testing::TestParamInfo<TrailerCase> &info) { return std::to_string(info.index); });

TEST(Trailers, TooSmallAndBigEndianWords) {
  MatrixTrailer t;
  unsigned char three[3] = {0, 0, 2};
  EXPECT_EQ(fiff::decode_matrix_trailer(three, 3, kDense, fiff::WordOrder::kBig, &t),
            TrailerStatus::kTooSmall);
  unsigned char be[12] = {0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 2};
  ASSERT_EQ(fiff::decode_matrix_trailer(be, 12, kDense, fiff::WordOrder::kBig, &t),
            TrailerStatus::kOk);
  EXPECT_EQ(t.dims[0], 3);
  EXPECT_EQ(t.dims[1], 2);
  EXPECT_EQ(t.trailer_bytes, 12u);
}

MatrixExtent extent_of(int32_t type, std::initializer_list<int32_t> dims, int32_t nz = 0) {
  MatrixTrailer t;
  t.coding = type & FIFFT_MATRIX_CODING_MASK;
  t.base = type & FIFFT_BASE_MASK;
  t.ndim = (int32_t)dims.size();
  int k = 0;
  for (int32_t d : dims) t.dims[k++] = d;
  t.nz = nz;
  t.trailer_bytes = 4 * (dims.size() + (t.coding == FIFFT_MATRIX_DENSE ? 1 : 2));
  return fiff::matrix_extent(t);
}

TEST(MatrixExtent, ProductsAreExactOrRefused) {
  EXPECT_EQ(extent_of(kDense, {3, 2}).total_bytes, 36u);
  EXPECT_EQ(extent_of(kDense, {3, 0}).total_bytes, 12u);  // no rows: only the trailer
  // 2^30 x 4 floats: 2^34 bytes, which a 32-bit product wraps to 0.
  EXPECT_EQ(extent_of(kDense, {1 << 30, 4}).total_bytes, (uint64_t{1} << 34) + 12);
  // Double complex 2^30 x 2^30: 2^64 bytes, past any 64-bit size.
  const int32_t dcomplex = FIFFT_MATRIX | FIFFT_DOUBLE_COMPLEX;
  EXPECT_FALSE(extent_of(dcomplex, {1 << 30, 1 << 30}).total_bytes.has_value());
  EXPECT_EQ(extent_of(dcomplex, {1 << 30, 1 << 30}).elements, uint64_t{1} << 60);
  EXPECT_FALSE(extent_of(kDense, {INT32_MAX, INT32_MAX, INT32_MAX}).total_bytes.has_value());
  EXPECT_EQ(extent_of(kDense, {INT32_MAX, INT32_MAX, INT32_MAX, 0}).total_bytes, 20u);
  // Negative dimensions hold no elements and have no size, even where the
  // products would match a size literally.
  MatrixExtent neg = extent_of(FIFFT_MATRIX | FIFFT_INT, {-1, -3});
  EXPECT_TRUE(neg.negative);
  EXPECT_EQ(neg.elements, 0u);
  EXPECT_FALSE(neg.total_bytes.has_value());
  EXPECT_FALSE(extent_of(kDense, {0, -1}).total_bytes.has_value());
}

TEST(MatrixExtent, SparseRanges) {
  MatrixExtent ccs = extent_of(kCcs, {3, 2}, 2);
  EXPECT_EQ(ccs.total_bytes, 44u);
  EXPECT_EQ(ccs.inds_offset, 8u);
  EXPECT_EQ(ccs.ptrs_offset, 16u);
  EXPECT_EQ(ccs.ptrs_count, 3u);
  EXPECT_EQ(extent_of(FIFFT_MATRIX | FIFFT_MATRIX_RCS | FIFFT_FLOAT, {3, 2}, 2).total_bytes, 48u);
  // nz of 2^31 - 1: far more than any tag, but no wrap.
  EXPECT_EQ(extent_of(kCcs, {1, 1}, INT32_MAX).total_bytes, 4 * (2 * uint64_t{INT32_MAX} + 2) + 16);
  EXPECT_TRUE(extent_of(kCcs, {3, 2}, -1).negative);
  EXPECT_FALSE(extent_of(kCcs, {-3, 2}, 1).total_bytes.has_value());
  EXPECT_FALSE(extent_of(kCcs, {3}, 1).total_bytes.has_value());  // not two dimensions
}

}  // namespace
