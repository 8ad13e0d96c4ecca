// make_matrix_seeds DIR: small FIFF files of matrix tags written by the
// library's own writers, as seeds for the matrix fuzz harness. One file per
// element type and sparse coding, and one holding all of them with a stored
// directory.
#include <cstdio>
#include <vector>

#include "fiff/fiff.h"
#include "fiff/fiff_kinds.h"
#include "fuzz/seed_file.h"

namespace {

constexpr int kKind = FIFF_PROJ_ITEM_VECT;  // a kind that holds matrices

// Rows of cols * per_element values, filled with small varied numbers.
template <typename T>
struct Rows {
  std::vector<std::vector<T>> rows;
  std::vector<T *> ptrs;
  Rows(int n, int len) {
    for (int k = 0; k < n; k++) {
      rows.emplace_back();
      for (int c = 0; c < len; c++) rows.back().push_back((T)((k + 1) * 10 + c) / (T)4);
    }
    for (auto &r : rows) ptrs.push_back(r.data());
  }
  T **p() { return ptrs.data(); }
};

int write_float(FILE *out) {
  Rows<float> m(2, 3);
  return fiff_write_float_matrix(out, kKind, m.p(), 2, 3);
}

int write_float3(FILE *out) {
  Rows<float> m(4, 3);
  float **slices[2] = {m.p(), m.p() + 2};
  return fiff_write_float_matrix3(out, kKind, slices, 2, 2, 3);
}

int write_complex(FILE *out) {
  Rows<float> m(2, 4);
  return fiff_write_complex_matrix(out, kKind, m.p(), 2, 2);
}

int write_complex3(FILE *out) {
  Rows<float> m(2, 4);
  float **slices[2] = {m.p(), m.p() + 1};
  return fiff_write_complex_matrix3(out, kKind, slices, 2, 1, 2);
}

int write_double(FILE *out) {
  Rows<double> m(3, 2);
  return fiff_write_double_matrix(out, kKind, m.p(), 3, 2);
}

int write_double_complex(FILE *out) {
  Rows<double> m(1, 4);
  return fiff_write_double_complex_matrix(out, kKind, m.p(), 1, 2);
}

int write_int(FILE *out) {
  Rows<fiff_int_t> m(2, 2);
  return fiff_write_int_matrix(out, kKind, m.p(), 2, 2);
}

// A 3 x 2 matrix with values at (0, 0), (2, 0) and (1, 1).
int write_sparse(FILE *out, int coding) {
  float data[3] = {1.5f, -2, 4};
  fiff_int_t ccs_inds[3] = {0, 2, 1}, ccs_ptrs[3] = {0, 2, 3};
  fiff_int_t rcs_inds[3] = {0, 1, 0}, rcs_ptrs[4] = {0, 1, 2, 3};
  const bool ccs = coding == FIFFT_MATRIX_CCS;
  fiff_sparse_matrix_t mat = {
      coding, 3, 2, 3, data, ccs ? ccs_inds : rcs_inds, ccs ? ccs_ptrs : rcs_ptrs};
  return fiff_write_float_sparse_matrix(out, kKind, &mat);
}

int write_ccs(FILE *out) { return write_sparse(out, FIFFT_MATRIX_CCS); }
int write_rcs(FILE *out) { return write_sparse(out, FIFFT_MATRIX_RCS); }

const seed::Seed kSeeds[] = {
    {"float", write_float},     {"float3", write_float3},
    {"complex", write_complex}, {"complex3", write_complex3},
    {"double", write_double},   {"double_complex", write_double_complex},
    {"int", write_int},         {"ccs", write_ccs},
    {"rcs", write_rcs},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 1;
  }
  return seed::write_seeds(argv[1], kSeeds, 0);
}
