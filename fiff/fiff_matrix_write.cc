// Writing dense matrices as tags, straight from the caller's rows: each row
// is turned to file order in place, written and turned back.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "base/checked.h"
#include "err/errors.h"
#include "fiff/fiff_matrix.h"
#include "fiff/fiff_matrix_words.h"

namespace {

// One member of the family of dense writers.
struct Writer {
  const char *name;
  int32_t type;
  // Unit of the byte reversal: a complex element is two words, each reversed by itself, so the two
  // keep their order.
  size_t word_bytes;          // 4 or 8
  uint64_t words_per_element; // 2 for the complex types
};

constexpr Writer kFloat = {"fiff_write_float_matrix", FIFFT_MATRIX | FIFFT_FLOAT, 4, 1};
constexpr Writer kFloat3 = {"fiff_write_float_matrix3", FIFFT_MATRIX | FIFFT_FLOAT, 4, 1};
constexpr Writer kComplex = {"fiff_write_complex_matrix", FIFFT_MATRIX | FIFFT_COMPLEX_FLOAT, 4, 2};
constexpr Writer kComplex3 = {"fiff_write_complex_matrix3", FIFFT_MATRIX | FIFFT_COMPLEX_FLOAT, 4,
                              2};
constexpr Writer kDouble = {"fiff_write_double_matrix", FIFFT_MATRIX | FIFFT_DOUBLE, 8, 1};
constexpr Writer kDoubleComplex = {"fiff_write_double_complex_matrix",
                                   FIFFT_MATRIX | FIFFT_DOUBLE_COMPLEX, 8, 2};
constexpr Writer kInt = {"fiff_write_int_matrix", FIFFT_MATRIX | FIFFT_INT, 4, 1};

// The size field of the tag: elements and trailer. -1 with a message when a
// dimension is negative or the data would not fit the 32-bit field.
int tag_size(const Writer &w, int ndim, int slices, int rows, int cols) {
  uint64_t elements = 0, bytes = 0;
  // The signs are tested first because a negative int cast to uint64_t turns into a huge number;
  // && then stops at the first step that fails. For a 2-D float matrix of 3 rows and 4 columns: 1
  // * 3 * 4 = 12 elements, 48 bytes, plus 4 * 3 = 12 for the trailer, 60 in all.
  const bool fits = slices >= 0 && rows >= 0 && cols >= 0 &&
                    base::checked_mul((uint64_t)slices, (uint64_t)rows, &elements) &&
                    base::checked_mul(elements, (uint64_t)cols, &elements) &&
                    base::checked_mul(elements, w.word_bytes * w.words_per_element, &bytes) &&
                    base::checked_add(bytes, (uint64_t)(4 * (ndim + 1)), &bytes) &&
                    bytes <= INT_MAX;
  if (fits) return (int)bytes;
  if (ndim == 3)
    err_printf_set_error("%s: invalid matrix size %d x %d x %d", w.name, slices, rows, cols);
  else
    err_printf_set_error("%s: invalid matrix size %d x %d", w.name, rows, cols);
  return -1;
}

// row(j, k) is row k of slice j (slice 0 of a 2-D matrix).
template <typename Row>
int write_dense(FILE *out, int kind, const Writer &w, int ndim, int slices, int rows, int cols,
                Row row) {
  // The size is settled before the first byte goes out, so a matrix refused here leaves the stream
  // untouched. The header carries this size, so the rows and the trailer below must add up to it
  // exactly.
  const int size = tag_size(w, ndim, slices, rows, cols);
  if (size < 0) return -1;
  const int pos = fiff::write_matrix_header(out, kind, w.type, size);
  if (pos < 0) return -1;
  // Counted in words, not elements: 5 complex columns make 10 words. With cols 0 write_words
  // returns true without writing, and the tag holds just its trailer.
  const size_t row_words = (size_t)cols * w.words_per_element;
  for (int j = 0; j < slices; j++)
    for (int k = 0; k < rows; k++)
      if (!fiff::write_words(out, row(j, k), row_words, w.word_bytes)) return -1;
  fiff_int_t trailer[4];
  int n = 0;
  // Dimensions go out in reverse, fastest-running first, with their number last: 2 slices of 3
  // rows and 4 columns give 4, 3, 2, 3. That is ndim + 1 words, the 4 * (ndim + 1) bytes tag_size
  // counted.
  trailer[n++] = cols;
  trailer[n++] = rows;
  if (ndim == 3) trailer[n++] = slices;
  trailer[n++] = ndim;
  if (!fiff::write_words(out, trailer, (size_t)n, 4)) return -1;
  return pos;
}

template <typename T>
int write_2d(FILE *out, int kind, const Writer &w, T **data, int rows, int cols) {
  // One slice leaves the element count at rows * cols, and with ndim 2 it stays out of the
  // trailer; the row function ignores its slice index.
  return write_dense(out, kind, w, 2, 1, rows, cols, [data](int, int k) { return data[k]; });
}

template <typename T>
int write_3d(FILE *out, int kind, const Writer &w, T ***data, int slices, int rows, int cols) {
  return write_dense(out, kind, w, 3, slices, rows, cols,
                     [data](int j, int k) { return data[j][k]; });
}

}  // namespace

// The rows are reversed in place while being written, so they must be writable and not in use by
// another thread during the call; the same holds for the writers below.
int fiff_write_float_matrix(FILE *out, int kind, fiff_float_t **data, int rows, int cols) {
  return write_2d(out, kind, kFloat, data, rows, cols);
}

int fiff_write_float_matrix3(FILE *out, int kind, fiff_float_t ***data, int slices, int rows,
                             int cols) {
  return write_3d(out, kind, kFloat3, data, slices, rows, cols);
}

int fiff_write_complex_matrix(FILE *out, int kind, fiff_float_t **data, int rows, int cols) {
  return write_2d(out, kind, kComplex, data, rows, cols);
}

int fiff_write_complex_matrix3(FILE *out, int kind, fiff_float_t ***data, int slices, int rows,
                               int cols) {
  return write_3d(out, kind, kComplex3, data, slices, rows, cols);
}

int fiff_write_double_matrix(FILE *out, int kind, fiff_double_t **data, int rows, int cols) {
  return write_2d(out, kind, kDouble, data, rows, cols);
}

int fiff_write_double_complex_matrix(FILE *out, int kind, fiff_double_t **data, int rows,
                                     int cols) {
  return write_2d(out, kind, kDoubleComplex, data, rows, cols);
}

int fiff_write_int_matrix(FILE *out, int kind, fiff_int_t **data, int rows, int cols) {
  return write_2d(out, kind, kInt, data, rows, cols);
}
