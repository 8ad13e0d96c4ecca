/*
 * Checks the dense matrix readers and writers and the dimension functions against hand-written
 * file bytes, awkward bit patterns and exact error messages. Writers run into a BudgetStream,
 * which can be made to run out of room after a chosen number of bytes, and the bytes are then read
 * back into an OwnedTag. A successful reader takes the tag's block over, so the checks release it
 * through the first row pointer and then the pointer arrays. Refusals are checked from the other
 * side: the block, its contents and the stored message must be as expected. Since the error store
 * is shared, several tests clear it before the call they examine.
 */
#include "fiff/fiff_matrix.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_matrix_trailer.h"
#include "fiff/fiff_sparse.h"
#include "fiff/fiff_type_spec.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/fiff_test_stream.h"

namespace {

using fiff_test::read_at;
using fiff_test::stored_error;
using Bytes = std::vector<uint8_t>;
using fiff::OwnedTag;
using fiff_test::Be;
using fiff_test::BudgetStream;

constexpr int kKind = 3415;  // projection vectors: a kind that holds matrices
// A dense type has no coding bits, while the two sparse types below add theirs, which makes the
// dimension functions look for nz in front of the dimensions.
constexpr int32_t kFloat = FIFFT_MATRIX | FIFFT_FLOAT;
constexpr int32_t kFloatCcs = FIFFT_MATRIX | FIFFT_MATRIX_CCS | FIFFT_FLOAT;
constexpr int32_t kFloatRcs = FIFFT_MATRIX | FIFFT_MATRIX_RCS | FIFFT_FLOAT;

// The reason is taken from strerror, not written out, so the expected text follows the system's
// own wording for a full device.
std::string no_space(const char *tag) { return std::string(tag) + " : " + std::strerror(ENOSPC); }

// A tag in host order whose data is an exact-size heap block.
struct HostTag : OwnedTag {
  // The block comes from malloc because a successful reader hands it to the caller, who releases
  // it with free. An empty word list still gets one byte, so data is not null, and skips memcpy,
  // whose source might be null.
  HostTag(int32_t tag_type, const std::vector<int32_t> &words) {
    kind = kKind;
    type = tag_type;
    size = (int32_t)(4 * words.size());
    data = std::malloc(words.empty() ? 1 : 4 * words.size());
    if (!words.empty()) std::memcpy(data, words.data(), 4 * words.size());
  }
  // A snapshot by the tag's size, taken before and after a refusal to show that the reader changed
  // nothing in the block.
  Bytes bytes() const {
    auto *p = static_cast<const uint8_t *>(data);
    return Bytes(p, p + size);
  }
};

// ---- Writers and readers on hand-written bytes -------------------------------

struct Golden {
  // Shown when a case fails. The test names use the case's index instead, since these texts hold
  // spaces, which are not allowed there.
  const char *what;
  int32_t type;
  Bytes data;  // the tag's data as the file holds them
  // A plain function pointer, so the lambdas capture nothing: each builds its own matrix and
  // returns what the writer returned.
  int (*write)(FILE *);
  // Returns void because the ASSERT macros leave the enclosing function with a plain return.
  void (*check)(fiffTag);  // reads the tag back and checks it
};

// GoogleTest finds this overload by the parameter's type and prints the short text instead of a
// dump of the whole struct.
void PrintTo(const Golden &g, std::ostream *os) { *os << g.what; }

class GoldenMatrices : public testing::TestWithParam<Golden> {};

// Written after 20 bytes of filler: the writer returns the header's position.
TEST_P(GoldenMatrices, WriterBytesAndReaderValues) {
  // Writer and reader are tested apart: the output is compared with the hand-written bytes, and
  // the reader is then given those bytes, not the output. Two errors that cancel each other would
  // therefore still show.
  const Golden &g = GetParam();
  BudgetStream out;
  // The filler moves the tag away from position 0, so a writer that simply returned 0 for success
  // would fail.
  ASSERT_EQ(std::fwrite(Bytes(20, 0xee).data(), 1, 20, out.get()), 20u);
  EXPECT_EQ(g.write(out.get()), 20) << stored_error();
  // The complete file: 20 bytes of filler, the 16-byte header with the data size, then the data.
  const Bytes want = Be().bytes(Bytes(20, 0xee)).header(kKind, g.type, (int)g.data.size()).bytes(g.data).b;
  EXPECT_EQ(out.data(), want);

  OwnedTag tag;
  ASSERT_TRUE(read_at(want, 20, &tag)) << stored_error();
  g.check(&tag);
}

// The caller's rows, written and compared afterwards.
template <typename T, size_t N>
Bytes bytes_of(T (&rows)[N]) {
  // The parameter is a reference to the array, so sizeof covers all the rows: 24 bytes for
  // float[2][3]. With a pointer it would be the size of the pointer.
  auto *p = reinterpret_cast<const uint8_t *>(rows);
  return Bytes(p, p + sizeof(rows));
}

INSTANTIATE_TEST_SUITE_P(
    Family, GoldenMatrices,
    testing::Values(
        Golden{"2 x 3 float", kFloat, Be().f32({1.5f, -2, 3.25f, 0, 100, -0.5f}).i32({3, 2, 2}).b,
               [](FILE *out) {
                 float rows[2][3] = {{1.5f, -2, 3.25f}, {0, 100, -0.5f}};
                 // The writer swaps the bytes of each row where it stands, so the rows are
                 // compared with a copy made before the call.
                 const Bytes before = bytes_of(rows);
                 float *m[2] = {rows[0], rows[1]};
                 const int pos = fiff_write_float_matrix(out, kKind, m, 2, 3);
                 EXPECT_EQ(bytes_of(rows), before);
                 return pos;
               },
               [](fiffTag tag) {
                 void *block = tag->data;
                 float **m = fiff_get_float_matrix(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 EXPECT_EQ(tag->data, nullptr);
                 // The same address shows that the values were not copied; the next check shows
                 // that the rows lie 3 floats apart.
                 EXPECT_EQ(m[0], block);
                 EXPECT_EQ(m[1], m[0] + 3);
                 EXPECT_EQ(m[0][2], 3.25f);
                 EXPECT_EQ(m[1][2], -0.5f);
                 // The block has to go first, because its address is held in m.
                 std::free(m[0]);
                 std::free(m);
               }},
        Golden{"2 x 2 x 3 float", kFloat,
               Be().f32({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).i32({3, 2, 2, 3}).b,
               [](FILE *out) {
                 float rows[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
                 // The 3-D writer takes slices of row pointers: s0 lists the first two rows and s1
                 // the last two, which gives the file order 1 to 12.
                 float *s0[2] = {rows[0], rows[1]}, *s1[2] = {rows[2], rows[3]};
                 float **m[2] = {s0, s1};
                 return fiff_write_float_matrix3(out, kKind, m, 2, 2, 3);
               },
               [](fiffTag tag) {
                 void *block = tag->data;
                 float ***m = fiff_get_float_matrix3(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 EXPECT_EQ(tag->data, nullptr);
                 for (int j = 0; j < 2; j++)
                   for (int k = 0; k < 2; k++) {
                     // For j = 1 and k = 1 the pointer is (1 * 2 + 1) * 3 = 9 floats in, and the
                     // value there is 1 + 3 * 3 = 10.
                     EXPECT_EQ(m[j][k], static_cast<float *>(block) + (j * 2 + k) * 3);
                     EXPECT_EQ(m[j][k][0], (float)(1 + 3 * (2 * j + k)));
                   }
                 // A 3-D result is released in layers: the block once, through the first row of
                 // the first slice, then the row array of each slice, then the slice array.
                 std::free(m[0][0]);
                 std::free(m[0]);
                 std::free(m[1]);
                 std::free(m);
               }},
        Golden{"one complex row", FIFFT_MATRIX | FIFFT_COMPLEX_FLOAT,
               Be().f32({1, -2, 3, -4}).i32({2, 1, 2}).b,
               [](FILE *out) {
                 // Four floats make two complex elements, so the column count passed below is 2,
                 // and the trailer stores 2 as well.
                 float row[4] = {1, -2, 3, -4};
                 float *m[1] = {row};
                 return fiff_write_complex_matrix(out, kKind, m, 1, 2);
               },
               [](fiffTag tag) {
                 void *block = tag->data;
                 float **m = fiff_get_complex_matrix(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 EXPECT_EQ(m[0], block);
                 EXPECT_EQ(m[0][2], 3);  // real part of element (0, 1)
                 EXPECT_EQ(m[0][3], -4);
                 std::free(m[0]);
                 std::free(m);
               }},
        Golden{"2 x 1 x 2 complex", FIFFT_MATRIX | FIFFT_COMPLEX_FLOAT,
               Be().f32({1, 2, 3, 4, 5, 6, 7, 8}).i32({2, 1, 2, 3}).b,
               [](FILE *out) {
                 // Each row is one slice here: two slices of one row with two complex elements,
                 // which is 4 floats per row.
                 float rows[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
                 float *s0[1] = {rows[0]}, *s1[1] = {rows[1]};
                 float **m[2] = {s0, s1};
                 return fiff_write_complex_matrix3(out, kKind, m, 2, 1, 2);
               },
               [](fiffTag tag) {
                 void *block = tag->data;
                 float ***m = fiff_get_complex_matrix3(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 EXPECT_EQ(m[0][0], block);
                 // Slice 1 starts behind the two complex pairs of slice 0.
                 EXPECT_EQ(m[1][0], static_cast<float *>(block) + 4);
                 // The imaginary part of the first element of slice 1, the sixth float of the
                 // block.
                 EXPECT_EQ(m[1][0][1], 6);
                 std::free(m[0][0]);
                 std::free(m[0]);
                 std::free(m[1]);
                 std::free(m);
               }},
        Golden{"1 x 2 double", FIFFT_MATRIX | FIFFT_DOUBLE, Be().f64({0.1, -1e300}).i32({2, 1, 2}).b,
               [](FILE *out) {
                 double row[2] = {0.1, -1e300};
                 double *m[1] = {row};
                 return fiff_write_double_matrix(out, kKind, m, 1, 2);
               },
               [](fiffTag tag) {
                 double **m = fiff_get_double_matrix(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 // Equality is exact on purpose: reading back only reorders bytes, so even 0.1,
                 // which has no exact binary form, must compare equal.
                 EXPECT_EQ(m[0][0], 0.1);
                 EXPECT_EQ(m[0][1], -1e300);
                 std::free(m[0]);
                 std::free(m);
               }},
        Golden{"1 x 1 double complex", FIFFT_MATRIX | FIFFT_DOUBLE_COMPLEX,
               Be().f64({1.25, -2.5}).i32({1, 1, 2}).b,
               [](FILE *out) {
                 // The smallest complex matrix, one element, is still a pair of values.
                 double row[2] = {1.25, -2.5};
                 double *m[1] = {row};
                 return fiff_write_double_complex_matrix(out, kKind, m, 1, 1);
               },
               [](fiffTag tag) {
                 double **m = fiff_get_double_complex_matrix(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 EXPECT_EQ(m[0][0], 1.25);
                 EXPECT_EQ(m[0][1], -2.5);
                 std::free(m[0]);
                 std::free(m);
               }},
        Golden{"3 x 2 int", FIFFT_MATRIX | FIFFT_INT,
               Be().i32({1, -2, 3, INT_MIN, INT_MAX, 0}).i32({2, 3, 2}).b,
               [](FILE *out) {
                 // The extreme integers must survive the swap and the swap back, since these are
                 // bit patterns and not numbers to be computed with.
                 int32_t rows[3][2] = {{1, -2}, {3, INT_MIN}, {INT_MAX, 0}};
                 const Bytes before = bytes_of(rows);
                 int32_t *m[3] = {rows[0], rows[1], rows[2]};
                 const int pos = fiff_write_int_matrix(out, kKind, m, 3, 2);
                 EXPECT_EQ(bytes_of(rows), before);
                 return pos;
               },
               [](fiffTag tag) {
                 int32_t **m = fiff_get_int_matrix(tag);
                 ASSERT_NE(m, nullptr) << stored_error();
                 // Row 1, column 1 is value 1 * 2 + 1 = 3 of the block counted from 0, and row 2,
                 // column 0 is value 4.
                 EXPECT_EQ(m[1][1], INT_MIN);
                 EXPECT_EQ(m[2][0], INT_MAX);
                 std::free(m[0]);
                 std::free(m);
               }},
        Golden{"0 x 3 float: the trailer alone", kFloat, Be().i32({3, 0, 2}).b,
               [](FILE *out) { return fiff_write_float_matrix(out, kKind, nullptr, 0, 3); },
               [](fiffTag tag) {
                 void *block = tag->data;
                 float **m = fiff_get_float_matrix(tag);
                 // Without rows there is nothing to write, so the writer was given a null pointer;
                 // the reader must nevertheless return one row pointer, or the block would be
                 // lost.
                 ASSERT_NE(m, nullptr) << stored_error();
                 EXPECT_EQ(m[0], block);  // so that the block is released as always
                 std::free(m[0]);
                 std::free(m);
               }}),
    [](const testing::TestParamInfo<Golden> &info) { return std::to_string(info.index); });

// ---- Every writer with its reader ---------------------------------------------

// Rows of a matrix, each in a block of its own, filled with bit patterns that
// include NaNs with payloads, signed zeros and denormals.
template <typename T>
struct Rows {
  // Separate vectors keep the rows apart in memory, so a writer that treated the matrix as one
  // contiguous block would write wrong bytes.
  std::vector<std::vector<T>> rows;
  // These point into rows, so a copied object would still refer to the rows of the original. The
  // cases below share each object and do not copy it.
  std::vector<T *> ptrs;
  std::vector<T **> slice_ptrs;
  Rows(int n, size_t len) : rows((size_t)n, std::vector<T>(len)) {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    // As 32-bit floats these are two NaNs with payloads, one of each sign, then negative zero and
    // the smallest denormal. Arithmetic or a value conversion could change them, while a pure byte
    // swap cannot.
    const U specials[] = {(U)0x7fc00001, (U)0xff800001, (U)1 << (8 * sizeof(T) - 1), 1};
    U seed = 0;
    for (auto &r : rows) {
      for (T &v : r) {
        // The multiplier is odd, so different seeds give different products modulo the word size.
        // Values that ended up in the wrong place would therefore be noticed.
        const U bits = seed < 4 ? specials[seed] : (U)(seed * (U)0x9e3779b97f4a7c15ull);
        // bit_cast keeps the pattern exactly; a normal conversion would turn the integer into the
        // nearest floating-point value.
        v = std::bit_cast<T>(bits);
        seed++;
      }
      // The address stays good because no row is resized after its construction.
      ptrs.push_back(r.data());
    }
  }
  T **p() { return ptrs.data(); }
  // Groups the row pointers without copying them: for 2 slices of 3 rows the slices start at row
  // pointers 0 and 3. The result lasts until the next call, which rebuilds the list.
  T ***slices(int nslices, int per_slice) {
    slice_ptrs.clear();
    for (int j = 0; j < nslices; j++) slice_ptrs.push_back(ptrs.data() + j * per_slice);
    return slice_ptrs.data();
  }
  // Comparing bytes and not values is necessary with this content: a NaN is unequal to itself, and
  // negative zero equals positive zero.
  Bytes bytes() const {
    Bytes b;
    for (const auto &r : rows) {
      auto *p = reinterpret_cast<const uint8_t *>(r.data());
      b.insert(b.end(), p, p + r.size() * sizeof(T));
    }
    return b;
  }
};

// The rows of a 2-D result as bytes, the result released; empty for null.
template <typename T>
Bytes take_2d(T **m, int rows, size_t len) {
  // An empty result cannot equal the caller's elements, which are never empty in these tests, so a
  // refused read shows up as a mismatch.
  if (m == nullptr) return {};
  Bytes b;
  for (int k = 0; k < rows; k++) {
    auto *p = reinterpret_cast<const uint8_t *>(m[k]);
    // len counts values, not elements, so the complex readers pass 8 for 4 columns.
    b.insert(b.end(), p, p + len * sizeof(T));
  }
  // Only after the copying, because all the rows lie in this one block.
  std::free(m[0]);
  std::free(m);
  return b;
}

template <typename T>
Bytes take_3d(T ***m, int slices, int rows, size_t len) {
  if (m == nullptr) return {};
  Bytes b;
  for (int j = 0; j < slices; j++)
    for (int k = 0; k < rows; k++) {
      auto *p = reinterpret_cast<const uint8_t *>(m[j][k]);
      // The bytes are joined slice by slice and row by row, the order in which Rows::bytes gives
      // the caller's side.
      b.insert(b.end(), p, p + len * sizeof(T));
    }
  // The block is reached through m[0][0], so it must be released before the row array m[0] that
  // holds its address.
  std::free(m[0][0]);
  for (int j = 0; j < slices; j++) std::free(m[j]);
  std::free(m);
  return b;
}

// One writer with a matrix of 3 rows of 4 elements (2 x 3 x 4 for the 3-D
// ones) and its reader.
struct WriterCase {
  const char *what;
  // Used to place the failures: the 16-byte header plus a number of whole rows gives the byte
  // where a write should stop.
  size_t row_bytes;
  int rows;  // rows written in all
  // A std::function and not a function pointer, because the lambdas capture the matrix they write.
  std::function<int(FILE *)> write;
  std::function<Bytes()> caller;          // the caller's elements, row after row
  std::function<Bytes(fiffTag)> read;     // the reader's elements; empty on failure
};

std::vector<WriterCase> writer_cases() {
  // Each matrix is held by shared_ptr, so the lambdas keep it alive after this function returns,
  // and write and caller look at the same rows.
  auto f = std::make_shared<Rows<float>>(3, 4);
  auto f3 = std::make_shared<Rows<float>>(6, 4);
  // Eight floats per row are the four complex columns given to the writer, which is why row_bytes
  // is 32 and not 16. The double complex rows take 8 * 8 = 64 bytes in the same way.
  auto c = std::make_shared<Rows<float>>(3, 8);
  auto c3 = std::make_shared<Rows<float>>(6, 8);
  auto d = std::make_shared<Rows<double>>(3, 4);
  auto dc = std::make_shared<Rows<double>>(3, 8);
  auto i = std::make_shared<Rows<int32_t>>(3, 4);
  return {
      {"float", 16, 3, [f](FILE *o) { return fiff_write_float_matrix(o, kKind, f->p(), 3, 4); },
       [f] { return f->bytes(); },
       [](fiffTag t) { return take_2d(fiff_get_float_matrix(t), 3, 4); }},
      {"float3", 16, 6,
       [f3](FILE *o) { return fiff_write_float_matrix3(o, kKind, f3->slices(2, 3), 2, 3, 4); },
       [f3] { return f3->bytes(); },
       [](fiffTag t) { return take_3d(fiff_get_float_matrix3(t), 2, 3, 4); }},
      {"complex", 32, 3, [c](FILE *o) { return fiff_write_complex_matrix(o, kKind, c->p(), 3, 4); },
       [c] { return c->bytes(); },
       [](fiffTag t) { return take_2d(fiff_get_complex_matrix(t), 3, 8); }},
      {"complex3", 32, 6,
       [c3](FILE *o) { return fiff_write_complex_matrix3(o, kKind, c3->slices(2, 3), 2, 3, 4); },
       [c3] { return c3->bytes(); },
       [](fiffTag t) { return take_3d(fiff_get_complex_matrix3(t), 2, 3, 8); }},
      {"double", 32, 3, [d](FILE *o) { return fiff_write_double_matrix(o, kKind, d->p(), 3, 4); },
       [d] { return d->bytes(); },
       [](fiffTag t) { return take_2d(fiff_get_double_matrix(t), 3, 4); }},
      {"double complex", 64, 3,
       [dc](FILE *o) { return fiff_write_double_complex_matrix(o, kKind, dc->p(), 3, 4); },
       [dc] { return dc->bytes(); },
       [](fiffTag t) { return take_2d(fiff_get_double_complex_matrix(t), 3, 8); }},
      {"int", 16, 3, [i](FILE *o) { return fiff_write_int_matrix(o, kKind, i->p(), 3, 4); },
       [i] { return i->bytes(); },
       [](fiffTag t) { return take_2d(fiff_get_int_matrix(t), 3, 4); }},
  };
}

TEST(DenseMatrices, EveryWriterReadsBackBitExact) {
  for (const WriterCase &w : writer_cases()) {
    SCOPED_TRACE(w.what);
    // Both the caller's rows after the write and the values read back are compared with this copy.
    // The first shows that the rows were turned back, the second that nothing was lost on the way.
    const Bytes before = w.caller();
    BudgetStream out;
    // The stream is empty, so the header's position is 0; a failure would give -1.
    ASSERT_EQ(w.write(out.get()), 0) << stored_error();
    EXPECT_EQ(w.caller(), before);
    OwnedTag tag;
    ASSERT_TRUE(read_at(out.data(), 0, &tag)) << stored_error();
    EXPECT_EQ(w.read(&tag), before) << stored_error();
  }
}

TEST(DenseMatrices, FailedWritesLeaveTheCallersRowsInHostOrder) {
  for (const WriterCase &w : writer_cases()) {
    SCOPED_TRACE(w.what);
    const Bytes before = w.caller();
    BudgetStream whole;
    // An unlimited run first gives the complete tag, whose beginning is the expected output of
    // each limited run.
    ASSERT_EQ(w.write(whole.get()), 0);
    // The header and all the rows without the trailer: 16 + 3 * 16 = 64 bytes for the float
    // matrix.
    const size_t all_rows = 16 + (size_t)w.rows * w.row_bytes;
    struct Failure {
      const char *at;
      // The number of bytes the stream takes before it reports a full device.
      size_t budget;
      std::string message;
    };
    // The three budgets stop the writer at different stages: after one whole row, after the last
    // row but before the trailer, and one byte short of the 16-byte header. The header goes
    // through another function, so its message starts differently.
    for (const Failure &f : {Failure{"second row", 16 + w.row_bytes, no_space("fwrite")},
                             Failure{"trailer", all_rows, no_space("fwrite")},
                             Failure{"header", 15, no_space("fiff_write_tag")}}) {
      SCOPED_TRACE(f.at);
      BudgetStream out(f.budget);
      EXPECT_EQ(w.write(out.get()), -1);
      EXPECT_EQ(stored_error(), f.message);
      // The important check: a row whose write failed has already been turned to file order and
      // must be turned back on this way out too.
      EXPECT_EQ(w.caller(), before);
      // What was written before the failure stays; nothing after it.
      const size_t kept = f.budget < 16 ? 0 : f.budget;
      // With the float matrix the second-row case keeps 16 + 16 = 32 bytes, the header and the
      // first row. A header that does not fit is expected to leave nothing.
      EXPECT_EQ(out.data(), Bytes(whole.data().begin(), whole.data().begin() + (long)kept));
    }
  }
}

TEST(DenseMatrices, MatricesThatDoNotFitATagAreRefusedBeforeWriting) {
  // Real rows are supplied only for the cases with a negative dimension; the others pass null, so
  // a writer that touched a row before checking the size would crash.
  float row[1] = {0};
  float *rows[1] = {row};
  float **slices[1] = {rows};
  struct Case {
    // The products are chosen to mislead narrow arithmetic: 65536 x 32768 ints are 2^33 bytes,
    // which wraps to 0 in 32 bits. INT_MAX x INT_MAX elements of 16 bytes go beyond 64 bits as
    // well.
    std::function<int(FILE *)> write;
    const char *message;
  } cases[] = {
      {[&](FILE *o) { return fiff_write_float_matrix(o, kKind, rows, -1, 1); },
       "fiff_write_float_matrix: invalid matrix size -1 x 1"},
      {[&](FILE *o) { return fiff_write_int_matrix(o, kKind, nullptr, 1 << 16, 1 << 15); },
       "fiff_write_int_matrix: invalid matrix size 65536 x 32768"},
      {[&](FILE *o) { return fiff_write_double_complex_matrix(o, kKind, nullptr, INT_MAX, INT_MAX); },
       "fiff_write_double_complex_matrix: invalid matrix size 2147483647 x 2147483647"},
      {[&](FILE *o) { return fiff_write_float_matrix3(o, kKind, nullptr, 1 << 20, 1 << 10, 1 << 10); },
       "fiff_write_float_matrix3: invalid matrix size 1048576 x 1024 x 1024"},
      {[&](FILE *o) { return fiff_write_complex_matrix3(o, kKind, slices, 1, 1, -2); },
       "fiff_write_complex_matrix3: invalid matrix size 1 x 1 x -2"},
  };
  for (const Case &c : cases) {
    BudgetStream out;
    EXPECT_EQ(c.write(out.get()), -1);
    EXPECT_EQ(stored_error(), c.message);
    // No byte may have been written, not even the header, since the refusal comes before the first
    // write.
    EXPECT_TRUE(out.data().empty());
  }
}

TEST(DenseMatrices, EmptyRowsAreWrittenAsNothing) {
  // Rows without columns: the header and the trailer, and no failed write.
  float *rows[2] = {nullptr, nullptr};
  BudgetStream out;
  // The row pointers are null, which is allowed because a row of 0 columns has nothing to read.
  EXPECT_EQ(fiff_write_float_matrix(out.get(), kKind, rows, 2, 0), 0) << stored_error();
  // The data are the 12 bytes of the trailer: 0 columns, 2 rows and the count 2.
  EXPECT_EQ(out.data(), Be().header(kKind, kFloat, 12).i32({0, 2, 2}).b);
}

// ---- Dimensions --------------------------------------------------------------

struct DimsCase {
  const char *what;
  // The full tag type, as the coding bits in it decide whether nz is expected.
  int32_t type;
  // The whole data of the tag, of which the functions interpret only the end; whatever stands in
  // front may be arbitrary.
  std::vector<int32_t> words;  // host order
  std::vector<int32_t> dims;   // expected array; empty for a refusal
  const char *message;
};

void PrintTo(const DimsCase &c, std::ostream *os) { *os << c.what; }

class Dims : public testing::TestWithParam<DimsCase> {};

TEST_P(Dims, InMemory) {
  const DimsCase &c = GetParam();
  // Both functions go through the same table, so for dense and sparse tags alike they must agree
  // in the result and in the message.
  for (auto read : {fiff_get_matrix_dims, fiff_get_matrix_sparse_dims}) {
    OwnedTag tag;
    tag.type = c.type;
    tag.size = (int32_t)(4 * c.words.size());
    // The extra byte makes sure that the case without words still has a block, so it is refused
    // for its size and not for missing data.
    tag.data = std::malloc(4 * c.words.size() + 1);
    if (!c.words.empty()) std::memcpy(tag.data, c.words.data(), 4 * c.words.size());
    // Otherwise a message left by an earlier call could satisfy the comparison below.
    err_clear_error();
    fiff_int_t *dims = read(&tag);
    if (c.dims.empty()) {
      EXPECT_EQ(dims, nullptr);
      EXPECT_EQ(stored_error(), c.message);
      continue;
    }
    ASSERT_NE(dims, nullptr) << stored_error();
    // The array carries no length of its own beyond the count in its first entry, so the expected
    // length sets how much is compared.
    EXPECT_EQ(std::vector<int32_t>(dims, dims + c.dims.size()), c.dims);
    std::free(dims);
  }
}

constexpr const char *kUnreasonable = "fiff_get_matrix_dims: unreasonable # of dimensions!";
constexpr const char *kTooSmall = "fiff_get_matrix_dims: too small matrix data!";

// The words are read from the end. In the CCS case 0, 7, 3, 2, 2 the count is 2, the dimensions
// are 3 and 2, and the word before them, 7, is nz, which gives 2, 3, 2, 7. The leading 0 belongs
// to the elements and is ignored. A count is accepted from 1 to 9, so the cases with 0, -1 and 10
// lie just outside.
INSTANTIATE_TEST_SUITE_P(
    Trailers, Dims,
    testing::Values(
        DimsCase{"2 x 3: cols, rows", kFloat, {0, 0, 0, 0, 0, 0, 3, 2, 2}, {2, 3, 2}, ""},
        DimsCase{"one dimension", kFloat, {7, 1}, {1, 7}, ""},
        DimsCase{"nine dimensions", kFloat, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, {9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
        DimsCase{"CCS: nz last", kFloatCcs, {0, 7, 3, 2, 2}, {2, 3, 2, 7}, ""},
        DimsCase{"RCS: nz last", kFloatRcs, {7, 3, 2, 2}, {2, 3, 2, 7}, ""},
        DimsCase{"no dimensions", kFloat, {0}, {}, kUnreasonable},
        DimsCase{"negative count", kFloat, {3, -1}, {}, kUnreasonable},
        DimsCase{"ten dimensions", kFloat, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10}, {}, kUnreasonable},
        DimsCase{"count in file order", kFloat, {3, 2, 0x02000000}, {}, kUnreasonable},
        DimsCase{"fewer words than the count says", kFloat, {3, 2}, {}, kTooSmall},
        DimsCase{"sparse without nz", kFloatCcs, {3, 2, 2}, {}, "fiff_get_matrix_sparse_dims: too small matrix data!"},
        DimsCase{"not a matrix", FIFFT_FLOAT, {3, 2, 2}, {}, "fiff_get_matrix_dims: tag does not contain a matrix!"},
        DimsCase{"unknown coding", FIFFT_MATRIX | 0x00300000 | FIFFT_FLOAT, {3, 2, 2}, {}, "fiff_get_matrix_dims: unknown matrix coding."},
        DimsCase{"no bytes", kFloat, {}, {}, kTooSmall}),
    [](const testing::TestParamInfo<DimsCase> &info) { return std::to_string(info.index); });

TEST(Dims, GoBySizeNotByTheBuffer) {
  // A tag of size 0 keeps the buffer of the tag read before it.
  OwnedTag tag;
  tag.type = kFloat;
  tag.size = 12;
  tag.data = std::malloc(12);
  // A complete and valid trailer, so only the size set below can be the reason for a refusal.
  const int32_t words[3] = {3, 2, 2};
  std::memcpy(tag.data, words, 12);
  // An empty tag, a negative size and a size one byte short of a single word must all be refused
  // without a look at the words that are still in the buffer.
  for (int32_t size : {0, -12, 3}) {
    tag.size = size;
    EXPECT_EQ(fiff_get_matrix_dims(&tag), nullptr) << size;
    EXPECT_EQ(stored_error(), kTooSmall);
  }
  // Once the block is taken away, the tag has no data at all, which is reported with a message of
  // its own and not as too small.
  void *block = tag.release_data();
  EXPECT_EQ(fiff_get_matrix_dims(&tag), nullptr);
  EXPECT_EQ(stored_error(), "fiff_get_matrix_dims: no data available!");
  std::free(block);
}

// A file of matrix tags (and one other) and directory entries pointing at
// them, some honestly and some not.
struct FileDimsCase {
  const char *what;
  // The fields are kind, type, size and position, in this order. The entry alone tells the
  // function where to look, so it can disagree with the header in the file.
  fiffDirEntryRec ent;
  std::vector<int32_t> dims;
  const char *message;
};

// The numbers on the right are the header positions used by the entries below. Each is the last
// one plus 16 bytes of header plus the data: 0 + 16 + 36 = 52, then 52 + 16 + 44 = 112.
Bytes dims_file() {
  return Be()
      .header(kKind, kFloat, 36).f32({1, 2, 3, 4, 5, 6}).i32({3, 2, 2})   // 0
      .header(kKind, kFloatCcs, 44).i32({0, 0, 0, 0, 0, 1, 2, 2, 3, 2, 2})  // 52
      .header(kKind, FIFFT_INT, 4).i32({5})                               // 112
      .header(kKind, kFloat, 12).i32({3, 2}).u32(0x02000000)              // 132
      .header(kKind, kFloat, 8).i32({5, 2})                               // 160
      .header(kKind, kFloatCcs, 12).i32({3, 2, 2})                        // 184
      .b;  // 212 bytes
}

class FileDims : public testing::TestWithParam<FileDimsCase> {};

void PrintTo(const FileDimsCase &c, std::ostream *os) { *os << c.what; }

TEST_P(FileDims, FromTheTrailerInTheFile) {
  const FileDimsCase &c = GetParam();
  // The stream reads straight from this buffer, which therefore has to stay alive until fclose.
  Bytes file = dims_file();
  FILE *in = fmemopen(file.data(), file.size(), "rb");
  ASSERT_NE(in, nullptr);
  // An odd starting position that no successful read would leave behind, so an untouched stream
  // can be told from a moved one.
  ASSERT_EQ(std::fseek(in, 7, SEEK_SET), 0);
  fiffDirEntryRec ent = c.ent;
  err_clear_error();
  fiff_int_t *dims = fiff_get_matrix_dims_from_file(in, &ent);
  if (c.dims.empty()) {
    EXPECT_EQ(dims, nullptr);
    EXPECT_EQ(stored_error(), c.message);
    // The position is checked after a refusal only for entries that are not matrices; the others
    // are refused after a seek or a read may have moved the stream.
    if (fiff_type_fundamental(ent.type) != FIFFT_MATRIX) {
      EXPECT_EQ(std::ftell(in), 7);
    }
  } else {
    ASSERT_NE(dims, nullptr) << stored_error();
    EXPECT_EQ(std::vector<int32_t>(dims, dims + c.dims.size()), c.dims);
    // Left behind the words read: the count itself was read first.
    EXPECT_EQ(std::ftell(in), ent.pos + 16 + ent.size - 4);
    std::free(dims);
  }
  std::fclose(in);
}

constexpr const char *kCouldNotSeek =
    "fiff_get_matrix_dims_from_file: couldn't seek to matrix dimensions.";

// The last cases turn on the arithmetic of the position. An entry at 194 with 4 bytes puts the
// count at 194 + 16 = 210, but the file ends at 212, so the read comes up short. At -100 with 12
// bytes the count would be at -76, which is refused as a seek. The sparse entry of 12 bytes is too
// small because two dimensions, nz and the count need 16.
INSTANTIATE_TEST_SUITE_P(
    Entries, FileDims,
    testing::Values(
        FileDimsCase{"2 x 3 float", {kKind, kFloat, 36, 0}, {2, 3, 2}, ""},
        FileDimsCase{"CCS", {kKind, kFloatCcs, 44, 52}, {2, 3, 2, 2}, ""},
        FileDimsCase{"not a matrix", {kKind, FIFFT_INT, 4, 112}, {},
                     "fiff_get_matrix_dims_from_file: tag does not contain a matrix!"},
        FileDimsCase{"three bytes", {kKind, kFloat, 3, 0}, {},
                     "fiff_get_matrix_dims_from_file: too small matrix data!"},
        FileDimsCase{"count in the wrong byte order", {kKind, kFloat, 12, 132}, {},
                     "fiff_get_matrix_dims_from_file: unreasonable # of dimensions "
                     "(0x2000000, swapped = 0x2)!"},
        FileDimsCase{"unknown coding", {kKind, FIFFT_MATRIX | 0x00300000 | FIFFT_FLOAT, 36, 0}, {},
                     "fiff_get_matrix_dims_from_file_from_file: unknown matrix coding."},
        FileDimsCase{"dense, fewer words than the count says", {kKind, kFloat, 8, 160}, {},
                     "fiff_get_matrix_dims_from_file: too small matrix data!"},
        FileDimsCase{"sparse without nz", {kKind, kFloatCcs, 12, 184}, {},
                     "fiff_get_matrix_sparse_dims: too small matrix data!"},
        FileDimsCase{"data past the end", {kKind, kFloat, 4, 212 - 18}, {},
                     "fiff_get_matrix_dims_from_file: couldn't read matrix dimensions."},
        // A 32-bit sum would wrap to position 10, inside the file.
        FileDimsCase{"position and size 2^31 - 1", {kKind, kFloat, INT_MAX, INT_MAX}, {}, kCouldNotSeek},
        FileDimsCase{"negative position", {kKind, kFloat, 12, -100}, {}, kCouldNotSeek}),
    [](const testing::TestParamInfo<FileDimsCase> &info) { return std::to_string(info.index); });

// ---- Refusals of the dense readers ----------------------------------------------

// A reader, its result (if any) released; true when it accepted the tag.
struct ReaderCase {
  const char *what;
  std::function<bool(fiffTag)> read;
  // The element type, from which the test builds both the tag's type and the number of words per
  // element.
  int32_t base;
  // The number of dimensions the reader accepts; the test offers it the other of 2 and 3 to
  // provoke a refusal.
  int32_t ndim;
  const char *wrong_type;
  const char *wrong_dims;
  const char *wrong_size;
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.what; }

// A 3-D result would match this template too, with T itself a pointer, but the overload for T***
// is more specialised and is preferred.
template <typename T>
bool take(T **m) {
  if (m == nullptr) return false;
  std::free(m[0]);
  std::free(m);
  return true;
}
template <typename T>
bool take(T ***m) {  // one slice
  if (m == nullptr) return false;
  // Only the row array of slice 0 is released, which suffices because the tests pass results with
  // exactly one slice. With more, the other row arrays would leak.
  std::free(m[0][0]);
  std::free(m[0]);
  std::free(m);
  return true;
}

// Zero elements for the dimensions (each element words 4-byte words, and
// extra words more), then the trailer.
std::vector<int32_t> matrix_words(int32_t element_words, std::vector<int32_t> dims, int extra = 0) {
  // The product is made in 64 bits. With a double complex element of 4 words and the dimensions 1
  // and 1, the result is four zeros followed by 1, 1, 2.
  int64_t n = element_words;
  for (int32_t d : dims) n *= d;
  // An extra of -1 makes the data one word short, so there must be at least one element word to
  // take away.
  std::vector<int32_t> w((size_t)(n + extra), 0);
  w.insert(w.end(), dims.begin(), dims.end());
  w.push_back((int32_t)dims.size());
  return w;
}

// Expects the reader to refuse the tag with message and to leave it as it was.
void expect_refused(const std::function<bool(fiffTag)> &read, HostTag &tag,
                    const std::string &message) {
  // The address and the contents are recorded separately, since a reader could keep the block and
  // still alter it, for instance by swapping its bytes.
  void *block = tag.data;
  const Bytes before = tag.bytes();
  err_clear_error();
  EXPECT_FALSE(read(&tag));
  EXPECT_EQ(stored_error(), message);
  // A reader that gave up the tag's block too early would have left null here.
  EXPECT_EQ(tag.data, block);
  EXPECT_EQ(tag.bytes(), before);
}

class DenseReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(DenseReaders, RefuseWithTheirOwnWordsAndKeepTheTag) {
  const ReaderCase &r = GetParam();
  const int32_t type = FIFFT_MATRIX | r.base;
  // One word for a float or an int, two for a complex float or a double, four for a double
  // complex.
  const int32_t words = (int32_t)fiff::matrix_element_bytes(r.base) / 4;
  // With all dimensions 1 there is exactly one element, whatever the number of dimensions.
  const std::vector<int32_t> ones(r.ndim, 1);

  // The unchanged tag must be accepted first, which shows that each refusal below is caused by the
  // one thing altered.
  HostTag good(type, matrix_words(words, ones));
  EXPECT_TRUE(r.read(&good)) << stored_error();
  // After a success the tag no longer owns the block, which the reader's wrapper has released by
  // now.
  EXPECT_EQ(good.data, nullptr);

  // Another element type that differs from the reader's own; for the float reader it is int, which
  // has the same size, so only the type can give it away.
  const int32_t other_base = r.base == FIFFT_FLOAT ? FIFFT_INT : FIFFT_FLOAT;
  // A wrong element type, a sparse coding and a plain type without the matrix flag all get the
  // same message. For the wider element types the size would be wrong too, so this also fixes that
  // the type is checked first.
  for (int32_t t : {FIFFT_MATRIX | other_base, FIFFT_MATRIX | FIFFT_MATRIX_CCS | r.base, r.base}) {
    HostTag tag(t, matrix_words(words, ones));
    expect_refused(r.read, tag, r.wrong_type);
  }
  // Changing the number of dimensions while all of them are 1 leaves the element count at one, so
  // the size still fits and only the dimension count is wrong.
  HostTag dims(type, matrix_words(words, std::vector<int32_t>(r.ndim == 2 ? 3 : 2, 1)));
  expect_refused(r.read, dims, r.wrong_dims);
  // One word too many or too few: the size has to match exactly, and surplus data are refused just
  // like missing data.
  for (int extra : {1, -1}) {
    HostTag size(type, matrix_words(words, ones, extra));
    expect_refused(r.read, size, r.wrong_size);
  }
  // Without a block the refusal comes from the trailer functions, so the message is the same for
  // all the readers and names none of them.
  HostTag bare(type, {});
  bare.size = 0;
  std::free(bare.release_data());
  EXPECT_FALSE(r.read(&bare));
  EXPECT_EQ(stored_error(), "fiff_get_matrix_dims: no data available!");
}

INSTANTIATE_TEST_SUITE_P(
    Family, DenseReaders,
    testing::Values(
        ReaderCase{"float", [](fiffTag t) { return take(fiff_get_float_matrix(t)); }, FIFFT_FLOAT, 2,
                   "fiff_get_float_matrix: wrong data type!",
                   "fiff_get_float_matrix: wrong # of dimensions!",
                   "fiff_get_float_matrix: wrong data size!"},
        ReaderCase{"float3", [](fiffTag t) { return take(fiff_get_float_matrix3(t)); }, FIFFT_FLOAT, 3,
                   "fiff_get_float_matrix: wrong data type!",
                   "fiff_get_float_matrix3: wrong # of dimensions!",
                   "fiff_get_float_matrix: wrong data size!"},
        ReaderCase{"complex", [](fiffTag t) { return take(fiff_get_complex_matrix(t)); },
                   FIFFT_COMPLEX_FLOAT, 2, "fiff_get_complex_matrix: wrong data type!",
                   "fiff_get_complex_matrix: wrong # of dimensions!",
                   "fiff_get_complex_matrix: wrong data size!"},
        // The 3-D complex reader speaks with the words of the 3-D float one.
        ReaderCase{"complex3", [](fiffTag t) { return take(fiff_get_complex_matrix3(t)); },
                   FIFFT_COMPLEX_FLOAT, 3, "fiff_get_float_matrix: wrong data type!",
                   "fiff_get_float_matrix3: wrong # of dimensions!",
                   "fiff_get_float_matrix: wrong data size!"},
        ReaderCase{"double", [](fiffTag t) { return take(fiff_get_double_matrix(t)); }, FIFFT_DOUBLE, 2,
                   "fiff_get_double_matrix: wrong data type!",
                   "fiff_get_double_matrix: wrong # of dimensions!",
                   "fiff_get_double_matrix: wrong data size!"},
        ReaderCase{"double complex", [](fiffTag t) { return take(fiff_get_double_complex_matrix(t)); },
                   FIFFT_DOUBLE_COMPLEX, 2, "fiff_get_double_complex_matrix: wrong data type!",
                   "fiff_get_double_complex_matrix: wrong # of dimensions!",
                   "fiff_get_double_complex_matrix: wrong data size!"},
        ReaderCase{"int", [](fiffTag t) { return take(fiff_get_int_matrix(t)); }, FIFFT_INT, 2,
                   "fiff_get_int_matrix: wrong data type!",
                   "fiff_get_int_matrix: wrong # of dimensions!",
                   "fiff_get_int_matrix: wrong data size!"}),
    [](const testing::TestParamInfo<ReaderCase> &info) { return std::to_string(info.index); });

// Products that a 32- or 64-bit multiplication wraps onto the size, and
// negative dimensions whose products match it literally.
TEST(DenseReaders, SizesAreComparedExactly) {
  // In 32 bits 2^30 x 4 floats are 2^34 bytes, which wraps to 0 and would match a tag that holds
  // only its trailer. With 16-byte elements 2^30 x 2^30 gives 2^64, which wraps to 0 even in 64
  // bits. The product of -3 and -1 is 3, just the number of ints present, so negative dimensions
  // must be refused for themselves.
  struct Case {
    const char *what;
    std::function<bool(fiffTag)> read;
    int32_t type;
    std::vector<int32_t> words;
    const char *message;
  } cases[] = {
      {"2^30 x 4 floats in 12 bytes", [](fiffTag t) { return take(fiff_get_float_matrix(t)); },
       kFloat, {1 << 30, 4, 2}, "fiff_get_float_matrix: wrong data size!"},
      {"2^30 x 2^30 double complex in 12 bytes",
       [](fiffTag t) { return take(fiff_get_double_complex_matrix(t)); },
       FIFFT_MATRIX | FIFFT_DOUBLE_COMPLEX, {1 << 30, 1 << 30, 2},
       "fiff_get_double_complex_matrix: wrong data size!"},
      {"16 x 2^30 x 2^30 floats in 16 bytes",
       [](fiffTag t) { return take(fiff_get_float_matrix3(t)); }, kFloat,
       {1 << 30, 1 << 30, 16, 3}, "fiff_get_float_matrix: wrong data size!"},
      {"-3 x -1 ints over three ints", [](fiffTag t) { return take(fiff_get_int_matrix(t)); },
       FIFFT_MATRIX | FIFFT_INT, {0, 0, 0, -1, -3, 2}, "fiff_get_int_matrix: wrong data size!"},
      {"-1 x 0 floats in 12 bytes", [](fiffTag t) { return take(fiff_get_float_matrix(t)); },
       kFloat, {0, -1, 2}, "fiff_get_float_matrix: wrong data size!"},
      // Rows without elements are not bounded by the data: their pointers are.
      {"2^20 + 1 rows of no columns", [](fiffTag t) { return take(fiff_get_float_matrix(t)); },
       kFloat, {0, (1 << 20) + 1, 2}, "fiff_get_float_matrix: wrong data size!"},
      {"2^30 slices of no rows", [](fiffTag t) { return take(fiff_get_float_matrix3(t)); },
       kFloat, {5, 0, 1 << 30, 3}, "fiff_get_float_matrix: wrong data size!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostTag tag(c.type, c.words);
    // The helper also compares the block, so a refusal after the pointers had been set up would
    // have to leave the tag intact as well.
    expect_refused(c.read, tag, c.message);
  }
}

TEST(DenseReaders, RowsWithoutElementsAllPointAtTheBlock) {
  // No columns, 5 rows and the count 2: the block holds nothing but its 12-byte trailer.
  HostTag tag(kFloat, {0, 5, 2});
  void *block = tag.data;
  float **m = fiff_get_float_matrix(&tag);
  ASSERT_NE(m, nullptr) << stored_error();
  // With no elements there is nowhere else to point, and any step between the rows would suggest
  // values that do not exist.
  for (int k = 0; k < 5; k++) EXPECT_EQ(m[k], block);
  // Although five pointers hold the same address, the block is released once, through m[0].
  take(m);

  // The words mean 4 columns, 0 rows and 0 slices, so both levels of pointers would be empty
  // without the minimum of one.
  HostTag none(kFloat, {4, 0, 0, 3});  // no slices, no rows
  block = none.data;
  float ***m3 = fiff_get_float_matrix3(&none);
  ASSERT_NE(m3, nullptr) << stored_error();
  // One slice with one row pointer is made all the same, which gives the caller the usual path to
  // the block.
  EXPECT_EQ(m3[0][0], block);
  take(m3);
}

}  // namespace
