/*
 * Checks the sparse matrix operations by running them on small matrices and comparing the results
 * with hand-worked arrays, dense tables and messages. Most tests start from one 2 x 3 matrix,
 * build it from a dense table in row or column coding, apply one operation, then look at the
 * result either as its three raw arrays or converted back to a dense table. Owning wrappers
 * release matrices, tables and print streams when a test ends, including when an assertion leaves
 * it early. Refusals are read from the error store, which keeps its text between calls, so some
 * tests clear it before a call whose message might already be there. Several tests overwrite the
 * coding of a finished matrix to reach the branches for unknown codings.
 */
#include "qav/qav_sparse_matop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "err/errors.h"
#include "qav/qav_allocs.h"
#include "tests/support/fiff_test_file.h"

namespace {

using fiff_test::stored_error;
using Rows = std::vector<std::vector<float>>;
using Sparse = std::unique_ptr<qavSparseMatrixRec, decltype(&qav_free_sparse)>;

constexpr int kRcs = FIFFT_MATRIX_RCS;
constexpr int kCcs = FIFFT_MATRIX_CCS;

// Takes over a matrix the caller must release. A null result may be wrapped too: unique_ptr does
// not call its deleter on null, and the wrapper then tests as false, which is how refusals are
// checked.
Sparse own(qavSparseMatrix m) { return Sparse(m, qav_free_sparse); }

// A row table holding rows, released on scope exit.
struct Dense {
  float **m;
  // The width comes from the first row alone, so the rows must be equally long: a longer one would
  // be written past the end of its table row.
  explicit Dense(const Rows &rows)
      : m(qav_cmatrix((int)rows.size(), rows.empty() ? 0 : (int)rows[0].size())) {
    for (size_t i = 0; i < rows.size(); i++)
      for (size_t j = 0; j < rows[i].size(); j++) m[i][j] = rows[i][j];
  }
  ~Dense() { qav_free_cmatrix(m); }
  // A copy would hold the same table pointer, and both destructors would release it.
  Dense(const Dense &) = delete;
  Dense &operator=(const Dense &) = delete;
};

// Needs at least one row, since rows[0] gives the width. The dense table is released on return;
// the matrix holds its own block and outlives it. The default threshold 0 keeps the nonzero
// values.
Sparse sparse_of(const Rows &rows, int coding, float small = 0) {
  Dense d(rows);
  return own(qav_convert_to_sparse(d.m, (int)rows.size(), (int)rows[0].size(), coding, small));
}

// Passing null is allowed: the conversion then returns null and the function leaves with an empty
// table before mat is read. A failed construction therefore shows up as a mismatch with the
// expected table instead of a crash.
Rows dense_of(qavSparseMatrix mat) {
  float **d = qav_convert_to_dense(mat);
  if (d == nullptr) return {};
  Rows rows(mat->m, std::vector<float>(mat->n));
  for (int i = 0; i < mat->m; i++)
    for (int j = 0; j < mat->n; j++) rows[i][j] = d[i][j];
  qav_free_cmatrix(d);
  return rows;
}

// The three arrays of a matrix, as stored.
struct Arrays {
  std::vector<float> data;
  std::vector<int> inds, ptrs;
  // Compares member by member with the == of float, so 0 and -0 count as equal, while a NaN would
  // make two identical copies differ.
  bool operator==(const Arrays &) const = default;
};

Arrays arrays_of(qavSparseMatrix mat) {
  // There is one pointer more than there are rows (RCS) or columns (CCS), the last being the end
  // of the data. For the 2 x 3 example this means 3 pointers by rows and 4 by columns. Any coding
  // other than CCS is read as rows.
  const int npointers = (mat->coding == kCcs ? mat->n : mat->m) + 1;
  return {std::vector<float>(mat->data, mat->data + mat->nz),
          std::vector<int>(mat->inds, mat->inds + mat->nz),
          std::vector<int>(mat->ptrs, mat->ptrs + npointers)};
}

// GoogleTest finds this function by its name and argument type and uses it to show both sides of a
// failed comparison, instead of dumping raw bytes.
void PrintTo(const Arrays &a, std::ostream *os) {
  *os << "data";
  for (float v : a.data) *os << ' ' << v;
  *os << " inds";
  for (int v : a.inds) *os << ' ' << v;
  *os << " ptrs";
  for (int v : a.ptrs) *os << ' ' << v;
}

// The 2 x 3 matrix of the examples below.
const Rows kExample = {{0, 5, 0}, {1, 0, -2}};

// A memory stream; its text is read after the stream is closed.
class Captured {
 public:
  Captured() : out_(open_memstream(&buf_, &size_)) {}
  // The stream must be closed before the buffer is freed, because closing flushes into that buffer
  // and may still move it. After text() the stream pointer is null, so it is not closed a second
  // time.
  ~Captured() {
    if (out_ != nullptr) std::fclose(out_);
    std::free(buf_);
  }
  FILE *out() const { return out_; }
  // Call it once at most, and write nothing to out() afterwards: it closes the stream, since buf_
  // and size_ are only certain to be current after a flush or close. A second call would close a
  // null stream.
  std::string text() {
    std::fclose(out_);
    out_ = nullptr;
    return std::string(buf_ != nullptr ? buf_ : "", size_);
  }

 private:
  // buf_ and size_ must stay declared before out_. Members are initialised in this order, and
  // open_memstream receives the addresses of both; initialised later, they would wipe what it had
  // stored there.
  char *buf_ = nullptr;
  size_t size_ = 0;
  FILE *out_;
};

// ---- Conversion ------------------------------------------------------------

TEST(ConvertToSparse, ExampleInBothCodingsInOneBlock) {
  Sparse rcs = sparse_of(kExample, kRcs);
  ASSERT_TRUE(rcs) << stored_error();
  EXPECT_EQ(rcs->coding, kRcs);
  EXPECT_EQ(rcs->m, 2);
  EXPECT_EQ(rcs->n, 3);
  EXPECT_EQ(rcs->nz, 3);
  // Row 0 holds the single element 5 at column 1 and row 1 holds 1 and -2 at columns 0 and 2, so
  // the row starts are 0 and 1 and the end is 3.
  EXPECT_EQ(arrays_of(rcs.get()), (Arrays{{5, 1, -2}, {1, 0, 2}, {0, 1, 3}}));
  Sparse ccs = sparse_of(kExample, kCcs);
  ASSERT_TRUE(ccs) << stored_error();
  EXPECT_EQ(ccs->coding, kCcs);
  // By columns the same values come in the order 1, 5, -2, the indices are now rows, and each of
  // the three columns holds one element.
  EXPECT_EQ(arrays_of(ccs.get()), (Arrays{{1, 5, -2}, {1, 0, 1}, {0, 1, 2, 3}}));
  for (qavSparseMatrix m : {rcs.get(), ccs.get()}) {
    // The index array must begin exactly where the nz floats end, and the pointers where the
    // indices end. The casts are there because the two addresses have different pointer types.
    EXPECT_EQ(static_cast<void *>(m->inds), static_cast<void *>(m->data + m->nz));
    EXPECT_EQ(m->ptrs, m->inds + m->nz);
  }
}

// The comparison is strictly greater, on magnitudes. With -0.3 the limit is 0.3 * 5 = 1.5, which
// drops 1 but keeps -2; with 2 the element -2 equals the limit and goes. A NaN fails the
// comparison, and it must not become the largest magnitude either: in the -0.4 case the limit has
// to be 0.4 * 2 = 0.8 for both 2 and 1 to stay.
TEST(ConvertToSparse, ThresholdsKeepOnlyGreaterMagnitudes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char *name;
    Rows rows;
    int coding;
    float small;
    std::vector<float> kept;  // empty: refused with the message
    std::string message;
  } cases[] = {
      {"relative: 0.3 of 5", kExample, kRcs, -0.3f, {5, -2}, ""},
      {"absolute 2", kExample, kRcs, 2, {5}, ""},
      {"absolute 5: equal is dropped", kExample, kRcs, 5, {}, "No nonzero elements found."},
      {"equal to the threshold is dropped", kExample, kRcs, 1, {5, -2}, ""},
      {"NaN is never kept", {{nan, 2}, {0, nan}}, kRcs, 0, {2}, ""},
      {"NaN does not set the relative scale", {{nan, 2}, {1, 0}}, kRcs, -0.4f, {2, 1}, ""},
      {"all zero, relative", {{0, 0}}, kRcs, -0.5f, {}, "No nonzero elements found."},
      {"the count before the coding", {{0, 0}}, 7, 0, {}, "No nonzero elements found."},
      {"unknown coding", kExample, 7, 0, {}, "Unknown sparse matrix storage type: 7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same message, so one left by an earlier case could otherwise pass
    // for the message of this one.
    err_clear_error();
    Sparse m = sparse_of(c.rows, c.coding, c.small);
    if (c.kept.empty()) {
      EXPECT_FALSE(m);
      EXPECT_EQ(stored_error(), c.message);
      continue;
    }
    ASSERT_TRUE(m) << stored_error();
    EXPECT_EQ(arrays_of(m.get()).data, c.kept);
  }
}

// An empty row has equal start and end pointers, so it needs no special value. Here row 1 spans 0
// to 1 and row 3 spans 1 to 2; leading, middle and trailing empty rows repeat the neighbouring
// number, giving 7 pointers for 6 rows.
TEST(ConvertToSparse, EmptyRowsPointAtTheNextStart) {
  const Rows rows = {{0, 0}, {0, 3}, {0, 0}, {4, 0}, {0, 0}, {0, 0}};
  Sparse rcs = sparse_of(rows, kRcs);
  ASSERT_TRUE(rcs);
  EXPECT_EQ(arrays_of(rcs.get()), (Arrays{{3, 4}, {1, 0}, {0, 0, 1, 1, 2, 2, 2}}));
  EXPECT_EQ(dense_of(rcs.get()), rows);
  // Three empty columns come before the only element, so their pointers stay 0 and only the final
  // end pointer becomes 1.
  Sparse ccs = sparse_of({{0, 0, 0, 1}}, kCcs);
  ASSERT_TRUE(ccs);
  EXPECT_EQ(arrays_of(ccs.get()).ptrs, (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST(ConvertToDense, BothCodingsUnknownCodingAndNull) {
  // The temporary matrix lives until the end of the whole expression, so the raw pointer stays
  // valid while dense_of copies the values out.
  for (int coding : {kRcs, kCcs}) EXPECT_EQ(dense_of(sparse_of(kExample, coding).get()), kExample);
  // The later of two elements at one place wins.
  int nnz[1] = {2}, cols[2] = {1, 1};
  float vals[2] = {3, 4};
  int *colp[1] = {cols};
  float *valp[1] = {vals};
  Sparse twice = own(qav_create_sparse_rcs(1, 2, nnz, colp, valp));
  EXPECT_EQ(dense_of(twice.get()), (Rows{{0, 4}}));
  twice->coding = 3;
  EXPECT_EQ(qav_convert_to_dense(twice.get()), nullptr);
  EXPECT_EQ(stored_error(), "Unknown sparse matrix storage type: 3");
  EXPECT_EQ(qav_convert_to_dense(nullptr), nullptr);
}

// ---- Constructors and copies ------------------------------------------------

TEST(CreateSparse, ListsInTheirOrder) {
  // The same three lists serve as column indices in the row cases and as row indices in the column
  // cases. Index 2 at the head of the first list is out of range for a width of 2, where 0 and 1
  // are allowed.
  int r0[] = {2, 0}, r1[] = {1, 0}, r2[] = {1};
  float v0[] = {1, 2}, v1[] = {7, 8}, v2[] = {3};
  int *inds[] = {r0, r1, r2};
  float *vals[] = {v0, v1, v2};
  const struct {
    const char *name;
    int coding, nrow, ncol;
    std::vector<int> nnz;
    bool with_vals;
    Arrays expected;
    std::string message;
  } cases[] = {
      // A negative count adds nothing, to the elements or to nz.
      {"negative count", kRcs, 2, 3, {2, -1}, true, {{1, 2}, {2, 0}, {0, 2, 2}}, ""},
      {"empty rows at both ends", kRcs, 3, 3, {0, 2, 0}, true, {{7, 8}, {1, 0}, {0, 0, 2, 2}}, ""},
      {"pattern only", kRcs, 3, 3, {2, 0, 1}, false, {{0, 0, 0}, {2, 0, 1}, {0, 2, 2, 3}}, ""},
      {"column index equal to ncol",
       kRcs,
       2,
       2,
       {2},
       true,
       {},
       "Column index out of range in qav_create_sparse_rcs"},
      {"all counts 0", kRcs, 3, 3, {0, 0, 0}, true, {}, "No nonzero elements specified."},
      {"no rows", kRcs, 0, 3, {}, true, {}, "No nonzero elements specified."},
      {"by columns", kCcs, 3, 2, {2, -4}, true, {{1, 2}, {2, 0}, {0, 2, 2}}, ""},
      {"row index equal to nrow",
       kCcs,
       1,
       3,
       {0, 1},
       true,
       {},
       "Row index out of range in qav_create_sparse_ccs"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> nnz = c.nnz;
    // Filling up to three counts also gives the case without rows a real array to pass, as data()
    // of an empty vector may be null.
    nnz.resize(3);  // lists past the count are never read
    // Both constructors have the same signature, so the coding can select which one is called. A
    // null value table asks for the pattern alone, with zeros stored at the listed places.
    Sparse m = own((c.coding == kRcs ? qav_create_sparse_rcs : qav_create_sparse_ccs)(
        c.nrow, c.ncol, nnz.data(), inds, c.with_vals ? vals : nullptr));
    if (!c.message.empty()) {
      EXPECT_FALSE(m);
      EXPECT_EQ(stored_error(), c.message);
      continue;
    }
    ASSERT_TRUE(m) << stored_error();
    EXPECT_EQ(m->coding, c.coding);
    EXPECT_EQ(m->m, c.nrow);
    EXPECT_EQ(m->n, c.ncol);
    EXPECT_EQ(m->nz, (int)c.expected.data.size());
    EXPECT_EQ(arrays_of(m.get()), c.expected);
  }
}

// Equal contents are not enough: the copy must have its own block. Changing a value and a pointer
// in the copy would show in the original if they shared storage, so the original is compared with
// a freshly built matrix afterwards.
TEST(DupSparse, IndependentCopiesOfBothCodings) {
  for (int coding : {kRcs, kCcs}) {
    Sparse m = sparse_of(kExample, coding);
    Sparse copy = own(qav_dup_sparse_matrix(m.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->coding, coding);
    EXPECT_EQ(copy->m, 2);
    EXPECT_EQ(copy->n, 3);
    EXPECT_EQ(arrays_of(copy.get()), arrays_of(m.get()));
    EXPECT_NE(copy->data, m->data);
    copy->data[0] = 42;
    copy->ptrs[1] = 0;
    EXPECT_EQ(arrays_of(m.get()), arrays_of(sparse_of(kExample, coding).get()));
  }
  Sparse m = sparse_of(kExample, kRcs);
  m->coding = 0;
  EXPECT_EQ(qav_dup_sparse_matrix(m.get()), nullptr);
  EXPECT_EQ(stored_error(), "Illegal sparse matrix storage type: 0");
  EXPECT_EQ(qav_dup_sparse_matrix(nullptr), nullptr);
}

// A zero on the diagonal stays a stored element, unlike in the conversion from a dense table, so
// the three values give nz = 3.
TEST(MakeDiagonal, ZerosStoredAndBlocksFull) {
  float diag[] = {3, 0, -1};
  Sparse d = own(qav_make_diagonal_sparse(diag, 3));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->coding, kRcs);
  EXPECT_EQ(arrays_of(d.get()), (Arrays{{3, 0, -1}, {0, 1, 2}, {0, 1, 2, 3}}));
  EXPECT_EQ(qav_make_diagonal_sparse(diag, 0), nullptr);
  EXPECT_EQ(stored_error(), "No nonzero elements specified.");

  Rows values(6, std::vector<float>(3));
  std::vector<float *> rows;
  for (int r = 0; r < 6; r++) {
    // Each value encodes its own place, 10 times the row plus the position within the block, so a
    // misplaced element can be traced from its value.
    for (int c = 0; c < 3; c++) values[r][c] = (float)(10 * r + c);
    rows.push_back(values[r].data());
  }
  // Block size 3 and block count 2 differ on purpose of the check: exchanged arguments would still
  // give 6 rows, but 6 * 2 = 12 stored elements instead of 6 * 3 = 18.
  Sparse b = own(qav_make_block_diagonal_sparse(rows.data(), 3, 2));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->m, 6);
  EXPECT_EQ(b->n, 6);
  EXPECT_EQ(b->nz, 18);
  const Rows full = dense_of(b.get());
  EXPECT_EQ(full[1], (std::vector<float>{10, 11, 12, 0, 0, 0}));
  // Row 4 belongs to the second block, so its three values start at column 3.
  EXPECT_EQ(full[4], (std::vector<float>{0, 0, 0, 40, 41, 42}));
  const Arrays a = arrays_of(b.get());
  // The first block stores 3 * 3 = 9 elements; from there on each row must list columns 3 to 5.
  EXPECT_EQ(std::vector<int>(a.inds.begin() + 9, a.inds.end()),
            (std::vector<int>{3, 4, 5, 3, 4, 5, 3, 4, 5}));
}

// ---- Elements, transposing, scaling ---------------------------------------------

TEST(SparseElements, StoredReadAndWrittenOthersReadAsZero) {
  for (int coding : {kRcs, kCcs}) {
    SCOPED_TRACE(coding);
    Sparse m = sparse_of(kExample, coding);
    for (int i = 0; i < 2; i++) {
      for (int j = 0; j < 3; j++) {
        // Starting from 99 shows that a place without a stored element is actively set to 0, not
        // just left alone.
        float v = 99;
        EXPECT_EQ(qav_get_sparse_matrix_element(m.get(), i, j, &v), 0);
        EXPECT_EQ(v, kExample[i][j]);
      }
    }
    EXPECT_EQ(qav_set_sparse_matrix_element(m.get(), 1, 2, 7), 0);
    EXPECT_EQ(dense_of(m.get()), (Rows{{0, 5, 0}, {1, 0, 7}}));
    const Arrays before = arrays_of(m.get());
    // Place [0,0] has no stored element. Setting it must fail without altering the arrays, because
    // a new element would need a larger block and shifted pointers.
    EXPECT_EQ(qav_set_sparse_matrix_element(m.get(), 0, 0, 1), -1);
    EXPECT_EQ(stored_error(), "Element [0,0] is not nonzero.");
    EXPECT_EQ(arrays_of(m.get()), before);
  }
}

// The four places step just outside each bound of the 2 x 3 matrix. A refused read must leave the
// output value as it was.
TEST(SparseElements, OutOfRangeAndUnknownCodingRefused) {
  Sparse m = sparse_of(kExample, kRcs);
  const int places[][2] = {{-1, 0}, {2, 0}, {0, -1}, {0, 3}};
  for (const auto &p : places) {
    float v = 99;
    EXPECT_EQ(qav_get_sparse_matrix_element(m.get(), p[0], p[1], &v), -1);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(stored_error(), "Sparse matrix element number out of range");
    // The write is expected to leave the same text as the read, so the store is emptied between
    // them.
    err_clear_error();
    EXPECT_EQ(qav_set_sparse_matrix_element(m.get(), p[0], p[1], 1), -1);
    EXPECT_EQ(stored_error(), "Sparse matrix element number out of range");
  }
  m->coding = 1;
  float v = 99;
  EXPECT_EQ(qav_get_sparse_matrix_element(m.get(), 0, 1, &v), -1);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(stored_error(), "Unknown sparse matrix storage type: 1");
}

// The row arrays of a matrix are also the column arrays of its transpose, so exchanging the coding
// and the two sizes is enough. Transposing twice must therefore restore the coding, the contents
// and the very same arrays.
TEST(TransposeSparse, ExchangesPlacesAndTwiceRestores) {
  for (int coding : {kRcs, kCcs}) {
    Sparse m = sparse_of(kExample, coding);
    const Arrays before = arrays_of(m.get());
    EXPECT_EQ(qav_transpose_sparse(m.get()), 0);
    EXPECT_EQ(m->coding, coding == kRcs ? kCcs : kRcs);
    EXPECT_EQ(dense_of(m.get()), (Rows{{0, 1}, {5, 0}, {0, -2}}));
    EXPECT_EQ(qav_transpose_sparse(m.get()), 0);
    EXPECT_EQ(m->coding, coding);
    EXPECT_EQ(dense_of(m.get()), kExample);
    EXPECT_EQ(arrays_of(m.get()), before);
  }
}

TEST(ScaleSparse, EveryStoredValue) {
  Sparse m = sparse_of(kExample, kCcs);
  qav_scale_sparse(-0.5f, m.get());
  EXPECT_EQ(dense_of(m.get()), (Rows{{0, -2.5f, 0}, {-0.5f, 0, 1}}));
  // Passes if it simply returns, since null is to be ignored.
  qav_scale_sparse(2, nullptr);
}

// ---- Printing -----------------------------------------------------------------

TEST(PrintSparse, ArraysFromOneAndEveryElement) {
  const struct {
    int coding;
    int (*print)(FILE *, qavSparseMatrix);
    const char *text;
  } cases[] = {
      {kRcs, qav_print_sparse,
       "2 x 3 sparse matrix (row compressed) 3 elements:\n"
       "\tdata:  5 1 -2 \n\tind: 2 1 3 \n\tptr: 1 2 4 \n"},
      {kCcs, qav_print_sparse,
       "2 x 3 sparse matrix (column compressed) 3 elements:\n"
       "\tdata:  1 5 -2 \n\tind: 2 1 2 \n\tptr: 1 2 3 4 \n"},
      {kRcs, qav_print_sparse_all,
       "2 x 3 sparse matrix (row compressed) 3 elements :\n0 5 0 \n1 0 -2 \n"},
      {kCcs, qav_print_sparse_all,
       "2 x 3 sparse matrix (column compressed) 3 elements (shown transposed) :\n"
       "0 1 \n5 0 \n0 -2 \n"},
  };
  // The expected texts pin the exact format, including the blank after each number and the header
  // wording, which differs between the two functions. In the array print, pointers 0 1 3 appear as
  // 1 2 4.
  for (const auto &c : cases) {
    Sparse m = sparse_of(kExample, c.coding);
    Captured cap;
    EXPECT_EQ(c.print(cap.out(), m.get()), 0);
    EXPECT_EQ(cap.text(), c.text);

    m->coding = 6;
    // A second stream is needed because text() has closed the first. It must stay empty, which
    // shows that the coding is checked before the header is printed.
    Captured none;
    EXPECT_EQ(c.print(none.out(), m.get()), -1);
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(stored_error(), "Unknown sparse matrix storage type: 6");
  }
}

// ---- Products -------------------------------------------------------------------

TEST(SparseProducts, VectorAndMatrixOverwriteTheResult) {
  float vec[] = {1, 2, 3};
  Rows cols = {{1, 0}, {2, 1}, {3, 0}};
  Dense mult(cols);
  for (int coding : {kRcs, kCcs}) {
    SCOPED_TRACE(coding);
    Sparse m = sparse_of(kExample, coding);
    // The old contents must not enter the result: adding onto 99 would give 109 instead of 5 * 2 =
    // 10 in row 0. Row 1 is 1 * 1 - 2 * 3 = -5.
    float res[2] = {99, 99};
    EXPECT_EQ(qav_sparse_vec_mult2(m.get(), vec, res), 0);
    EXPECT_EQ(res[0], 10);
    EXPECT_EQ(res[1], -5);
    float *fresh = qav_sparse_vec_mult(m.get(), vec);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(std::vector<float>(fresh, fresh + 2), (std::vector<float>{10, -5}));
    std::free(fresh);

    Dense out(Rows{{99, 99}, {99, 99}});
    EXPECT_EQ(qav_sparse_mat_mult2(m.get(), mult.m, 1, out.m), 0);
    EXPECT_EQ(out.m[0][0], 10);
    EXPECT_EQ(out.m[1][0], -5);
    EXPECT_EQ(out.m[0][1], 99);  // only ncol columns are written
    // The second column of mult is 0, 1, 0 and so picks out column 1 of the matrix, 5 and 0.
    EXPECT_EQ(qav_sparse_mat_mult2(m.get(), mult.m, 2, out.m), 0);
    EXPECT_EQ(out.m[0][1], 5);
    EXPECT_EQ(out.m[1][1], 0);
  }
}

TEST(SparseProducts, UnknownCodingLeavesTheResult) {
  Sparse m = sparse_of(kExample, kRcs);
  m->coding = 2;
  float vec[] = {1, 2, 3}, res[2] = {7, 7};
  EXPECT_EQ(qav_sparse_vec_mult2(m.get(), vec, res), -1);
  EXPECT_EQ(stored_error(), "qav_sparse_vec_mult2: unknown sparse matrix storage type: 2");
  EXPECT_EQ(res[0], 7);
  EXPECT_EQ(qav_sparse_vec_mult(m.get(), vec), nullptr);
  // The allocating form reports under the name qav_sparse_vec_mult2, so callers see the same
  // message from either function.
  EXPECT_EQ(stored_error(), "qav_sparse_vec_mult2: unknown sparse matrix storage type: 2");
  Dense mult(Rows{{1}, {2}, {3}}), out(Rows{{7}, {7}});
  EXPECT_EQ(qav_sparse_mat_mult2(m.get(), mult.m, 1, out.m), -1);
  EXPECT_EQ(stored_error(), "qav_sparse_mat_mult2: unknown sparse matrix storage type: 2");
  EXPECT_EQ(out.m[0][0], 7);
}

// Columns 0, 1 and 2 times 10, 20 and 30 turn 1, 5 and -2 into 10, 100 and -60. Scaling rows by 10
// and 0 turns 5 into 50 and row 1 into zeros; -2 * 0 gives -0, which still compares equal to 0.
TEST(DiagonalProducts, ColumnsOrRowsScaledInputUnchanged) {
  float fcols[] = {10, 20, 30}, frows[] = {10, 0};
  double dcols[] = {10, 20, 30}, drows[] = {10, 0};
  using Op = std::function<qavSparseMatrix(qavSparseMatrix)>;
  // The lambdas refer to the diagonal arrays above without copying them, so those arrays must
  // outlive the table.
  const struct {
    const char *name;
    Op op;
    Rows expected;
  } cases[] = {
      {"sparse x diag",
       [&](qavSparseMatrix m) { return qav_sparse_diag_mult(m, fcols); },
       {{0, 100, 0}, {10, 0, -60}}},
      {"diag x sparse",
       [&](qavSparseMatrix m) { return qav_diag_sparse_mult(m, frows); },
       {{0, 50, 0}, {0, 0, 0}}},
      {"sparse x double diag",
       [&](qavSparseMatrix m) { return qav_sparse_ddiag_mult(m, dcols); },
       {{0, 100, 0}, {10, 0, -60}}},
      {"double diag x sparse",
       [&](qavSparseMatrix m) { return qav_ddiag_sparse_mult(m, drows); },
       {{0, 50, 0}, {0, 0, 0}}},
  };
  for (const auto &c : cases) {
    for (int coding : {kRcs, kCcs}) {
      SCOPED_TRACE(std::string(c.name) + (coding == kRcs ? " RCS" : " CCS"));
      Sparse m = sparse_of(kExample, coding);
      const Arrays before = arrays_of(m.get());
      Sparse res = own(c.op(m.get()));
      ASSERT_TRUE(res) << stored_error();
      EXPECT_EQ(dense_of(res.get()), c.expected);
      EXPECT_EQ(res->nz, 3);  // a value scaled to zero stays stored
      EXPECT_EQ(arrays_of(res.get()).inds, before.inds);
      EXPECT_EQ(arrays_of(m.get()), before);
    }
  }
  // With a nonzero second factor, the row scaling becomes visible in row 1 too: 1 * 20 = 20 and -2
  // * 20 = -40.
  frows[1] = 20;
  Sparse m = sparse_of(kExample, kRcs);
  Sparse res = own(qav_diag_sparse_mult(m.get(), frows));
  EXPECT_EQ(arrays_of(res.get()).data, (std::vector<float>{50, 20, -40}));
}

// The double products round once: 16777215 * (1 + 0.9 * 2^-24) is nearer
// 16777216, while the factor alone would round to 1.
TEST(DiagonalProducts, DoubleDiagonalRoundsOnce) {
  Sparse m = sparse_of({{16777215.0f}}, kRcs);
  double d[] = {1 + 0.9 * std::ldexp(1.0, -24)};
  Sparse right = own(qav_sparse_ddiag_mult(m.get(), d));
  Sparse left = own(qav_ddiag_sparse_mult(m.get(), d));
  // The exact product is about 16777215.9, and floats of this size are 1 apart, so a single
  // rounding goes up to 16777216.
  EXPECT_EQ(right->data[0], 16777216.0f);
  EXPECT_EQ(left->data[0], 16777216.0f);
  // Here the factor is rounded first. Its excess over 1 is less than half the step to the next
  // float, so it becomes exactly 1 and the product stays at 16777215.
  float f[] = {(float)d[0]};
  Sparse single = own(qav_sparse_diag_mult(m.get(), f));
  EXPECT_EQ(single->data[0], 16777215.0f);
}

// Three factors are enough for either direction, as the matrix has 2 rows and 3 columns. Each
// message must start with the name of the function that was called.
TEST(DiagonalProducts, UnknownCodingRefused) {
  Sparse m = sparse_of(kExample, kRcs);
  m->coding = 9;
  float f[3] = {};
  double d[3] = {};
  EXPECT_EQ(qav_sparse_diag_mult(m.get(), f), nullptr);
  EXPECT_EQ(stored_error(), "qav_sparse_diag_mult: unknown sparse matrix storage type: 9");
  EXPECT_EQ(qav_diag_sparse_mult(m.get(), f), nullptr);
  EXPECT_EQ(stored_error(), "qav_diag_sparse_mult: unknown sparse matrix storage type: 9");
  EXPECT_EQ(qav_sparse_ddiag_mult(m.get(), d), nullptr);
  EXPECT_EQ(stored_error(), "qav_sparse_ddiag_mult: unknown sparse matrix storage type: 9");
  EXPECT_EQ(qav_ddiag_sparse_mult(m.get(), d), nullptr);
  EXPECT_EQ(stored_error(), "qav_ddiag_sparse_mult: unknown sparse matrix storage type: 9");
}

// ---- Picking ----------------------------------------------------------------------

TEST(PickRowColSparse, ByPositionInThePickList) {
  const struct {
    const char *name;
    std::vector<int> rows, cols;  // empty: no list
    bool row_list_without_count;
    Rows expected;  // empty: "No nonzero elements specified."
  } cases[] = {
      {"row 1, columns 2 and 0", {1}, {2, 0}, false, {{-2, 1}}},
      {"all rows, column 1", {}, {1}, false, {{5}, {0}}},
      {"nothing stored in the part", {1}, {1}, false, {}},
      {"repeats and any order", {1, 0, 1}, {0, 1, 0}, false, {{1, 0, 1}, {0, 5, 0}, {1, 0, 1}}},
      {"a present list of count 0 is all", {}, {2}, true, {{0}, {-2}}},
  };
  for (const auto &c : cases) {
    for (int coding : {kRcs, kCcs}) {
      SCOPED_TRACE(std::string(c.name) + (coding == kRcs ? " RCS" : " CCS"));
      Sparse m = sparse_of(kExample, coding);
      std::vector<int> rows = c.rows, cols = c.cols;
      // Gives a list pointer that is not null together with a count of 0. Reading the list anyway
      // would pick row 0 alone and yield one row, where both are expected.
      int present = 0;
      int *row_list = c.row_list_without_count ? &present : (rows.empty() ? nullptr : rows.data());
      Sparse res =
          own(qav_pick_row_col_sparse(m.get(), row_list, (int)rows.size(),
                                      cols.empty() ? nullptr : cols.data(), (int)cols.size()));
      if (c.expected.empty()) {
        EXPECT_FALSE(res);
        EXPECT_EQ(stored_error(), "No nonzero elements specified.");
        continue;
      }
      ASSERT_TRUE(res) << stored_error();
      EXPECT_EQ(res->coding, coding);
      EXPECT_EQ(dense_of(res.get()), c.expected);
      EXPECT_EQ(dense_of(m.get()), kExample);
    }
  }
  // Only what is stored is picked: the 2 x 1 part holds one element.
  Sparse m = sparse_of(kExample, kRcs);
  int col = 1;
  Sparse res = own(qav_pick_row_col_sparse(m.get(), nullptr, 0, &col, 1));
  // Column 1 becomes column 0 of the result. Row 1 has nothing stored there, so its pointers are
  // equal and no zero is stored for it.
  EXPECT_EQ(arrays_of(res.get()), (Arrays{{5}, {0}, {0, 1, 1}}));
}

// One bad index is enough to refuse the whole pick, as with rows 0 and 2 of a matrix that has only
// rows 0 and 1. The last case has valid lists, so it is the one to reach the coding check.
TEST(PickRowColSparse, RangesCheckedBeforeTheCoding) {
  Sparse m = sparse_of(kExample, kRcs);
  m->coding = 0;  // the range checks come first
  const struct {
    std::vector<int> rows, cols;
    std::string message;
  } cases[] = {
      {{-1}, {}, "Some row pick indices out of range in qav_pick_row_col_sparse"},
      {{0, 2}, {0}, "Some row pick indices out of range in qav_pick_row_col_sparse"},
      {{}, {3}, "Some column pick indices out of range in qav_pick_row_col_sparse"},
      {{1}, {-1}, "Some column pick indices out of range in qav_pick_row_col_sparse"},
      {{1}, {0}, "unknown sparse matrix storage type: 0 in qav_pick_row_col_sparse"},
  };
  for (const auto &c : cases) {
    std::vector<int> rows = c.rows, cols = c.cols;
    EXPECT_EQ(
        qav_pick_row_col_sparse(m.get(), rows.empty() ? nullptr : rows.data(), (int)rows.size(),
                                cols.empty() ? nullptr : cols.data(), (int)cols.size()),
        nullptr);
    EXPECT_EQ(stored_error(), c.message);
  }
  EXPECT_EQ(qav_pick_row_col_sparse(nullptr, nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(stored_error(), "Input matrix missing in qav_pick_row_col_sparse");
}

// ---- Triangles ----------------------------------------------------------------------

TEST(Triangles, LowerKeptAndUpperCompleted) {
  // The values mirrored across the diagonal differ, 7 above and 3 below, so the result shows which
  // of the two was kept.
  Sparse full = sparse_of({{4, 7}, {3, 5}}, kRcs);
  Sparse lower = own(qav_pick_lower_triangle_rcs(full.get()));
  ASSERT_TRUE(lower);
  EXPECT_EQ(arrays_of(lower.get()), (Arrays{{4, 3, 5}, {0, 0, 1}, {0, 1, 3}}));

  // With its only element above the diagonal nothing is left, and as a matrix needs at least one
  // stored element the result is a refusal.
  Sparse upper_only = sparse_of({{0, 7}, {0, 0}}, kRcs);
  EXPECT_EQ(qav_pick_lower_triangle_rcs(upper_only.get()), nullptr);
  EXPECT_EQ(stored_error(), "No nonzero elements specified.");

  Sparse single = sparse_of({{0, 0}, {3, 0}}, kRcs);
  Sparse mirrored = own(qav_add_upper_triangle_rcs(single.get()));
  ASSERT_TRUE(mirrored);
  // The 3 at row 1, column 0 is joined by its mirror at row 0, column 1. The mirror comes first in
  // the arrays because its row does.
  EXPECT_EQ(arrays_of(mirrored.get()), (Arrays{{3, 3}, {1, 0}, {0, 1, 2}}));
}

// The diagonal is its own mirror image: a lower triangle completed gives the
// symmetric matrix back, each diagonal element once.
TEST(Triangles, DiagonalStaysOnceInPlace) {
  Sparse sym = sparse_of({{4, 7}, {7, 5}}, kRcs);
  Sparse lower = own(qav_pick_lower_triangle_rcs(sym.get()));
  Sparse back = own(qav_add_upper_triangle_rcs(lower.get()));
  ASSERT_TRUE(back) << stored_error();
  // Row 0 keeps its 4 and gets the mirrored 7 appended after it; row 1 keeps 7 and 5 as they were.
  EXPECT_EQ(arrays_of(back.get()), (Arrays{{4, 7, 7, 5}, {0, 1, 0, 1}, {0, 2, 4}}));
  // A product also exposes a diagonal element stored twice, which a dense table would hide because
  // the later value simply replaces the earlier. Row 0 sums to 4 + 7 = 11; with a second 4 it
  // would be 15.
  float ones[] = {1, 1}, res[2];
  ASSERT_EQ(qav_sparse_vec_mult2(back.get(), ones, res), 0);
  EXPECT_EQ(res[0], 11);
  EXPECT_EQ(res[1], 12);
  Sparse big = sparse_of({{1, 0, 0}, {2, 3, 0}, {4, 0, 6}}, kRcs);
  Sparse sym3 = own(qav_add_upper_triangle_rcs(big.get()));
  // Row 0 collects mirrors from two different rows, 2 from row 1 and 4 from row 2. The place at
  // row 2, column 1 is not stored, so its mirror stays 0 as well.
  EXPECT_EQ(dense_of(sym3.get()), (Rows{{1, 2, 4}, {2, 3, 0}, {4, 0, 6}}));
}

// Each input breaks one condition only: the column-coded matrix is square, and the 2 x 3 one is
// row-coded. The message therefore shows which check refused it.
TEST(Triangles, OnlySquareRcsAccepted) {
  Sparse ccs = sparse_of({{1, 0}, {2, 3}}, kCcs);
  Sparse wide = sparse_of(kExample, kRcs);
  const struct {
    qavSparseMatrix (*op)(qavSparseMatrix);
    // Only borrowed; the wrappers ccs and wide keep the matrices alive for the whole loop.
    qavSparseMatrix input;
    const char *message;
  } cases[] = {
      {qav_pick_lower_triangle_rcs, ccs.get(),
       "The input matrix to qav_pick_lower_triangle_rcs must be in RCS format"},
      {qav_pick_lower_triangle_rcs, wide.get(),
       "The input matrix to qav_pick_lower_triangle_rcs must be square"},
      {qav_add_upper_triangle_rcs, ccs.get(),
       "The input matrix to qav_add_upper_triangle_rcs must be in RCS format"},
      {qav_add_upper_triangle_rcs, wide.get(),
       "The input matrix to qav_add_upper_triangle_rcs must be square"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.op(c.input), nullptr);
    EXPECT_EQ(stored_error(), c.message);
  }
}

}  // namespace
