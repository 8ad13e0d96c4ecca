/*
 * Checks the matrix trailer decoder and the byte ranges computed from its result. The decoding
 * tests lay out words in memory, wrap them in a host-order or big-endian view and compare the
 * status and the decoded numbers. The extent tests skip decoding: they fill a trailer by hand and
 * compare sizes and offsets, so a fault in the decoder cannot hide one in the arithmetic. Their
 * expected sizes include the trailer itself, which the helper works out from the number of
 * dimensions and the coding.
 */
#include "fiff/fiff_matrix_trailer.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_types.h"

namespace {

using fiff::MatrixExtent;
using fiff::MatrixTrailer;
using fiff::TagView;
using fiff::TrailerStatus;
using Bytes = std::vector<uint8_t>;

// Views over bytes in memory, as the tag readers and the raw reader leave
// them (a view keeps no pointer to the record it was made from).
TagView host_view(Bytes &data, int32_t type) {
  const fiffTagRec tag = {FIFF_PROJ_ITEM_VECT, type, (fiff_int_t)data.size(), 0, data.data()};
  return TagView::host(&tag, 0);
}
// The type in the record is fixed at dense float; the decoder takes its coding and base from its
// own type argument, so callers pass that separately.
TagView file_view(unsigned char *data, int size) {
  const fiffTagRec tag = {FIFF_PROJ_ITEM_VECT, FIFFT_MATRIX | FIFFT_FLOAT, size, 0, data};
  return TagView::file_order(&tag, 0);
}

// ---- Matrix trailers --------------------------------------------------------

struct TrailerCase {
  const char *what;
  int32_t type;
  std::vector<int32_t> words;  // host order
  TrailerStatus status;
  // This and the fields below are compared only when status is kOk; in the failure cases they are
  // fillers.
  int32_t ndim;
  std::vector<int32_t> dims;
  int32_t nz;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TrailerCase. It puts the description in failure output, as the test names carry only an index.
void PrintTo(const TrailerCase &c, std::ostream *os) { *os << c.what; }

class Trailers : public testing::TestWithParam<TrailerCase> {};

TEST_P(Trailers, Decode) {
  const TrailerCase &c = GetParam();
  Bytes data(c.words.size() * 4);
  std::memcpy(data.data(), c.words.data(), data.size());
  MatrixTrailer t;
  EXPECT_EQ(fiff::decode_matrix_trailer(host_view(data, c.type), c.type, &t), c.status);
  if (c.status != TrailerStatus::kOk) return;
  EXPECT_EQ(t.ndim, c.ndim);
  // Runs over the expected list, so a case with an empty list, such as nine dimensions, checks the
  // count and nz but no dimension.
  for (size_t k = 0; k < c.dims.size(); k++) EXPECT_EQ(t.dims[k], c.dims[k]) << k;
  EXPECT_EQ(t.nz, c.nz);
}

const int32_t kDense = FIFFT_MATRIX | FIFFT_FLOAT;
const int32_t kCcs = FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT;

// The count is the last word. Two dense dimensions need 3 words, so {3, 2} is too short; the
// sparse form needs 4, so {3, 2, 2} is too. The unknown coding case has a valid count of 1 because
// the count is checked before the coding.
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
  EXPECT_EQ(fiff::decode_matrix_trailer(file_view(three, 3), kDense, &t), TrailerStatus::kTooSmall);
  unsigned char be[12] = {0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 2};
  // Empties the error record first, so that the null check below reflects this decode alone.
  err_clear_error();
  ASSERT_EQ(fiff::decode_matrix_trailer(file_view(be, 12), kDense, &t), TrailerStatus::kOk);
  EXPECT_EQ(err_get_error(), nullptr);  // the decoder records no message
  EXPECT_EQ(t.dims[0], 3);
  EXPECT_EQ(t.dims[1], 2);
  EXPECT_EQ(t.trailer_bytes, 12u);
}

// Takes at most kMaxMatrixDims dimensions, since the copy into dims has no bounds check. Trailer
// bytes for two dimensions: 12 dense, 16 sparse.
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
  // 6 floats take 24 bytes, plus 12 for the trailer.
  EXPECT_EQ(extent_of(kDense, {3, 2}).total_bytes, 36u);
  EXPECT_EQ(extent_of(kDense, {3, 0}).total_bytes, 12u);  // no rows: only the trailer
  // 2^30 x 4 floats: 2^34 bytes, which a 32-bit product wraps to 0.
  EXPECT_EQ(extent_of(kDense, {1 << 30, 4}).total_bytes, (uint64_t{1} << 34) + 12);
  // Double complex 2^30 x 2^30: 2^64 bytes, past any 64-bit size.
  const int32_t dcomplex = FIFFT_MATRIX | FIFFT_DOUBLE_COMPLEX;
  EXPECT_FALSE(extent_of(dcomplex, {1 << 30, 1 << 30}).total_bytes.has_value());
  // The element count, 2^60, still fits; only the multiplication by 16 bytes overflows.
  EXPECT_EQ(extent_of(dcomplex, {1 << 30, 1 << 30}).elements, uint64_t{1} << 60);
  EXPECT_FALSE(extent_of(kDense, {INT32_MAX, INT32_MAX, INT32_MAX}).total_bytes.has_value());
  // The first three factors overflow, but the final zero empties the product, leaving the trailer
  // of 5 words.
  EXPECT_EQ(extent_of(kDense, {INT32_MAX, INT32_MAX, INT32_MAX, 0}).total_bytes, 20u);
  // Negative dimensions hold no elements and have no size, even where the
  // products would match a size literally.
  MatrixExtent neg = extent_of(FIFFT_MATRIX | FIFFT_INT, {-1, -3});
  EXPECT_TRUE(neg.negative);
  EXPECT_EQ(neg.elements, 0u);
  EXPECT_FALSE(neg.total_bytes.has_value());
  // The zero comes first, yet the negative dimension after it must still be noticed.
  EXPECT_FALSE(extent_of(kDense, {0, -1}).total_bytes.has_value());
}

TEST(MatrixExtent, SparseRanges) {
  MatrixExtent ccs = extent_of(kCcs, {3, 2}, 2);
  // 2 values, 2 indices and 2 + 1 column pointers make 28 bytes, plus 16 for the trailer. RCS
  // below has 3 + 1 row pointers, hence 4 bytes more.
  EXPECT_EQ(ccs.total_bytes, 44u);
  EXPECT_EQ(ccs.inds_offset, 8u);
  EXPECT_EQ(ccs.ptrs_offset, 16u);
  EXPECT_EQ(ccs.ptrs_count, 3u);
  EXPECT_EQ(extent_of(FIFFT_MATRIX | FIFFT_MATRIX_RCS | FIFFT_FLOAT, {3, 2}, 2).total_bytes, 48u);
  // nz of 2^31 - 1: far more than any tag, but no wrap.
  EXPECT_EQ(extent_of(kCcs, {1, 1}, INT32_MAX).total_bytes, 4 * (2 * uint64_t{INT32_MAX} + 2) + 16);
  EXPECT_TRUE(extent_of(kCcs, {3, 2}, -1).negative);
  // The CCS pointer count depends on the columns alone, but a negative row count must also leave
  // the size empty.
  EXPECT_FALSE(extent_of(kCcs, {-3, 2}, 1).total_bytes.has_value());
  EXPECT_FALSE(extent_of(kCcs, {3}, 1).total_bytes.has_value());  // not two dimensions
}

}  // namespace
