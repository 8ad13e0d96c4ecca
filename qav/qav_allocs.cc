#include "qav/qav_allocs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/checked.h"
#include "qav/qav_allocs_internal.h"

namespace {

[[noreturn]] void give_up(const char *what, int nr, int nc) {
  std::fprintf(stderr, "Failed to allocate memory %sfor a %d x %d matrix\n", what, nr, nc);
  std::fprintf(stderr, "Cannot continue. Sorry.\n");
  std::exit(1);
}

// Bytes of the element block, or false when that cannot be represented (or
// no single object could be that large).
bool block_bytes_of(int nr, int nc, int values_per_element, size_t value_bytes, size_t *bytes) {
  if (nr < 0 || nc < 0) return false;
  uint64_t n = static_cast<uint64_t>(nr);
  if (!base::checked_mul(n, static_cast<uint64_t>(nc), &n) ||
      !base::checked_mul(n, static_cast<uint64_t>(values_per_element), &n) ||
      !base::checked_mul(n, uint64_t{value_bytes}, &n))
    return false;
  return n <= static_cast<uint64_t>(PTRDIFF_MAX) && base::checked_narrow(n, bytes);
}

// The table, or null with *missing naming what could not be made ("" for
// the block, "pointers " for the pointer array). values_per_element: 1, or
// 2 for complex matrices.
template <typename T>
T **allocate(int nr, int nc, int values_per_element, const char **missing) {
  *missing = "";
  size_t block_bytes;
  if (!block_bytes_of(nr, nc, values_per_element, sizeof(T), &block_bytes)) return nullptr;
  // One slot at least: with 0 rows it holds the block, which is released
  // through it like any other.
  T **rows = static_cast<T **>(std::malloc((nr > 0 ? nr : 1) * sizeof(T *)));
  if (rows == nullptr) {
    *missing = "pointers ";
    return nullptr;
  }
  // A block of at least one byte: null means failure only.
  T *block = static_cast<T *>(std::malloc(block_bytes > 0 ? block_bytes : 1));
  if (block == nullptr) {
    std::free(rows);
    return nullptr;
  }
  const size_t stride = static_cast<size_t>(nc) * values_per_element;
  rows[0] = block;
  for (int i = 1; i < nr; i++) rows[i] = block + i * stride;
  return rows;
}

template <typename T>
T **make(int nr, int nc, int values_per_element) {
  const char *missing;
  T **rows = allocate<T>(nr, nc, values_per_element, &missing);
  if (rows == nullptr) give_up(missing, nr, nc);
  return rows;
}

template <typename T>
void release(T **m) {
  if (m == nullptr) return;
  std::free(m[0]);
  std::free(m);
}

}  // namespace

float **qav_cmatrix(int nr, int nc) { return make<float>(nr, nc, 1); }
double **qav_dmatrix(int nr, int nc) { return make<double>(nr, nc, 1); }
int **qav_imatrix(int nr, int nc) { return make<int>(nr, nc, 1); }
float **qav_complex_cmatrix(int nr, int nc) { return make<float>(nr, nc, 2); }
double **qav_complex_dmatrix(int nr, int nc) { return make<double>(nr, nc, 2); }

float **qav::cmatrix_or_null(int nr, int nc) {
  const char *missing;
  return allocate<float>(nr, nc, 1, &missing);
}

void qav_free_cmatrix(float **m) { release(m); }
void qav_free_dcmatrix(double **m) { release(m); }
void qav_free_icmatrix(int **m) { release(m); }

float **meg_cmatrix(int nr, int nc) { return qav_cmatrix(nr, nc); }
double **meg_dmatrix(int nr, int nc) { return qav_dmatrix(nr, nc); }
int **meg_imatrix(int nr, int nc) { return qav_imatrix(nr, nc); }

void meg_free_cmatrix(float **m) { qav_free_cmatrix(m); }
void meg_free_dcmatrix(double **m) { qav_free_dcmatrix(m); }
void meg_free_icmatrix(int **m) { qav_free_icmatrix(m); }
