#include "fiff/fiff_matrix_trailer.h"

#include "base/checked.h"
#include "fiff/fiff_type_spec.h"

namespace fiff {

TrailerStatus decode_matrix_trailer(const TagView &data, int32_t type, MatrixTrailer *out) {
  *out = MatrixTrailer{};
  out->coding = fiff_type_matrix_coding(type);
  out->base = fiff_type_base(type);
  const size_t size = data.size();
  // The size is looked at first, so that the reads below cannot fail (and
  // leave no message of the view's).
  if (size < 4 || !data.read(size - 4, &out->ndim)) return TrailerStatus::kTooSmall;
  out->trailer_bytes = 4;
  if (out->ndim < 1 || out->ndim > kMaxMatrixDims) return TrailerStatus::kBadDimCount;
  const bool sparse = out->coding == FIFFT_MATRIX_CCS || out->coding == FIFFT_MATRIX_RCS;
  if (!sparse && out->coding != FIFFT_MATRIX_DENSE) return TrailerStatus::kUnknownCoding;
  // The dense trailer is the dimensions and their count; a sparse one has
  // nz in front of them.
  const size_t words = (size_t)out->ndim + (sparse ? 2 : 1);
  TagView trailer;
  if (size < 4 * words || !data.sub(size - 4 * words, 4 * words, &trailer))
    return TrailerStatus::kTooSmallForDims;
  const size_t first_dim = sparse ? 4 : 0;
  if (sparse && !trailer.read(0, &out->nz)) return TrailerStatus::kTooSmallForDims;
  for (int k = 0; k < out->ndim; k++)
    if (!trailer.read(first_dim + 4 * (size_t)k, &out->dims[k]))
      return TrailerStatus::kTooSmallForDims;
  out->trailer_bytes = 4 * words;
  return TrailerStatus::kOk;
}

size_t matrix_element_bytes(int32_t base) {
  switch (base) {
    case FIFFT_INT:
    case FIFFT_FLOAT:
      return 4;
    case FIFFT_DOUBLE:
    case FIFFT_COMPLEX_FLOAT:
      return 8;
    case FIFFT_DOUBLE_COMPLEX:
      return 16;
    default:
      return 0;
  }
}

MatrixExtent matrix_extent(const MatrixTrailer &t) {
  MatrixExtent e;
  const bool sparse = t.coding == FIFFT_MATRIX_CCS || t.coding == FIFFT_MATRIX_RCS;
  if (!sparse) {
    uint64_t n = 1;
    bool overflow = false;
    for (int k = 0; k < t.ndim; k++) {
      if (t.dims[k] < 0) e.negative = true;
      if (t.dims[k] <= 0) {
        n = 0;
        continue;
      }
      if (n != 0 && !base::checked_mul(n, (uint64_t)t.dims[k], &n)) {
        overflow = true;
        n = UINT64_MAX;
      }
    }
    if (n == 0) overflow = false;  // a zero dimension empties any product
    e.elements = n;
    uint64_t body;
    if (e.negative || overflow || !base::checked_mul(e.elements, (uint64_t)matrix_element_bytes(t.base), &body)) return e;
    uint64_t total;
    if (base::checked_add(body, (uint64_t)t.trailer_bytes, &total)) e.total_bytes = total;
    return e;
  }
  // Sparse: only two dimensions say how many pointers there are.
  if (t.ndim != 2) return e;
  const int32_t d = t.coding == FIFFT_MATRIX_CCS ? t.dims[1] : t.dims[0];
  if (t.nz < 0 || t.dims[0] < 0 || t.dims[1] < 0) {
    e.negative = true;
    return e;
  }
  const uint64_t nz = (uint64_t)t.nz;  // below 2^31: the sums below cannot wrap
  e.elements = nz;
  e.inds_offset = 4 * nz;
  e.inds_count = nz;
  e.ptrs_offset = 8 * nz;
  e.ptrs_count = (uint64_t)d + 1;
  e.total_bytes = 4 * (2 * nz + e.ptrs_count) + t.trailer_bytes;
  return e;
}

}  // namespace fiff
