// Reading dense matrix tags: dimensions from memory or from the file, and
// row pointers laid over the tag's own data block.
#include "fiff/fiff_matrix.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "err/errors.h"
#include "fiff/fiff_matrix_trailer.h"
#include "fiff/fiff_matrix_words.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_type_spec.h"

namespace {

using fiff::MatrixExtent;
using fiff::MatrixTrailer;
using fiff::MutableTagView;
using fiff::TagView;

// A matrix without elements has row pointers that all point at the block,
// and nothing in its data bounds how many: this does.
constexpr uint64_t kMaxPointersWithoutElements = uint64_t{1} << 20;

// One member of the family of dense readers.
using Reader = fiff::MatrixReader;

// The name prefixes the allocation-failure message, and the base type also decides how many values
// make up one element. The last two texts are for a wrong number of dimensions and a data size
// that disagrees with them.
constexpr Reader kFloat = {"fiff_get_float_matrix", FIFFT_FLOAT, 2,
                           "fiff_get_float_matrix: wrong data type!",
                           "fiff_get_float_matrix: wrong # of dimensions!",
                           "fiff_get_float_matrix: wrong data size!"};
// Only the dimension message names the 3-D reader; the type and size messages are those of the 2-D
// one, and callers see them exactly so.
constexpr Reader kFloat3 = {"fiff_get_float_matrix3", FIFFT_FLOAT, 3,
                            "fiff_get_float_matrix: wrong data type!",
                            "fiff_get_float_matrix3: wrong # of dimensions!",
                            "fiff_get_float_matrix: wrong data size!"};
constexpr Reader kComplex = {"fiff_get_complex_matrix", FIFFT_COMPLEX_FLOAT, 2,
                             "fiff_get_complex_matrix: wrong data type!",
                             "fiff_get_complex_matrix: wrong # of dimensions!",
                             "fiff_get_complex_matrix: wrong data size!"};
// The 3-D complex reader speaks with the words of the 3-D float reader.
constexpr Reader kComplex3 = {"fiff_get_complex_matrix3", FIFFT_COMPLEX_FLOAT, 3,
                              "fiff_get_float_matrix: wrong data type!",
                              "fiff_get_float_matrix3: wrong # of dimensions!",
                              "fiff_get_float_matrix: wrong data size!"};
constexpr Reader kDouble = {"fiff_get_double_matrix", FIFFT_DOUBLE, 2,
                            "fiff_get_double_matrix: wrong data type!",
                            "fiff_get_double_matrix: wrong # of dimensions!",
                            "fiff_get_double_matrix: wrong data size!"};
constexpr Reader kDoubleComplex = {"fiff_get_double_complex_matrix", FIFFT_DOUBLE_COMPLEX, 2,
                                   "fiff_get_double_complex_matrix: wrong data type!",
                                   "fiff_get_double_complex_matrix: wrong # of dimensions!",
                                   "fiff_get_double_complex_matrix: wrong data size!"};
constexpr Reader kInt = {"fiff_get_int_matrix", FIFFT_INT, 2,
                         "fiff_get_int_matrix: wrong data type!",
                         "fiff_get_int_matrix: wrong # of dimensions!",
                         "fiff_get_int_matrix: wrong data size!"};

// Numbers per element: a complex element is a pair.
uint64_t values_per_element(int32_t base) {
  // This factor turns a column count into a count of T: a row of 3 complex elements is 6 floats.
  return base == FIFFT_COMPLEX_FLOAT || base == FIFFT_DOUBLE_COMPLEX ? 2 : 1;
}

// The checks of checked_matrix; the numbers of the data on success.
template <typename T>
T *checked_values(fiffTag tag, const Reader &r, MatrixTrailer *t, MatrixExtent *e) {
  std::span<T> values;
  // The order matters: checked_matrix fills e, and only then may e->elements be used for the
  // length. A 2 x 3 complex matrix asks for 6 * 2 = 12 values.
  if (!fiff::checked_matrix(tag, r, t, e) ||
      !MutableTagView::host(tag, 0).array(0, e->elements * values_per_element(r.base), &values))
    return nullptr;
  // Callers take null for a refusal, so a matrix without elements must still yield the address of
  // its block here.
  return values.data();
}

// With elements present, every dimension is at least 1, so the data themselves limit the rows and
// slices. Without them, 2^20 pointers pass and 2^20 + 1 are refused as a wrong data size.
bool too_many_pointers(const MatrixExtent &e, uint64_t pointers, const Reader &r) {
  if (e.elements > 0 || pointers <= kMaxPointersWithoutElements) return false;
  err_set_error(r.wrong_size);
  return true;
}

// Callers ask for at least one pointer, so a null from malloc means failure and not an empty
// request. The entries are uninitialised until the caller fills them.
template <typename T>
T **alloc_pointers(uint64_t n, const Reader &r) {
  auto **p = static_cast<T **>(std::malloc((size_t)n * sizeof(T *)));
  if (p == nullptr) err_printf_set_error("%s: memory allocation failed.", r.name);
  return p;
}

// Every way out with null comes before the tag is changed, so a refused tag still owns its block.
template <typename T>
T **read_2d(fiffTag tag, const Reader &r) {
  MatrixTrailer t;
  MatrixExtent e;
  T *values = checked_values<T>(tag, r, &t, &e);
  if (values == nullptr) return nullptr;
  // The trailer stores the fastest dimension first: the words 3, 2, 2 mean 3 columns, 2 rows and a
  // count of 2.
  const uint64_t cols = (uint64_t)t.dims[0], rows = (uint64_t)t.dims[1];
  // A matrix with no rows still gets one pointer, because m[0] is the caller's only way to release
  // the block.
  const uint64_t pointers = std::max<uint64_t>(rows, 1);
  if (too_many_pointers(e, pointers, r)) return nullptr;
  T **m = alloc_pointers<T>(pointers, r);
  if (m == nullptr) return nullptr;
  // The stride counts values of T, not elements: 4 complex columns give 8 floats from one row to
  // the next.
  const uint64_t stride = e.elements > 0 ? cols * values_per_element(r.base) : 0;
  for (uint64_t k = 0; k < pointers; k++) m[k] = values + k * stride;
  // Ownership passes to m[0] here, after the last step that can fail. Clearing it earlier would
  // lose the block on a failed allocation.
  tag->data = nullptr;
  return m;
}

template <typename T>
T ***read_3d(fiffTag tag, const Reader &r) {
  MatrixTrailer t;
  MatrixExtent e;
  T *values = checked_values<T>(tag, r, &t, &e);
  if (values == nullptr) return nullptr;
  const uint64_t cols = (uint64_t)t.dims[0], rows = (uint64_t)t.dims[1];
  const uint64_t slices = std::max<uint64_t>((uint64_t)t.dims[2], 1);
  const uint64_t per_slice = std::max<uint64_t>(rows, 1);
  // Each slice costs one slice pointer and per_slice row pointers. For 2^30 slices without rows
  // that is 2^30 * 2 = 2^31, over the limit; the 64-bit product of two 31-bit dimensions cannot
  // wrap.
  if (too_many_pointers(e, slices * (1 + per_slice), r)) return nullptr;
  T ***m = alloc_pointers<T *>(slices, r);
  if (m == nullptr) return nullptr;
  // The zero stride is needed here: with 5 columns, 3 rows and 0 slices there are still 3 row
  // pointers, which would otherwise land 5 and 10 values into a block that has no elements.
  const uint64_t stride = e.elements > 0 ? cols * values_per_element(r.base) : 0;
  for (uint64_t j = 0; j < slices; j++) {
    m[j] = alloc_pointers<T>(per_slice, r);
    // A failure at slice j releases the j row arrays made so far and the slice array, but not the
    // values, which still belong to the tag.
    if (m[j] == nullptr) {
      for (uint64_t i = 0; i < j; i++) std::free(m[i]);
      std::free(m);
      return nullptr;
    }
    // Rows are numbered through all slices: with 2 rows of 3 floats, row 0 of slice 1 starts at (1
    // * 2 + 0) * 3 = 6.
    for (uint64_t k = 0; k < per_slice; k++) m[j][k] = values + (j * rows + k) * stride;
  }
  tag->data = nullptr;
  return m;
}

// A negative absolute position is refused without asking fseek, while a negative relative offset
// is legal: it is how the caller steps back from the count to the dimensions.
int seek_dims(FILE *in, long long offset, int whence) {
  if ((whence == SEEK_SET && offset < 0) || std::fseek(in, (long)offset, whence) != 0) {
    err_set_error("fiff_get_matrix_dims_from_file: couldn't seek to matrix dimensions.");
    return -1;
  }
  return 0;
}

// The last bytes of the data of the tag that ent lists, read from the file
// into words, as a view in file order.
TagView file_words(const fiffDirEntryRec &ent, unsigned char *words, size_t bytes) {
  // The size is the number of bytes read, not ent.size, so the decoder takes this tail for the
  // whole data. The record only borrows words.
  const fiffTagRec tag = {ent.kind, ent.type, (fiff_int_t)bytes, 0, words};
  return TagView::file_order(&tag, ent.pos);
}

// A short read counts as failure, so a file that ends inside the trailer is reported and its
// partial words are not used.
int read_dims(FILE *in, unsigned char *to, size_t bytes) {
  if (std::fread(to, 1, bytes, in) != bytes) {
    err_set_error("fiff_get_matrix_dims_from_file: couldn't read matrix dimensions.");
    return -1;
  }
  return 0;
}

}  // namespace

// For a 2 x 3 dense tag the trailer words 3, 2, 2 become the array 2, 3, 2: the count moves to the
// front and the dimensions keep their order.
fiff_int_t *fiff_get_matrix_dims(fiffTag tag) {
  MatrixTrailer t;
  if (!fiff::tag_matrix_trailer(tag, &t)) return nullptr;
  return fiff::dims_array(t);
}

// The trailer's length depends on the count in its last word, so it is read in two steps: first
// the count alone, then the words before it. The type is checked before the first seek.
fiff_int_t *fiff_get_matrix_dims_from_file(FILE *in, fiffDirEntry ent) {
  if (fiff_type_fundamental(ent->type) != FIFFT_MATRIX) {
    err_set_error("fiff_get_matrix_dims_from_file: tag does not contain a matrix!");
    return nullptr;
  }
  // This also refuses zero and negative sizes, which the later conversion to size_t relies on.
  if (ent->size < 4) {
    err_set_error("fiff_get_matrix_dims_from_file: too small matrix data!");
    return nullptr;
  }
  // The trailer words land at the end of words, where the decoder finds
  // them; the count, read first, is the last.
  unsigned char words[4 * (fiff::kMaxMatrixDims + 2)];
  // The sum is made in 64 bits, since a position and a size near 2^31 would wrap in 32 and could
  // point back into the file.
  unsigned char *const end = words + sizeof(words);
  const long long data_end = (long long)ent->pos + fiff::kTagHeaderBytes + ent->size;
  // The read leaves the stream at data_end, and the relative seek further down counts from there.
  if (seek_dims(in, data_end - 4, SEEK_SET) != 0 || read_dims(in, end - 4, 4) != 0) return nullptr;

  MatrixTrailer t;
  switch (fiff::decode_matrix_trailer(file_words(*ent, end - 4, 4), ent->type, &t)) {
    case fiff::TrailerStatus::kBadDimCount:
      // Both byte orders are shown so that a swapped count is recognisable: a 2 stored the wrong
      // way round prints as 0x2000000, swapped = 0x2.
      err_printf_set_error(
          "fiff_get_matrix_dims_from_file: unreasonable # of dimensions (0x%x, swapped = 0x%x)!",
          (unsigned)t.ndim, __builtin_bswap32((uint32_t)t.ndim));
      return nullptr;
    case fiff::TrailerStatus::kUnknownCoding:
      err_set_error("fiff_get_matrix_dims_from_file_from_file: unknown matrix coding.");
      return nullptr;
    default:
      break;  // a valid count: four bytes cannot hold the dimensions too
  }
  const bool sparse = t.coding != FIFFT_MATRIX_DENSE;
  // A dense 2-D trailer takes 4 * (2 + 1) = 12 bytes; a sparse one has nz in front of its
  // dimensions and takes 16.
  const size_t bytes = 4 * ((size_t)t.ndim + (sparse ? 2 : 1));
  // Without this check the step back could reach into the tag's own header and take its words for
  // dimensions.
  if ((size_t)ent->size < bytes) {
    err_set_error(sparse ? "fiff_get_matrix_sparse_dims: too small matrix data!"
                         : "fiff_get_matrix_dims_from_file: too small matrix data!");
    return nullptr;
  }
  // The count already sits at the end of words, so 4 bytes fewer are read than were stepped over:
  // 8 of 12 for a dense 2-D matrix.
  if (seek_dims(in, -(long long)bytes, SEEK_CUR) != 0 ||
      read_dims(in, end - bytes, bytes - 4) != 0)
    return nullptr;
  // The count and the coding were checked above; the rest is numbers.
  [[maybe_unused]] const fiff::TrailerStatus status =
      fiff::decode_matrix_trailer(file_words(*ent, end - bytes, bytes), ent->type, &t);
  assert(status == fiff::TrailerStatus::kOk);
  return fiff::dims_array(t);
}

fiff_float_t **fiff_get_float_matrix(fiffTag tag) { return read_2d<fiff_float_t>(tag, kFloat); }

fiff_float_t ***fiff_get_float_matrix3(fiffTag tag) {
  return read_3d<fiff_float_t>(tag, kFloat3);
}

fiff_float_t **fiff_get_complex_matrix(fiffTag tag) {
  return read_2d<fiff_float_t>(tag, kComplex);
}

// T is the type of one number, not of an element; the base type in kComplex3 makes the rows twice
// as long.
fiff_float_t ***fiff_get_complex_matrix3(fiffTag tag) {
  return read_3d<fiff_float_t>(tag, kComplex3);
}

fiff_double_t **fiff_get_double_matrix(fiffTag tag) {
  return read_2d<fiff_double_t>(tag, kDouble);
}

fiff_double_t **fiff_get_double_complex_matrix(fiffTag tag) {
  return read_2d<fiff_double_t>(tag, kDoubleComplex);
}

fiff_int_t **fiff_get_int_matrix(fiffTag tag) { return read_2d<fiff_int_t>(tag, kInt); }
