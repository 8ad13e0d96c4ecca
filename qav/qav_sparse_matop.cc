// Sparse matrices in one block (values, indices, pointers): constructors,
// conversions, element access, printing, products, picks and triangles.
#include "qav/qav_sparse_matop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/checked.h"
#include "err/errors.h"
#include "qav/qav_allocs.h"
#include "qav/qav_allocs_internal.h"
#include "qav/qav_internal.h"
#include "qav/qav_prints.h"

namespace {

bool known_coding(int coding) { return coding == FIFFT_MATRIX_RCS || coding == FIFFT_MATRIX_CCS; }

// Rows (RCS) or columns (CCS): the lists the pointers delimit.
int64_t nlists(const qavSparseMatrixRec &mat) {
  return mat.coding == FIFFT_MATRIX_CCS ? (int64_t)mat.n : (int64_t)mat.m;
}

void memory_failure(const char *who) { err_printf_set_error("%s: memory allocation failed.", who); }

// Bytes of the block of nz values, nz indices and npointers pointers; false
// when a count is negative or the total cannot be represented.
bool block_bytes(int64_t nz, int64_t npointers, size_t *bytes) {
  if (nz < 0 || nz > INT_MAX || npointers < 0) return false;
  uint64_t words = 0, total = 0;
  if (!base::checked_add<uint64_t>(2 * (uint64_t)nz, (uint64_t)npointers, &words) ||
      !base::checked_mul<uint64_t>(words, 4, &total) || total > (uint64_t)PTRDIFF_MAX)
    return false;
  return base::checked_narrow(total, bytes);
}

// A new record over an uninitialised block for nz elements and the
// pointers of its coding; null with who's message when that cannot be made.
qavSparseMatrix new_sparse(int coding, int m, int n, int64_t nz, const char *who) {
  const int64_t npointers = (coding == FIFFT_MATRIX_CCS ? (int64_t)n : (int64_t)m) + 1;
  size_t bytes;
  if (!block_bytes(nz, npointers, &bytes)) {
    memory_failure(who);
    return nullptr;
  }
  auto *mat = static_cast<qavSparseMatrix>(std::malloc(sizeof(qavSparseMatrixRec)));
  auto *block = static_cast<char *>(std::malloc(bytes > 0 ? bytes : 1));
  if (mat == nullptr || block == nullptr) {
    std::free(mat);
    std::free(block);
    memory_failure(who);
    return nullptr;
  }
  mat->coding = coding;
  mat->m = m;
  mat->n = n;
  mat->nz = (int)nz;
  mat->data = reinterpret_cast<float *>(block);
  mat->inds = reinterpret_cast<int *>(block + 4 * (size_t)nz);
  mat->ptrs = reinterpret_cast<int *>(block + 8 * (size_t)nz);
  return mat;
}

// ptrs[count] is set; lists marked -1 (empty) get the start of the next
// one, so that runs of empty lists, also at either end, point where the
// next stored element is (or to nz).
void finish_pointers(int *ptrs, int count) {
  for (int k = count - 1; k >= 0; k--)
    if (ptrs[k] < 0) ptrs[k] = ptrs[k + 1];
}

// Shared by the two constructors: lists by row (RCS) or by column (CCS).
qavSparseMatrix create(int coding, int nrow, int ncol, const int *nnz, int **index, float **vals,
                       const char *who, const char *range_message) {
  const int count = coding == FIFFT_MATRIX_RCS ? nrow : ncol;
  const int bound = coding == FIFFT_MATRIX_RCS ? ncol : nrow;
  int64_t nz = 0;
  for (int i = 0; i < count; i++)
    if (nnz[i] > 0) nz += nnz[i];
  if (count <= 0 || nz <= 0) {
    err_set_error("No nonzero elements specified.");
    return nullptr;
  }
  qavSparseMatrix mat = new_sparse(coding, nrow, ncol, nz, who);
  if (mat == nullptr) return nullptr;
  int p = 0;
  for (int i = 0; i < count; i++) {
    mat->ptrs[i] = -1;
    for (int k = 0; k < nnz[i]; k++, p++) {
      const int ind = index[i][k];
      if (ind < 0 || ind >= bound) {
        qav_free_sparse(mat);
        err_set_error(range_message);
        return nullptr;
      }
      if (k == 0) mat->ptrs[i] = p;
      mat->inds[p] = ind;
      mat->data[p] = vals != nullptr ? vals[i][k] : 0.0f;
    }
  }
  mat->ptrs[count] = p;
  finish_pointers(mat->ptrs, count);
  return mat;
}

// Position of element (row, col) in the storage, or -1 when it is not
// stored; -2 after recording why it cannot be looked up.
int find_element(const qavSparseMatrixRec &mat, int row, int col) {
  if (row < 0 || row >= mat.m || col < 0 || col >= mat.n) {
    err_set_error("Sparse matrix element number out of range");
    return -2;
  }
  if (!known_coding(mat.coding)) {
    err_printf_set_error("Unknown sparse matrix storage type: %d", mat.coding);
    return -2;
  }
  const bool rcs = mat.coding == FIFFT_MATRIX_RCS;
  const int list = rcs ? row : col, want = rcs ? col : row;
  for (int p = mat.ptrs[list]; p < mat.ptrs[list + 1]; p++)
    if (mat.inds[p] == want) return p;
  return -1;
}

const char *coding_name(int coding) {
  return coding == FIFFT_MATRIX_RCS ? "row compressed" : "column compressed";
}

// ---- Lists of elements, by row or by column -----------------------------

// The elements of each row (or column) of a matrix being made.
struct Lists {
  std::vector<std::vector<int>> inds;
  std::vector<std::vector<float>> vals;
  explicit Lists(size_t count) : inds(count), vals(count) {}
  void add(size_t list, int ind, float val) {
    inds[list].push_back(ind);
    vals[list].push_back(val);
  }
};

// The matrix of the lists, through the constructor of the coding.
qavSparseMatrix build(int coding, int nrow, int ncol, Lists &lists) {
  std::vector<int> nnz;
  std::vector<int *> inds;
  std::vector<float *> vals;
  for (size_t k = 0; k < lists.inds.size(); k++) {
    nnz.push_back((int)lists.inds[k].size());
    inds.push_back(lists.inds[k].data());
    vals.push_back(lists.vals[k].data());
  }
  return coding == FIFFT_MATRIX_RCS
             ? qav_create_sparse_rcs(nrow, ncol, nnz.data(), inds.data(), vals.data())
             : qav_create_sparse_ccs(nrow, ncol, nnz.data(), inds.data(), vals.data());
}

// The matrix of count lists that fill gives; null with who's message when
// memory runs out.
template <class Fill>
qavSparseMatrix from_lists(const char *who, int coding, int nrow, int ncol, int count, Fill fill) {
  try {
    Lists lists(std::max(count, 0));
    fill(lists);
    return build(coding, nrow, ncol, lists);
  } catch (const std::bad_alloc &) {
    memory_failure(who);
    return nullptr;
  }
}

// The nnz elements of one row (column) taken into list of out: all of
// them without picks; with picks, for each position q of the pick list the
// first element whose index is picks[q], with the new index q.
void pick_from_one_row_col(const float *vals, const int *inds, int nnz, const int *picks, int npick,
                           Lists *out, size_t list) {
  if (picks == nullptr) {
    for (int p = 0; p < nnz; p++) out->add(list, inds[p], vals[p]);
    return;
  }
  for (int q = 0; q < npick; q++) {
    for (int p = 0; p < nnz; p++) {
      if (inds[p] == picks[q]) {
        out->add(list, q, vals[p]);
        break;
      }
    }
  }
}

bool all_in_range(const int *picks, int npick, int bound) {
  for (int k = 0; k < npick; k++)
    if (picks[k] < 0 || picks[k] >= bound) return false;
  return true;
}

// Printing no matrix, or on no stream, fails with nothing printed.
bool printable(FILE *f, qavSparseMatrix mat, const char *who) {
  if (f == nullptr || mat == nullptr) {
    err_printf_set_error("Matrix or stream missing in %s", who);
    return false;
  }
  if (!known_coding(mat->coding)) {
    err_printf_set_error("Unknown sparse matrix storage type: %d", mat->coding);
    return false;
  }
  return true;
}

// Checks common to the two triangle operations.
bool square_rcs(qavSparseMatrix mat, const char *not_rcs, const char *not_square) {
  if (mat->coding != FIFFT_MATRIX_RCS) {
    err_set_error(not_rcs);
    return false;
  }
  if (mat->m != mat->n) {
    err_set_error(not_square);
    return false;
  }
  return true;
}

// A copy of m with each stored element multiplied by the diagonal value of
// its column (by_column) or of its row, the product formed in the type of
// the diagonal and rounded to float once.
template <typename D>
qavSparseMatrix scale_by_diag(qavSparseMatrix m, const D *diag, bool by_column,
                              const char *message) {
  if (!known_coding(m->coding)) {
    err_printf_set_error(message, m->coding);
    return nullptr;
  }
  qavSparseMatrix res = qav_dup_sparse_matrix(m);
  if (res == nullptr) return nullptr;
  // The pointers delimit rows in RCS: a row factor then goes by pointer
  // range, a column factor by index; CCS the other way round.
  const bool by_range = by_column == (m->coding == FIFFT_MATRIX_CCS);
  const int64_t count = nlists(*res);
  for (int64_t j = 0; j < count; j++)
    for (int p = res->ptrs[j]; p < res->ptrs[j + 1]; p++)
      res->data[p] = static_cast<float>(res->data[p] * diag[by_range ? j : res->inds[p]]);
  return res;
}

}  // namespace

// ---- Making, copying, converting ----------------------------------------

void qav_free_sparse(qavSparseMatrix mat) {
  if (mat == nullptr) return;
  std::free(mat->data);
  std::free(mat);
}

qavSparseMatrix qav_convert_to_sparse(float **dense, int nrow, int ncol, int stor_type,
                                      float small) {
  if (dense == nullptr) return nullptr;
  float threshold = small;
  if (small < 0) {
    float largest = 0;
    for (int i = 0; i < nrow; i++)
      for (int j = 0; j < ncol; j++) largest = std::max(largest, std::fabs(dense[i][j]));
    threshold = largest > 0 ? std::fabs(small) * largest : std::fabs(small);
  }
  // NaN fails the comparison and is never kept.
  auto kept = [&](int i, int j) { return std::fabs(dense[i][j]) > threshold; };
  int64_t nz = 0;
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) nz += kept(i, j);
  if (nz == 0) {
    err_set_error("No nonzero elements found.");
    return nullptr;
  }
  if (!known_coding(stor_type)) {
    err_printf_set_error("Unknown sparse matrix storage type: %d", stor_type);
    return nullptr;
  }
  qavSparseMatrix mat = new_sparse(stor_type, nrow, ncol, nz, "qav_convert_to_sparse");
  if (mat == nullptr) return nullptr;
  const bool rcs = stor_type == FIFFT_MATRIX_RCS;
  const int outer = rcs ? nrow : ncol, inner = rcs ? ncol : nrow;
  int p = 0;
  for (int a = 0; a < outer; a++) {
    mat->ptrs[a] = -1;
    for (int b = 0; b < inner; b++) {
      const int i = rcs ? a : b, j = rcs ? b : a;
      if (!kept(i, j)) continue;
      if (mat->ptrs[a] < 0) mat->ptrs[a] = p;
      mat->data[p] = dense[i][j];
      mat->inds[p++] = b;
    }
  }
  mat->ptrs[outer] = p;
  finish_pointers(mat->ptrs, outer);
  return mat;
}

float **qav_convert_to_dense(qavSparseMatrix mat) {
  if (mat == nullptr) return nullptr;
  if (!known_coding(mat->coding)) {
    err_printf_set_error("Unknown sparse matrix storage type: %d", mat->coding);
    return nullptr;
  }
  // The size may come from a file: a matrix too large fails, it does not
  // end the process.
  float **dense = qav::cmatrix_or_null(mat->m, mat->n);
  if (dense == nullptr) {
    memory_failure("qav_convert_to_dense");
    return nullptr;
  }
  for (int i = 0; i < mat->m; i++) std::fill(dense[i], dense[i] + mat->n, 0.0f);
  const bool rcs = mat->coding == FIFFT_MATRIX_RCS;
  const int64_t count = nlists(*mat);
  for (int64_t j = 0; j < count; j++)
    for (int p = mat->ptrs[j]; p < mat->ptrs[j + 1]; p++)
      (rcs ? dense[j][mat->inds[p]] : dense[mat->inds[p]][j]) = mat->data[p];
  return dense;
}

qavSparseMatrix qav_create_sparse_rcs(int nrow, int ncol, int *nnz, int **colindex, float **vals) {
  return create(FIFFT_MATRIX_RCS, nrow, ncol, nnz, colindex, vals, "qav_create_sparse_rcs",
                "Column index out of range in qav_create_sparse_rcs");
}

qavSparseMatrix qav_create_sparse_ccs(int nrow, int ncol, int *nnz, int **rowindex, float **vals) {
  return create(FIFFT_MATRIX_CCS, nrow, ncol, nnz, rowindex, vals, "qav_create_sparse_ccs",
                "Row index out of range in qav_create_sparse_ccs");
}

qavSparseMatrix qav_dup_sparse_matrix(qavSparseMatrix mat) {
  if (mat == nullptr) return nullptr;
  if (!known_coding(mat->coding)) {
    err_printf_set_error("Illegal sparse matrix storage type: %d", mat->coding);
    return nullptr;
  }
  qavSparseMatrix res = new_sparse(mat->coding, mat->m, mat->n, mat->nz, "qav_dup_sparse_matrix");
  if (res == nullptr) return nullptr;
  // The three arrays lie one after another: one copy takes them all.
  std::memcpy(res->data, mat->data, 4 * (2 * (size_t)mat->nz + (size_t)nlists(*mat) + 1));
  return res;
}

// ---- Elements ---------------------------------------------------------------

int qav_get_sparse_matrix_element(qavSparseMatrix mat, int row, int col, float *val) {
  const int p = find_element(*mat, row, col);
  if (p == -2) return -1;
  *val = p >= 0 ? mat->data[p] : 0.0f;
  return 0;
}

int qav_set_sparse_matrix_element(qavSparseMatrix mat, int row, int col, float val) {
  const int p = find_element(*mat, row, col);
  if (p == -2) return -1;
  if (p == -1) {
    err_printf_set_error("Element [%d,%d] is not nonzero.", row, col);
    return -1;
  }
  mat->data[p] = val;
  return 0;
}

int qav_transpose_sparse(qavSparseMatrix mat) {
  // The compressed rows of a matrix are the compressed columns of its
  // transpose.
  if (!known_coding(mat->coding)) return 0;
  std::swap(mat->m, mat->n);
  mat->coding = mat->coding == FIFFT_MATRIX_RCS ? FIFFT_MATRIX_CCS : FIFFT_MATRIX_RCS;
  return 0;
}

void qav_scale_sparse(float scale, qavSparseMatrix m) {
  if (m == nullptr) return;
  for (int p = 0; p < m->nz; p++) m->data[p] *= scale;
}

qavSparseMatrix qav_make_diagonal_sparse(float *diag_vals, int dim) {
  return from_lists("qav_make_diagonal_sparse", FIFFT_MATRIX_RCS, dim, dim, dim, [&](Lists &lists) {
    for (int j = 0; j < dim; j++) lists.add(j, j, diag_vals[j]);
  });
}

qavSparseMatrix qav_make_block_diagonal_sparse(float **block_diag_vals, int nblock, int dim) {
  int size;
  if (!base::checked_mul(std::max(nblock, 0), std::max(dim, 0), &size)) {
    memory_failure("qav_make_block_diagonal_sparse");
    return nullptr;
  }
  return from_lists("qav_make_block_diagonal_sparse", FIFFT_MATRIX_RCS, size, size, size,
                    [&](Lists &lists) {
                      for (int row = 0; row < size; row++) {
                        const int first = row / nblock * nblock;
                        for (int c = 0; c < nblock; c++)
                          lists.add(row, first + c, block_diag_vals[row][c]);
                      }
                    });
}

// ---- Printing -----------------------------------------------------------------

int qav_print_sparse_all(FILE *f, qavSparseMatrix mat) {
  if (!printable(f, mat, "qav_print_sparse_all")) return -1;
  const bool rcs = mat->coding == FIFFT_MATRIX_RCS;
  std::fprintf(f, "%d x %d sparse matrix (%s) %d elements%s", mat->m, mat->n,
               coding_name(mat->coding), mat->nz, rcs ? " :\n" : " (shown transposed) :\n");
  const int outer = rcs ? mat->m : mat->n, inner = rcs ? mat->n : mat->m;
  // Indices ascend within a row: one pass through its elements.
  for (int a = 0; a < outer; a++) {
    int p = mat->ptrs[a];
    for (int b = 0; b < inner; b++) {
      const bool stored = p < mat->ptrs[a + 1] && mat->inds[p] == b;
      std::fprintf(f, "%g ", stored ? (double)mat->data[p++] : 0.0);
    }
    std::fputc('\n', f);
  }
  return 0;
}

int qav_print_sparse(FILE *f, qavSparseMatrix mat) {
  if (!printable(f, mat, "qav_print_sparse")) return -1;
  std::fprintf(f, "%d x %d sparse matrix (%s) %d elements:\n", mat->m, mat->n,
               coding_name(mat->coding), mat->nz);
  qav_print_vector(f, "\tdata: ", mat->data, mat->nz);
  std::fputs("\tind: ", f);
  for (int p = 0; p < mat->nz; p++) std::fprintf(f, "%d ", mat->inds[p] + 1);
  std::fputs("\n\tptr: ", f);
  const int64_t count = nlists(*mat);
  for (int64_t j = 0; j <= count; j++) std::fprintf(f, "%d ", mat->ptrs[j] + 1);
  std::fputc('\n', f);
  std::fflush(f);
  return 0;
}

// ---- Products -------------------------------------------------------------------

int qav_sparse_vec_mult2(qavSparseMatrix mat, float *vector, float *res) {
  if (mat->coding == FIFFT_MATRIX_RCS) {
    for (int i = 0; i < mat->m; i++) {
      float sum = 0;
      for (int p = mat->ptrs[i]; p < mat->ptrs[i + 1]; p++)
        sum += mat->data[p] * vector[mat->inds[p]];
      res[i] = sum;
    }
  } else if (mat->coding == FIFFT_MATRIX_CCS) {
    std::fill(res, res + std::max(mat->m, 0), 0.0f);
    for (int j = 0; j < mat->n; j++)
      for (int p = mat->ptrs[j]; p < mat->ptrs[j + 1]; p++)
        res[mat->inds[p]] += mat->data[p] * vector[j];
  } else {
    err_printf_set_error("qav_sparse_vec_mult2: unknown sparse matrix storage type: %d",
                         mat->coding);
    return -1;
  }
  return 0;
}

int qav_sparse_mat_mult2(qavSparseMatrix mat, float **mult, int ncol, float **res) {
  if (mat->coding == FIFFT_MATRIX_RCS) {
    for (int i = 0; i < mat->m; i++) {
      for (int k = 0; k < ncol; k++) {
        float sum = 0;
        for (int p = mat->ptrs[i]; p < mat->ptrs[i + 1]; p++)
          sum += mat->data[p] * mult[mat->inds[p]][k];
        res[i][k] = sum;
      }
    }
  } else if (mat->coding == FIFFT_MATRIX_CCS) {
    for (int k = 0; k < ncol; k++) {
      for (int i = 0; i < mat->m; i++) res[i][k] = 0;
      for (int j = 0; j < mat->n; j++)
        for (int p = mat->ptrs[j]; p < mat->ptrs[j + 1]; p++)
          res[mat->inds[p]][k] += mult[j][k] * mat->data[p];
    }
  } else {
    err_printf_set_error("qav_sparse_mat_mult2: unknown sparse matrix storage type: %d",
                         mat->coding);
    return -1;
  }
  return 0;
}

float *qav_sparse_vec_mult(qavSparseMatrix mat, float *vector) {
  const size_t count = mat->m > 0 ? (size_t)mat->m : 1;
  auto *res = static_cast<float *>(std::malloc(count * sizeof(float)));
  if (res == nullptr) {
    memory_failure("qav_sparse_vec_mult");
    return nullptr;
  }
  if (qav_sparse_vec_mult2(mat, vector, res) != 0) {
    std::free(res);
    return nullptr;
  }
  return res;
}

qavSparseMatrix qav_sparse_diag_mult(qavSparseMatrix m, float *diag) {
  return scale_by_diag(m, diag, true,
                       "qav_sparse_diag_mult: unknown sparse matrix storage type: %d");
}

qavSparseMatrix qav_diag_sparse_mult(qavSparseMatrix m, float *diag) {
  return scale_by_diag(m, diag, false,
                       "qav_diag_sparse_mult: unknown sparse matrix storage type: %d");
}

qavSparseMatrix qav_sparse_ddiag_mult(qavSparseMatrix m, double *diag) {
  return scale_by_diag(m, diag, true,
                       "qav_sparse_ddiag_mult: unknown sparse matrix storage type: %d");
}

qavSparseMatrix qav_ddiag_sparse_mult(qavSparseMatrix m, double *diag) {
  return scale_by_diag(m, diag, false,
                       "qav_ddiag_sparse_mult: unknown sparse matrix storage type: %d");
}

// ---- Picking and triangles ------------------------------------------------------

qavSparseMatrix qav_pick_row_col_sparse(qavSparseMatrix mat, int *pick_row, int npick_row,
                                        int *pick_col, int npick_col) {
  if (mat == nullptr) {
    err_set_error("Input matrix missing in qav_pick_row_col_sparse");
    return nullptr;
  }
  if (pick_row == nullptr || npick_row <= 0) {
    pick_row = nullptr;
    npick_row = mat->m;
  } else if (!all_in_range(pick_row, npick_row, mat->m)) {
    err_set_error("Some row pick indices out of range in qav_pick_row_col_sparse");
    return nullptr;
  }
  if (pick_col == nullptr || npick_col <= 0) {
    pick_col = nullptr;
    npick_col = mat->n;
  } else if (!all_in_range(pick_col, npick_col, mat->n)) {
    err_set_error("Some column pick indices out of range in qav_pick_row_col_sparse");
    return nullptr;
  }
  if (!known_coding(mat->coding)) {
    err_printf_set_error("unknown sparse matrix storage type: %d in qav_pick_row_col_sparse",
                         mat->coding);
    return nullptr;
  }
  // RCS picks whole rows and filters their columns; CCS the other way round.
  const bool rcs = mat->coding == FIFFT_MATRIX_RCS;
  const int *outer_picks = rcs ? pick_row : pick_col, *inner_picks = rcs ? pick_col : pick_row;
  const int nouter = rcs ? npick_row : npick_col, ninner = rcs ? npick_col : npick_row;
  return from_lists(
      "qav_pick_row_col_sparse", mat->coding, npick_row, npick_col, nouter, [&](Lists &lists) {
        for (int a = 0; a < nouter; a++) {
          const int src = outer_picks != nullptr ? outer_picks[a] : a;
          const int first = mat->ptrs[src];
          pick_from_one_row_col(mat->data + first, mat->inds + first, mat->ptrs[src + 1] - first,
                                inner_picks, ninner, &lists, a);
        }
      });
}

qavSparseMatrix qav_add_upper_triangle_rcs(qavSparseMatrix mat) {
  if (!square_rcs(mat, "The input matrix to qav_add_upper_triangle_rcs must be in RCS format",
                  "The input matrix to qav_add_upper_triangle_rcs must be square"))
    return nullptr;
  return from_lists("qav_add_upper_triangle_rcs", FIFFT_MATRIX_RCS, mat->m, mat->n, mat->m,
                    [&](Lists &lists) {
                      for (int k = 0; k < mat->m; k++)
                        for (int p = mat->ptrs[k]; p < mat->ptrs[k + 1]; p++)
                          lists.add(k, mat->inds[p], mat->data[p]);
                      // Off the diagonal, element (j, k) is mirrored to the end of row k; a
                      // diagonal element is its own mirror image and stays once.
                      for (int j = 0; j < mat->m; j++)
                        for (int p = mat->ptrs[j]; p < mat->ptrs[j + 1]; p++)
                          if (mat->inds[p] != j) lists.add(mat->inds[p], j, mat->data[p]);
                    });
}

qavSparseMatrix qav_pick_lower_triangle_rcs(qavSparseMatrix mat) {
  if (!square_rcs(mat, "The input matrix to qav_pick_lower_triangle_rcs must be in RCS format",
                  "The input matrix to qav_pick_lower_triangle_rcs must be square"))
    return nullptr;
  return from_lists("qav_pick_lower_triangle_rcs", FIFFT_MATRIX_RCS, mat->m, mat->n, mat->m,
                    [&](Lists &lists) {
                      for (int i = 0; i < mat->m; i++)
                        for (int p = mat->ptrs[i]; p < mat->ptrs[i + 1]; p++)
                          if (mat->inds[p] <= i) lists.add(i, mat->inds[p], mat->data[p]);
                    });
}
