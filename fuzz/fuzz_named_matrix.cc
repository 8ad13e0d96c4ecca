// Named matrices: every matrix tag of every named-matrix block of the file is
// read with the dense and the sparse reader, from the block and through its
// parent. What is read is copied, picked and cleared by name, printed, and
// (sparse) multiplied, scaled, transposed and cut into triangles: nothing of
// that may reach outside the matrix, whatever the file held. It is also
// written back and read again, and must come back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fiff/fiff.h"
#include "fiff/fiff_kinds.h"
#include "fuzz_input_file.h"
#include "qav/qav.h"

namespace {

// Operations whose cost grows with a dimension rather than with what is
// stored run only below these sizes.
constexpr int64_t kMaxSide = 1 << 12;
constexpr int64_t kMaxElements = 1 << 14;

constexpr int kKind = FIFF_PROJ_ITEM_VECT;  // a kind that holds matrices

bool same_names(char **a, char **b, int n) {
  if ((a == nullptr) != (b == nullptr)) return false;
  for (int k = 0; a != nullptr && k < n; k++)
    if (std::strcmp(a[k], b[k]) != 0) return false;
  return true;
}

template <typename Rec>
bool same_frame(const Rec &a, const Rec &b) {
  return a.nrow == b.nrow && a.ncol == b.ncol && same_names(a.rowlist, b.rowlist, a.nrow) &&
         same_names(a.collist, b.collist, a.ncol);
}

bool same(const qavNamedMatrixRec &a, const qavNamedMatrixRec &b) {
  if (!same_frame(a, b)) return false;
  for (int i = 0; i < a.nrow; i++)
    if (a.ncol > 0 && std::memcmp(a.data[i], b.data[i], (size_t)a.ncol * sizeof(float)) != 0)
      return false;
  return true;
}

bool same(const qavSparseNamedMatrixRec &a, const qavSparseNamedMatrixRec &b) {
  const qavSparseMatrixRec &x = *a.data, &y = *b.data;
  if (!same_frame(a, b) || x.coding != y.coding || x.m != y.m || x.n != y.n || x.nz != y.nz)
    return false;
  const size_t words = 2 * (size_t)x.nz + (size_t)(x.coding == FIFFT_MATRIX_CCS ? x.n : x.m) + 1;
  return std::memcmp(x.data, y.data, 4 * words) == 0;
}

// Written as the only block of a new file and read back from it: the same
// matrix, unless the writer refused it.
template <typename Rec, typename Write, typename Read, typename Free>
void round_trip(const Rec &mat, Write write, Read read, Free release) {
  const std::string path = fuzz::work_dir() + "/again.fif";
  FILE *out = std::fopen(path.c_str(), "w+b");
  if (out == nullptr) std::abort();
  // A fixed identifier: a new one asks the network interfaces every time.
  fiffIdRec id = {FIFFC_VERSION, {1, 2}, {3, 4}};
  const bool written = fiff_write_this_id(out, FIFF_FILE_ID, &id) >= 0 &&
                       fiff_write_int_tag(out, FIFF_DIR_POINTER, -1) >= 0 &&
                       write(out, kKind, const_cast<Rec *>(&mat)) == 0 && fiff_end_file(out) >= 0;
  std::fclose(out);
  if (!written) return;
  fiffFile file = fiff_open(path.c_str());
  if (file == nullptr) std::abort();
  Rec *back = read(file, file->dirtree, kKind);
  if (back == nullptr || !same(*back, mat)) std::abort();
  release(back);
  fiff_close(file);
}

// Up to four names of the list, last first, and one that is not there.
std::vector<char *> some_names(char **list, int n) {
  std::vector<char *> picked;
  for (int k = n - 1; list != nullptr && k >= 0 && k >= n - 4; k--) picked.push_back(list[k]);
  return picked;
}

template <typename Rec, typename Pick, typename Clear, typename Free>
void pick_and_clear(Rec *mat, Pick pick, Clear clear, Free release) {
  std::vector<char *> rows = some_names(mat->rowlist, mat->nrow);
  std::vector<char *> cols = some_names(mat->collist, mat->ncol);
  release(pick(mat, nullptr, 0, nullptr, 0));
  release(pick(mat, rows.empty() ? nullptr : rows.data(), (int)rows.size(),
               cols.empty() ? nullptr : cols.data(), (int)cols.size()));
  char missing[] = "not a name";
  char *one[] = {missing};
  release(pick(mat, one, 1, nullptr, 0));
  for (size_t k = 0; k < 2; k++) {
    Rec *res = clear(mat, k == 0 && !rows.empty() ? rows.data() : nullptr,
                     k == 0 ? (int)std::min<size_t>(rows.size(), 1) : 0,
                     k == 1 && !cols.empty() ? cols.data() : nullptr,
                     k == 1 ? (int)std::min<size_t>(cols.size(), 1) : 0);
    if (res != mat) release(res);
  }
}

void dense(fiffFile file, fiffDirNode node, int kind) {
  qavNamedMatrix mat = qav_read_named_matrix(file, node, kind);
  if (mat == nullptr) return;
  qavNamedMatrix copy = qav_dup_named_matrix(mat);
  if (copy == nullptr || !same(*copy, *mat)) std::abort();
  pick_and_clear(mat, qav_pick_from_named_matrix, qav_clear_from_named_matrix,
                 qav_free_named_matrix);
  qav_print_named_matrix(fuzz::sink(), "matrix", mat);
  round_trip(*mat, qav_write_named_matrix, qav_read_named_matrix, qav_free_named_matrix);
  qav_scale_named_matrix(copy, 0.5f);
  qav_add_named_matrix(copy, mat);
  qav_free_named_matrix(copy);
  qav_free_named_matrix(mat);
}

// The products, scalings and triangles of a matrix read from a file.
void operate(qavSparseMatrix m) {
  qav_print_sparse(fuzz::sink(), m);
  if ((int64_t)m->m * m->n <= kMaxElements) {
    qav_print_sparse_all(fuzz::sink(), m);
    qav_free_cmatrix(qav_convert_to_dense(m));
  }
  if (m->m <= kMaxSide && m->n <= kMaxSide) {
    std::vector<float> ones(m->n + 1, 1.0f), res(m->m + 1);
    std::vector<double> dones(std::max(m->m, m->n) + 1, 1.0);
    qav_sparse_vec_mult2(m, ones.data(), res.data());
    std::free(qav_sparse_vec_mult(m, ones.data()));
    float **mult = qav_cmatrix(m->n, 2), **out = qav_cmatrix(m->m, 2);
    for (int i = 0; i < m->n; i++) mult[i][0] = mult[i][1] = 1;
    qav_sparse_mat_mult2(m, mult, 2, out);
    qav_free_cmatrix(mult);
    qav_free_cmatrix(out);
    std::vector<float> fones(dones.size(), 1.0f);
    qav_free_sparse(qav_sparse_diag_mult(m, fones.data()));
    qav_free_sparse(qav_diag_sparse_mult(m, fones.data()));
    qav_free_sparse(qav_sparse_ddiag_mult(m, dones.data()));
    qav_free_sparse(qav_ddiag_sparse_mult(m, dones.data()));
  }
  int ends[] = {0, m->m - 1}, cols[] = {m->n - 1, 0};
  qav_free_sparse(qav_pick_row_col_sparse(m, ends, m->m > 0 ? 2 : 0, cols, m->n > 0 ? 2 : 0));
  if (m->m > 0 && m->n > 0) {
    float v = 0;
    if (qav_get_sparse_matrix_element(m, m->m - 1, m->n - 1, &v) == 0)
      qav_set_sparse_matrix_element(m, m->m - 1, m->n - 1, v);
  }
  qav_free_sparse(qav_pick_lower_triangle_rcs(m));
  qav_free_sparse(qav_add_upper_triangle_rcs(m));
  qav_transpose_sparse(m);
  qav_transpose_sparse(m);
  qavSparseMatrix scaled = qav_dup_sparse_matrix(m);
  qav_scale_sparse(2.0f, scaled);
  qav_free_sparse(scaled);
}

void sparse(fiffFile file, fiffDirNode node, int kind) {
  qavSparseNamedMatrix mat = qav_read_sparse_named_matrix(file, node, kind);
  if (mat == nullptr) return;
  qavSparseNamedMatrix copy = qav_dup_sparse_named_matrix(mat);
  if (copy == nullptr || !same(*copy, *mat)) std::abort();
  pick_and_clear(mat, qav_pick_from_sparse_named_matrix, qav_clear_from_sparse_named_matrix,
                 qav_free_sparse_named_matrix);
  operate(copy->data);
  if (!same(*copy, *mat)) std::abort();  // every operation above keeps its input
  round_trip(*mat, qav_write_sparse_named_matrix, qav_read_sparse_named_matrix,
             qav_free_sparse_named_matrix);
  qav_free_sparse_named_matrix(copy);
  qav_free_sparse_named_matrix(mat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::write_input("in.fif", data, size);
  fiffFile file = fiff_open(path.c_str());
  if (file == nullptr) return 0;
  fiffDirNode *blocks = fiff_dir_tree_find(file->dirtree, FIFFB_QAV_NAMED_MATRIX);
  for (fiffDirNode *b = blocks; b != nullptr && *b != nullptr; b++) {
    std::set<int> kinds;
    for (int k = 0; k < (*b)->nent; k++)
      if (fiff_type_fundamental((*b)->dir[k].type) == FIFFT_MATRIX) kinds.insert((*b)->dir[k].kind);
    for (int kind : kinds) {
      for (fiffDirNode node : {*b, (*b)->parent}) {
        dense(file, node, kind);
        sparse(file, node, kind);
      }
    }
  }
  std::free(blocks);
  fiff_close(file);
  return 0;
}
