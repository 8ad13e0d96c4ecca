/*
 * Internal (C++ only, not installed): the one decoder of the dimension
 * trailer of matrix tags, dense and sparse, into plain numbers and checked
 * byte ranges. The byte-order converter, the matrix readers and the reader
 * of dimensions from a file use it; they compare its ranges with the tag's
 * size and never derive them again.
 *
 * No state; the decoder records no message (each caller has its own).
 */
#ifndef FIFF_FIFF_MATRIX_TRAILER_H
#define FIFF_FIFF_MATRIX_TRAILER_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fiff/fiff_tag_view.h"

namespace fiff {

// A matrix has between 1 and this many dimensions.
inline constexpr int kMaxMatrixDims = 9;

enum class TrailerStatus {
  kOk,
  kTooSmall,         // fewer than 4 bytes: not even the dimension count
  kBadDimCount,      // the count is outside 1 to kMaxMatrixDims
  kTooSmallForDims,  // the data are shorter than the trailer the count names
  kUnknownCoding,    // neither dense nor one of the two sparse codings
};

// The trailer of a matrix tag: the last word is the number of dimensions N,
// preceded by the N dimensions in stored order (dense: fastest first, that
// is columns, rows[, slices]; sparse: rows m, columns n), preceded in the
// sparse codings by the number of stored elements nz.
struct MatrixTrailer {
  int32_t coding = 0;  // FIFFT_MATRIX_DENSE, FIFFT_MATRIX_CCS, FIFFT_MATRIX_RCS
  int32_t base = 0;    // element type
  int32_t ndim = 0;
  int32_t dims[kMaxMatrixDims] = {};
  int32_t nz = 0;
  // Bytes at the end of the data that the trailer occupies: 4 (the count
  // alone) when its dimensions could not be decoded.
  size_t trailer_bytes = 0;
};

// Decodes the trailer at the end of the data, its words read in the data's
// own order (file order or host order). The coding and base type come from
// type.
TrailerStatus decode_matrix_trailer(const TagView &data, int32_t type, MatrixTrailer *out);

// Bytes of one element of a matrix of the base type; 0 for other types.
size_t matrix_element_bytes(int32_t base);

// The byte ranges a decoded trailer gives the data, every product checked.
struct MatrixExtent {
  // Dense: the product of the dimensions; sparse: nz. 0 when a dimension
  // (or nz) is 0 or negative; the type's maximum when the product overflows.
  uint64_t elements = 0;
  bool negative = false;  // a dimension or nz below 0
  // Sparse, with two dimensions: pointers are n + 1 (CCS) or m + 1 (RCS).
  // The values occupy nz four-byte slots, the indices nz more, then the
  // pointers.
  uint64_t inds_offset = 0;
  uint64_t inds_count = 0;   // nz
  uint64_t ptrs_offset = 0;
  uint64_t ptrs_count = 0;
  // What the data must hold exactly: elements (with indices and pointers),
  // then the trailer. Empty when a dimension is negative, a product
  // overflows, or a sparse matrix has other than two dimensions.
  std::optional<uint64_t> total_bytes;
};

// A dense element is as wide as its base type (matrix_element_bytes); a
// sparse value occupies a four-byte slot.
MatrixExtent matrix_extent(const MatrixTrailer &t);

}  // namespace fiff

#endif
