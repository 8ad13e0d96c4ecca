// Sparse matrix tags: a record laid over the tag's data block, and records
// written straight from their arrays.
#include "fiff/fiff_sparse.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "err/errors.h"
#include "fiff/fiff_matrix.h"
#include "fiff/fiff_matrix_trailer.h"
#include "fiff/fiff_matrix_words.h"
#include "fiff/fiff_tag_view.h"

namespace {

using fiff::MatrixExtent;
using fiff::MatrixTrailer;
using fiff::MutableTagView;

bool is_sparse_coding(int32_t coding) {
  return coding == FIFFT_MATRIX_CCS || coding == FIFFT_MATRIX_RCS;
}

constexpr fiff::MatrixReader kSparse = {"fiff_get_float_sparse_matrix", FIFFT_FLOAT, 2,
                                        "fiff_get_float_ccs_matrix: wrong data type!",
                                        "fiff_get_float_sparse_matrix: wrong # of dimensions!",
                                        "fiff_get_float_sparse_matrix: wrong data size!", true};

// A matrix read from a file is used without further checks: its pointers
// must run from 0 to nz without falling, and its indices lie inside the
// other dimension. false with a message naming the first fault.
bool sound_structure(const MatrixTrailer &t, std::span<const fiff_int_t> inds,
                     std::span<const fiff_int_t> ptrs) {
  const fiff_int_t bound = t.coding == FIFFT_MATRIX_RCS ? t.dims[1] : t.dims[0];
  bool rising = ptrs.front() == 0 && ptrs.back() == t.nz;
  for (size_t k = 0; rising && k + 1 < ptrs.size(); k++) rising = ptrs[k] <= ptrs[k + 1];
  if (!rising) {
    err_printf_set_error("Corrupt sparse matrix: pointers do not run from 0 to %d", t.nz);
    return false;
  }
  for (size_t p = 0; p < inds.size(); p++) {
    if (inds[p] < 0 || inds[p] >= bound) {
      err_printf_set_error("Corrupt sparse matrix: index %d of element %d is out of range",
                           inds[p], (int)p);
      return false;
    }
  }
  return true;
}

// The bytes of the data of a tag holding mat, or -1 with a message.
int sparse_tag_size(const fiff_sparse_matrix_t &mat) {
  const int64_t npointers = (int64_t)(mat.coding == FIFFT_MATRIX_CCS ? mat.n : mat.m) + 1;
  const int64_t values = 4 * (int64_t)mat.nz, pointers = 4 * npointers;
  // A negative dimension would be written into the trailer and refused by
  // every reader.
  if (values <= 0 || mat.m < 0 || mat.n < 0) {
    err_set_error("fiff_write_float_ccs_matrix: negative vector size(s) in sparse matrix!\n");
    return -1;
  }
  const int64_t bytes = 2 * values + pointers + 16;
  if (bytes > INT_MAX) {
    err_printf_set_error(
        "fiff_write_float_sparse_matrix: invalid matrix size %d x %d with %d stored values", mat.m,
        mat.n, mat.nz);
    return -1;
  }
  return (int)bytes;
}

}  // namespace

fiff_sparse_matrix_t *fiff_get_float_sparse_matrix(fiffTag tag) {
  MatrixTrailer t;
  MatrixExtent e;
  if (!fiff::checked_matrix(tag, kSparse, &t, &e)) return nullptr;
  const MutableTagView view = MutableTagView::host(tag, 0);
  std::span<fiff_float_t> data;
  std::span<fiff_int_t> inds, ptrs;
  // The pointers are at least one: the dimensions are not negative here.
  if (!view.array(0, e.elements, &data) || !view.array(e.inds_offset, e.inds_count, &inds) ||
      !view.array(e.ptrs_offset, e.ptrs_count, &ptrs) || !sound_structure(t, inds, ptrs))
    return nullptr;
  auto *mat = static_cast<fiff_sparse_matrix_t *>(std::malloc(sizeof(fiff_sparse_matrix_t)));
  if (mat == nullptr) {
    err_set_error("fiff_get_float_sparse_matrix: memory allocation failed.");
    return nullptr;
  }
  mat->coding = t.coding;
  mat->m = t.dims[0];
  mat->n = t.dims[1];
  mat->nz = t.nz;
  mat->data = data.data();
  mat->inds = inds.data();
  mat->ptrs = ptrs.data();
  tag->data = nullptr;
  return mat;
}

fiff_int_t *fiff_get_matrix_sparse_dims(fiffTag tag) { return fiff_get_matrix_dims(tag); }

int fiff_write_float_sparse_matrix(FILE *out, int kind, fiff_sparse_matrix_t *mat) {
  if (!is_sparse_coding(mat->coding)) {
    err_set_error("Incomprehensible sparse matrix coding");
    return -1;
  }
  const int size = sparse_tag_size(*mat);
  if (size < 0) return -1;
  if (fiff::write_matrix_header(out, kind, FIFFT_MATRIX | mat->coding | FIFFT_FLOAT, size) < 0)
    return -1;
  const size_t nz = (size_t)mat->nz;
  const size_t npointers = (size_t)(mat->coding == FIFFT_MATRIX_CCS ? mat->n : mat->m) + 1;
  if (!fiff::write_words(out, mat->data, nz, 4) || !fiff::write_words(out, mat->inds, nz, 4) ||
      !fiff::write_words(out, mat->ptrs, npointers, 4))
    return -1;
  for (fiff_int_t word : {mat->nz, mat->m, mat->n, 2})
    if (!fiff::write_words(out, &word, 1, 4)) return -1;
  return 0;
}

int fiff_write_float_ccs_matrix(FILE *out, int kind, fiff_sparse_matrix_t *mat) {
  return fiff_write_float_sparse_matrix(out, kind, mat);
}

int fiff_write_float_rcs_matrix(FILE *out, int kind, fiff_sparse_matrix_t *mat) {
  return fiff_write_float_sparse_matrix(out, kind, mat);
}

void destroy_fiff_sparse_matrix_t(fiff_sparse_matrix_t m) { std::free(m.data); }
