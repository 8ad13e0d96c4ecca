/*
 * Checks the matrix tags handed to the readers, and puts headers and words on a stream for the
 * writers. Reading goes through checked_matrix, which matches the tag's type, has
 * tag_matrix_trailer decode the trailer, and compares the byte count last, since that needs the
 * decoded dimensions. Writing goes through write_matrix_header and then write_words for the data
 * that follow. Failures record a message and come back as false, null or -1; nothing else is kept
 * between calls.
 */
#include "fiff/fiff_matrix_words.h"

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_matrix_trailer.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_type_spec.h"

namespace fiff {

namespace {

// The caller's words between host order and file order: nothing to do on a
// big-endian host.
void flip_to_file_order(void *words, size_t count, size_t width) {
  if constexpr (std::endian::native == std::endian::big) return;
  base::reverse_words(words, count, width);
}

}  // namespace

bool tag_matrix_trailer(const fiffTagRec *tag, MatrixTrailer *out) {
  if (tag == nullptr || tag->data == nullptr) {
    err_set_error("fiff_get_matrix_dims: no data available!");
    return false;
  }
  if (fiff_type_fundamental(tag->type) != FIFFT_MATRIX) {
    err_set_error("fiff_get_matrix_dims: tag does not contain a matrix!");
    return false;
  }
  switch (decode_matrix_trailer(TagView::host(tag, 0), tag->type, out)) {
    case TrailerStatus::kOk:
      return true;
    case TrailerStatus::kTooSmall:
      err_set_error("fiff_get_matrix_dims: too small matrix data!");
      return false;
    case TrailerStatus::kBadDimCount:
      err_set_error("fiff_get_matrix_dims: unreasonable # of dimensions!");
      return false;
    case TrailerStatus::kTooSmallForDims:
      err_set_error(out->coding == FIFFT_MATRIX_DENSE
                        ? "fiff_get_matrix_dims: too small matrix data!"
                        : "fiff_get_matrix_sparse_dims: too small matrix data!");
      return false;
    case TrailerStatus::kUnknownCoding:
      break;
  }
  err_set_error("fiff_get_matrix_dims: unknown matrix coding.");
  return false;
}

bool checked_matrix(const fiffTagRec *tag, const MatrixReader &r, MatrixTrailer *t,
                    MatrixExtent *e) {
  // tag must not be null here: its type is read before tag_matrix_trailer gets to its own null
  // check.
  const int32_t coding = fiff_type_matrix_coding(tag->type);
  const bool coding_fits = r.sparse ? coding == FIFFT_MATRIX_CCS || coding == FIFFT_MATRIX_RCS
                                    : coding == FIFFT_MATRIX_DENSE;
  if (fiff_type_fundamental(tag->type) != FIFFT_MATRIX || fiff_type_base(tag->type) != r.base ||
      !coding_fits) {
    err_set_error(r.wrong_type);
    return false;
  }
  if (!tag_matrix_trailer(tag, t)) return false;
  if (t->ndim != r.ndim) {
    err_set_error(r.wrong_dims);
    return false;
  }
  *e = matrix_extent(*t);
  // A total without a value is refused like a wrong one. The comparison is exact, so surplus bytes
  // fail as surely as missing ones.
  if (!e->total_bytes || *e->total_bytes != TagView::host(tag, 0).size()) {
    err_set_error(r.wrong_size);
    return false;
  }
  return true;
}

fiff_int_t *dims_array(const MatrixTrailer &t) {
  const bool sparse = t.coding != FIFFT_MATRIX_DENSE;
  // One slot for N, N for the dimensions and one more for nz when sparse: a dense matrix with N =
  // 2 takes 3 slots, a sparse one 4, with nz at index 3.
  const size_t n = (size_t)t.ndim + (sparse ? 2 : 1);
  auto *dims = static_cast<fiff_int_t *>(std::malloc(n * sizeof(fiff_int_t)));
  if (dims == nullptr) {
    err_set_error("fiff_get_matrix_dims: memory allocation failed.");
    return nullptr;
  }
  dims[0] = t.ndim;
  for (int k = 0; k < t.ndim; k++) dims[k + 1] = t.dims[k];
  if (sparse) dims[t.ndim + 1] = t.nz;
  return dims;
}

bool write_words(FILE *out, void *words, size_t count, size_t width) {
  if (count == 0) return true;
  const size_t bytes = count * width;
  flip_to_file_order(words, count, width);
  const bool written = std::fwrite(words, 1, bytes, out) == bytes;
  // Reversing the bytes of a word twice restores it, so this undoes the first flip. It runs
  // whether or not the write succeeded, before any return below.
  flip_to_file_order(words, count, width);
  if (written) return true;
  if (std::ferror(out))
    err_set_sys_error("fwrite");
  else
    err_set_error("fwrite failed");
  return false;
}

int write_matrix_header(FILE *out, int kind, int type, int size) {
  fiffTagRec header = {kind, type, size, FIFFV_NEXT_SEQ, nullptr};
  return fiff_write_tag_info(out, &header);
}

}  // namespace fiff
