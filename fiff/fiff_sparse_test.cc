/*
 * Checks the sparse matrix writers and readers against bytes laid out by hand, on a 3 x 2 matrix
 * with two values. Sparse gives the writers a record over its own arrays, the two golden functions
 * give the file bytes expected for it, and HostTag gives the reader a tag already in host order,
 * so that malformed tags need no file. The failed-write test and the refused-read tests also check
 * that the caller's arrays or tag data hold the same bytes as before.
 */
#include "fiff/fiff_sparse.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/fiff_test_stream.h"

namespace {

using fiff_test::read_at;
using fiff_test::stored_error;
using Bytes = std::vector<uint8_t>;
using fiff::OwnedTag;
using fiff_test::Be;
using fiff_test::BudgetStream;

constexpr int kKind = 3415;
constexpr int32_t kCcsType = 0x40100004;
constexpr int32_t kRcsType = 0x40200004;

// A 3 x 2 matrix with two stored values, (0, 0) and (2, 1), and arrays of
// its own that the writer may turn around.
struct Sparse {
  // A NaN never equals itself, so the tests compare these values as bytes; the payload shows
  // whether one was copied exactly.
  float data[2] = {1.5f, std::bit_cast<float>(0x7fc00001u)};  // a NaN with a payload
  int32_t inds[2];
  int32_t ptrs[4];
  fiff_sparse_matrix_t rec;

  // rec points into this object, so the record of a copied Sparse would use the original's arrays.
  // They are no heap block: rec must not go to destroy_fiff_sparse_matrix_t.
  explicit Sparse(int32_t coding) {
    rec = {coding, 3, 2, 2, data, inds, ptrs};
    if (coding == FIFFT_MATRIX_RCS) {  // rows 0 and 2 hold one value each
      // Row 1 is empty: p[1] and p[2] are both 1, so its range data[1] to data[0] holds nothing.
      const int32_t i[2] = {0, 1}, p[4] = {0, 1, 1, 2};
      std::memcpy(inds, i, sizeof(i));
      std::memcpy(ptrs, p, sizeof(p));
    } else {  // columns 0 and 1 hold one value each
      // -99 lies behind the three pointers CCS has; in the file it would show as a fourth pointer
      // that ccs_golden lacks.
      const int32_t i[2] = {0, 2}, p[4] = {0, 1, 2, -99};
      std::memcpy(inds, i, sizeof(i));
      std::memcpy(ptrs, p, sizeof(p));
    }
  }
  // The arrays as they lie in memory.
  Bytes arrays() const {
    Bytes b(sizeof(data) + sizeof(inds) + sizeof(ptrs));
    std::memcpy(b.data(), data, sizeof(data));
    std::memcpy(b.data() + sizeof(data), inds, sizeof(inds));
    std::memcpy(b.data() + sizeof(data) + sizeof(inds), ptrs, sizeof(ptrs));
    return b;
  }
};

// The size is 4 * (2 * 2 + 2 + 1) + 16 = 44: two values, two indices, three pointers and four
// trailer words.
Bytes ccs_golden() {
  return Be()
      .header(kKind, kCcsType, 44)
      .f32({1.5f, std::bit_cast<float>(0x7fc00001u)})
      .i32({0, 2})
      .i32({0, 1, 2})
      .i32({2, 3, 2, 2})
      .b;
}

Bytes rcs_golden() {
  return Be()
      .header(kKind, kRcsType, 48)
      .f32({1.5f, std::bit_cast<float>(0x7fc00001u)})
      .i32({0, 1})
      .i32({0, 1, 1, 2})
      .i32({2, 3, 2, 2})
      .b;
}

TEST(SparseMatrices, BothCodingsAsTheFormatLaysThemOut) {
  for (int32_t coding : {FIFFT_MATRIX_CCS, FIFFT_MATRIX_RCS}) {
    SCOPED_TRACE(coding);
    Sparse s(coding);
    const Bytes before = s.arrays();
    BudgetStream out;
    EXPECT_EQ(fiff_write_float_sparse_matrix(out.get(), kKind, &s.rec), 0) << stored_error();
    EXPECT_EQ(out.data(), coding == FIFFT_MATRIX_CCS ? ccs_golden() : rcs_golden());
    EXPECT_EQ(s.arrays(), before);

    OwnedTag tag;
    ASSERT_TRUE(read_at(out.data(), 0, &tag)) << stored_error();
    void *block = tag.data;
    fiff_sparse_matrix_t *got = fiff_get_float_sparse_matrix(&tag);
    ASSERT_NE(got, nullptr) << stored_error();
    EXPECT_EQ(tag.data, nullptr);
    EXPECT_EQ(got->coding, coding);
    EXPECT_EQ(got->m, 3);
    EXPECT_EQ(got->n, 2);
    EXPECT_EQ(got->nz, 2);
    EXPECT_EQ(static_cast<void *>(got->data), block);
    // Counted in 4-byte words the block holds 2 values, 2 indices, then the pointers, so these
    // start at 2 and 4.
    EXPECT_EQ(got->inds, reinterpret_cast<int32_t *>(got->data) + 2);
    EXPECT_EQ(got->ptrs, reinterpret_cast<int32_t *>(got->data) + 4);
    const size_t nptrs = coding == FIFFT_MATRIX_CCS ? 3 : 4;
    EXPECT_EQ(std::memcmp(got->data, s.data, sizeof(s.data)), 0);  // the NaN bit for bit
    EXPECT_EQ(std::memcmp(got->inds, s.inds, sizeof(s.inds)), 0);
    EXPECT_EQ(std::memcmp(got->ptrs, s.ptrs, nptrs * 4), 0);
    // The block goes first, while *got can still be read for its data pointer; the record is a
    // second allocation.
    destroy_fiff_sparse_matrix_t(*got);
    std::free(got);
  }
}

TEST(SparseMatrices, NamedWritersWriteTheRecordsOwnCoding) {
  Sparse rcs(FIFFT_MATRIX_RCS), ccs(FIFFT_MATRIX_CCS);
  BudgetStream a, b;
  // Each writer gets the coding its name does not say, so one that wrote by its name would miss
  // the golden bytes.
  EXPECT_EQ(fiff_write_float_ccs_matrix(a.get(), kKind, &rcs.rec), 0);
  EXPECT_EQ(a.data(), rcs_golden());
  EXPECT_EQ(fiff_write_float_rcs_matrix(b.get(), kKind, &ccs.rec), 0);
  EXPECT_EQ(b.data(), ccs_golden());
}

TEST(SparseMatrices, DimensionsPutNzLast) {
  OwnedTag tag;
  ASSERT_TRUE(read_at(ccs_golden(), 0, &tag));
  fiff_int_t *dims = fiff_get_matrix_sparse_dims(&tag);
  ASSERT_NE(dims, nullptr);
  // The count 2 comes first, then m = 3, n = 2 and nz = 2, while the trailer in the file has nz
  // first and the count last.
  EXPECT_EQ(std::vector<int32_t>(dims, dims + 4), (std::vector<int32_t>{2, 3, 2, 2}));
  std::free(dims);
}

TEST(SparseMatrices, RecordsThatCannotBeWrittenAreRefusedBeforeAnything) {
  const std::string negative = "fiff_write_float_ccs_matrix: negative vector size(s) in sparse matrix!\n";
  struct Case {
    const char *what;
    fiff_sparse_matrix_t change;  // fields other than 0 replace the record's
    std::string message;
  } cases[] = {
      {"coding 0", {0, 3, 2, 2, nullptr, nullptr, nullptr}, "Incomprehensible sparse matrix coding"},
      {"a whole type code as coding", {kCcsType, 3, 2, 2, nullptr, nullptr, nullptr},
       "Incomprehensible sparse matrix coding"},
      {"nz 0", {FIFFT_MATRIX_CCS, 3, 2, 0, nullptr, nullptr, nullptr}, negative},
      {"nz -1", {FIFFT_MATRIX_RCS, 3, 2, -1, nullptr, nullptr, nullptr}, negative},
      {"CCS, n -1: no pointers", {FIFFT_MATRIX_CCS, 3, -1, 2, nullptr, nullptr, nullptr}, negative},
      {"RCS, m -2", {FIFFT_MATRIX_RCS, -2, 2, 2, nullptr, nullptr, nullptr}, negative},
      {"CCS, m -1: a trailer no reader takes", {FIFFT_MATRIX_CCS, -1, 2, 2, nullptr, nullptr, nullptr},
       negative},
      {"more than a tag holds", {FIFFT_MATRIX_CCS, 3, 2, 1 << 28, nullptr, nullptr, nullptr},
       "fiff_write_float_sparse_matrix: invalid matrix size 3 x 2 with 268435456 stored values"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sparse s(FIFFT_MATRIX_CCS);
    // All four numbers are replaced, zeros included, but the arrays still hold two values. For nz
    // 1 << 28 the tag would take 4 * (2 * 2^28 + 2 + 1) + 16 = 2^31 + 28 bytes, so it must be
    // refused before the arrays are walked.
    s.rec.coding = c.change.coding;
    s.rec.m = c.change.m;
    s.rec.n = c.change.n;
    s.rec.nz = c.change.nz;
    BudgetStream out;
    EXPECT_EQ(fiff_write_float_sparse_matrix(out.get(), kKind, &s.rec), -1);
    EXPECT_EQ(stored_error(), c.message);
    EXPECT_TRUE(out.data().empty());
  }
}

TEST(SparseMatrices, FailedWritesLeaveTheArraysInHostOrder) {
  const Bytes whole = rcs_golden();
  const std::string no_space = std::string("fwrite : ") + std::strerror(ENOSPC);
  struct Failure {
    const char *at;
    // Bytes the stream takes before it fails. In the RCS tag the header ends at 16, the values at
    // 24, the indices at 32, the pointers at 48, and each trailer word takes 4: a budget that ends
    // one part makes the next fail.
    size_t budget;
    std::string message;
  } failures[] = {
      {"header", 8, std::string("fiff_write_tag : ") + std::strerror(ENOSPC)},
      {"values", 16, no_space},
      {"indices", 24, no_space},
      {"pointers", 32, no_space},
      {"nz", 48, no_space},
      {"m", 52, no_space},
      {"n", 56, no_space},
      {"number of dimensions", 60, no_space},
  };
  for (const Failure &f : failures) {
    SCOPED_TRACE(f.at);
    Sparse s(FIFFT_MATRIX_RCS);
    const Bytes before = s.arrays();
    BudgetStream out(f.budget);
    EXPECT_EQ(fiff_write_float_rcs_matrix(out.get(), kKind, &s.rec), -1);
    EXPECT_EQ(stored_error(), f.message);
    // Whichever part failed, the arrays already turned to file order must be back in host order.
    EXPECT_EQ(s.arrays(), before);
    // The header goes out as one piece of 16 bytes, so with a budget of 8 none of it is expected
    // in the file.
    const size_t kept = f.budget < 16 ? 0 : f.budget;
    EXPECT_EQ(out.data(), Bytes(whole.begin(), whole.begin() + (long)kept));
  }
}

// A sparse tag in host order, as the tag reader leaves it.
struct HostTag : OwnedTag {
  // words holds the whole data, the float values as their bit patterns. The block comes from
  // malloc because a successful read hands it to the matrix record, whose destroy call releases
  // it.
  HostTag(int32_t tag_type, const std::vector<int32_t> &words) {
    kind = kKind;
    type = tag_type;
    size = (int32_t)(4 * words.size());
    data = std::malloc(4 * words.size());
    std::memcpy(data, words.data(), 4 * words.size());
  }
  Bytes bytes() const {
    auto *p = static_cast<const uint8_t *>(data);
    return Bytes(p, p + size);
  }
};

// The layout implied by the trailer nz, m, n, 2 must match the size exactly, and a match alone is
// not enough: nz -1 with n 3 gives 4 * (-2 + 3 + 1) + 16 = 24, and RCS with nz 1 and m -1 gives 4
// * (2 - 1 + 1) + 16 = 24. For nz 2^31 - 1 the layout is 2^34 + 20 bytes, which 32-bit arithmetic
// would take for 20.
TEST(SparseMatrices, RefusalsKeepTheTag) {
  const char *size = "fiff_get_float_sparse_matrix: wrong data size!";
  const char *type = "fiff_get_float_ccs_matrix: wrong data type!";
  struct Case {
    const char *what;
    int32_t type;
    std::vector<int32_t> words;
    const char *message;
  } cases[] = {
      {"dense float", 0x40000004, {0, 0, 0, 3, 1, 2}, type},
      {"CCS of ints", 0x40100003, {0, 0, 0, 0, 1, 1, 1, 2}, type},
      {"not a matrix", FIFFT_FLOAT, {0, 0, 0, 0, 1, 1, 1, 2}, type},
      {"three dimensions", kCcsType, {0, 1, 1, 1, 1, 3}, "fiff_get_float_sparse_matrix: wrong # of dimensions!"},
      {"no nz", kCcsType, {3, 2, 2}, "fiff_get_matrix_sparse_dims: too small matrix data!"},
      {"4 bytes more than the layout", kCcsType, {0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 2, 2}, size},
      // 4 * (2 + 2 + 2 * 2^30 + 3) wraps to 28 in 32 bits.
      {"nz 2^30 in 28 bytes", kCcsType, {0, 0, 0, 1 << 30, 1, 2, 2}, size},
      {"nz 2^31 - 1 in 20 bytes", kCcsType, {0, INT_MAX, 1, 2, 2}, size},
      {"nz -1 in 24 bytes", kCcsType, {0, 0, -1, 1, 3, 2}, size},
      {"m -1, whose layout matches 24 bytes", kRcsType, {0, 0, 1, -1, 2, 2}, size},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostTag tag(c.type, c.words);
    void *block = tag.data;
    const Bytes before = tag.bytes();
    err_clear_error();
    EXPECT_EQ(fiff_get_float_sparse_matrix(&tag), nullptr);
    EXPECT_EQ(stored_error(), c.message);
    EXPECT_EQ(tag.data, block);
    EXPECT_EQ(tag.bytes(), before);
  }
}

// Pointers from 0 to nz without falling, indices inside the other
// dimension: a matrix read may be indexed with at once. A refused tag keeps
// its data.
TEST(SparseMatrices, UnsoundStructuresAreRefused) {
  // One message for three cases: pointers 1, 1, 2 do not start at 0, pointers 0, 2, 1 fall, and
  // pointers 0, 1, 1 end short of nz = 2.
  const std::string from_0_to_2 = "Corrupt sparse matrix: pointers do not run from 0 to 2";
  struct Case {
    const char *what;
    int32_t type;
    std::vector<int32_t> words;  // 3 x 2 with two values: values, indices, pointers, trailer
    std::string message;         // empty: read
  } cases[] = {
      {"CCS, sound", kCcsType, {0, 0, 0, 2, 0, 1, 2, 2, 3, 2, 2}, ""},
      {"RCS, sound", kRcsType, {0, 0, 0, 1, 0, 0, 1, 2, 2, 3, 2, 2}, ""},
      {"CCS, first pointer 1", kCcsType, {0, 0, 0, 2, 1, 1, 2, 2, 3, 2, 2}, from_0_to_2},
      {"CCS, pointers falling", kCcsType, {0, 0, 0, 2, 0, 2, 1, 2, 3, 2, 2}, from_0_to_2},
      {"CCS, last pointer short of nz", kCcsType, {0, 0, 0, 2, 0, 1, 1, 2, 3, 2, 2}, from_0_to_2},
      {"CCS, row index 3 of 3", kCcsType, {0, 0, 0, 3, 0, 1, 2, 2, 3, 2, 2},
       "Corrupt sparse matrix: index 3 of element 1 is out of range"},
      {"CCS, negative row index", kCcsType, {0, 0, -1, 2, 0, 1, 2, 2, 3, 2, 2},
       "Corrupt sparse matrix: index -1 of element 0 is out of range"},
      // RCS indices are columns: 2 lies outside two columns, though inside three rows.
      {"RCS, column index 2 of 2", kRcsType, {0, 0, 0, 2, 0, 1, 1, 2, 2, 3, 2, 2},
       "Corrupt sparse matrix: index 2 of element 1 is out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostTag tag(c.type, c.words);
    const Bytes before = tag.bytes();
    void *block = tag.data;
    err_clear_error();
    fiff_sparse_matrix_t *got = fiff_get_float_sparse_matrix(&tag);
    // A sound tag has given its block to got, so the checks below, which read tag.data, must be
    // skipped.
    if (c.message.empty()) {
      ASSERT_NE(got, nullptr) << stored_error();
      destroy_fiff_sparse_matrix_t(*got);
      std::free(got);
      continue;
    }
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(stored_error(), c.message);
    EXPECT_EQ(tag.data, block);
    EXPECT_EQ(tag.bytes(), before);
  }
}

}  // namespace
