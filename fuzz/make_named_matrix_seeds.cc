// make_named_matrix_seeds DIR: small FIFF files of named-matrix blocks
// written by the library's own writers, as seeds for the named-matrix fuzz
// harness: dense and sparse (both codings), with and without names, and one
// file holding all of them inside a parent block, with a stored directory.
#include <cstdio>
#include <vector>

#include "fiff/fiff.h"
#include "fiff/fiff_kinds.h"
#include "fuzz/seed_file.h"
#include "qav/qav_allocs.h"
#include "qav/qav_named_matrix.h"

namespace {

constexpr int kKind = FIFF_PROJ_ITEM_VECT;  // a kind that holds matrices

char **names(std::vector<const char *> list) {
  return qav_dup_name_list(const_cast<char **>(list.data()), (int)list.size());
}

// A 3 x 4 matrix with a few zeros, so that its sparse forms have empty
// places and an empty row.
float **values() {
  float **m = qav_cmatrix(3, 4);
  const float v[3][4] = {{1.5f, 0, -2, 0}, {0, 0, 0, 0}, {4, 0.25f, 0, 8}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) m[i][j] = v[i][j];
  return m;
}

qavNamedMatrix dense(bool with_names) {
  return qav_build_named_matrix(3, 4,
                                with_names ? names({"MEG 0111", "MEG 0112", "EEG 001"}) : nullptr,
                                with_names ? names({"s1", "s2", "s3", "s4"}) : nullptr, values());
}

int write_dense(FILE *out, bool with_names) {
  qavNamedMatrix m = dense(with_names);
  const int res = qav_write_named_matrix(out, kKind, m);
  qav_free_named_matrix(m);
  return res;
}

int write_sparse(FILE *out, bool with_names, int coding) {
  qavNamedMatrix d = dense(with_names);
  qavSparseMatrix s = qav_convert_to_sparse(d->data, d->nrow, d->ncol, coding, 0);
  qavSparseNamedMatrix m =
      qav_build_sparse_named_matrix(d->nrow, d->ncol, d->rowlist, d->collist, s);
  d->rowlist = d->collist = nullptr;  // now the sparse record's
  qav_free_named_matrix(d);
  const int res = s != nullptr ? qav_write_sparse_named_matrix(out, kKind, m) : -1;
  qav_free_sparse_named_matrix(m);
  return res;
}

int dense_names(FILE *out) { return write_dense(out, true); }
int dense_plain(FILE *out) { return write_dense(out, false); }
int rcs_names(FILE *out) { return write_sparse(out, true, FIFFT_MATRIX_RCS); }
int rcs_plain(FILE *out) { return write_sparse(out, false, FIFFT_MATRIX_RCS); }
int ccs_names(FILE *out) { return write_sparse(out, true, FIFFT_MATRIX_CCS); }
int ccs_plain(FILE *out) { return write_sparse(out, false, FIFFT_MATRIX_CCS); }

const seed::Seed kSeeds[] = {
    {"dense_names", dense_names}, {"dense_plain", dense_plain}, {"rcs_names", rcs_names},
    {"rcs_plain", rcs_plain},     {"ccs_names", ccs_names},     {"ccs_plain", ccs_plain},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 1;
  }
  return seed::write_seeds(argv[1], kSeeds, FIFFB_MEASUREMENT);
}
