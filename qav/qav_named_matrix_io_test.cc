// The named-matrix block: bytes written checked against the layout written
// out by hand, files read back, and files laid out byte by byte for the
// reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "qav/qav_allocs.h"
#include "qav/qav_misc.h"
#include "qav/qav_named_matrix.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/fiff_test_stream.h"
#include "tests/support/named_matrix_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qav_test::Named;
using qav_test::Names;
using qav_test::Rows;
using qav_test::SparseNamed;
using qav_test::fresh_names;
using qav_test::named;
using qav_test::names_of;
using qav_test::rows_of;
using qav_test::sparse_named;
using fiff_test::Be;
using fiff_test::BudgetStream;
using fiff_test::Fif;
using fiff_test::stored_error;

constexpr int kKind = 3415;  // a kind that holds matrices
constexpr int32_t kDenseFloat = 0x40000004;

// The arrays of a sparse matrix, with its coding and size.
struct SparseContent {
  int coding, m, n;
  std::vector<float> data;
  std::vector<int> inds, ptrs;
  bool operator==(const SparseContent &) const = default;
};

SparseContent content_of(const qavSparseMatrixRec &s) {
  const int npointers = (s.coding == FIFFT_MATRIX_CCS ? s.n : s.m) + 1;
  return {s.coding,
          s.m,
          s.n,
          std::vector<float>(s.data, s.data + s.nz),
          std::vector<int>(s.inds, s.inds + s.nz),
          std::vector<int>(s.ptrs, s.ptrs + npointers)};
}

void expect_same(const qavNamedMatrixRec &a, const qavNamedMatrixRec &b) {
  EXPECT_EQ(a.nrow, b.nrow);
  EXPECT_EQ(a.ncol, b.ncol);
  EXPECT_EQ(names_of(a.rowlist, a.nrow), names_of(b.rowlist, b.nrow));
  EXPECT_EQ(names_of(a.collist, a.ncol), names_of(b.collist, b.ncol));
  EXPECT_EQ(rows_of(a), rows_of(b));
}

void expect_same(const qavSparseNamedMatrixRec &a, const qavSparseNamedMatrixRec &b) {
  EXPECT_EQ(a.nrow, b.nrow);
  EXPECT_EQ(a.ncol, b.ncol);
  EXPECT_EQ(names_of(a.rowlist, a.nrow), names_of(b.rowlist, b.nrow));
  EXPECT_EQ(names_of(a.collist, a.ncol), names_of(b.collist, b.ncol));
  EXPECT_TRUE(content_of(*a.data) == content_of(*b.data));
}

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

const Rows kValues = {{1, 0, 3}, {0, 5, -6}};

// The block of kValues with rows a, b and columns x, y, z, up to its data
// tag.
Be block_head(bool with_names) {
  Be b;
  b.header(FIFF_BLOCK_START, FIFFT_INT, 4).i32({357});
  b.header(3504, FIFFT_INT, 4).i32({2}).header(3505, FIFFT_INT, 4).i32({3});
  if (with_names) {
    b.header(3502, FIFFT_STRING, 3).bytes(text("a:b"));
    b.header(3503, FIFFT_STRING, 5).bytes(text("x:y:z"));
  }
  return b;
}

Be &block_end(Be &b) { return b.header(FIFF_BLOCK_END, FIFFT_INT, 4).i32({357}); }

class NamedMatrixFile : public testing::Test {
 protected:
  // A file written by the library: its start, what write writes, its end.
  fiff_test::FiffFile written(const std::function<int(FILE *)> &write) {
    const std::string path = dir_.file("w.fif");
    FILE *out = std::fopen(path.c_str(), "w+b");
    EXPECT_NE(out, nullptr);
    EXPECT_GE(fiff_start_file(out), 0);
    EXPECT_EQ(write(out), 0) << stored_error();
    EXPECT_GE(fiff_end_file(out), 0);
    std::fclose(out);
    return open(path);
  }
  // A file laid out byte by byte: f ended and saved.
  fiff_test::FiffFile saved(Fif &f) {
    f.nop();
    const std::string path = dir_.file("b.fif");
    std::ofstream(path, std::ios::binary).write((const char *)f.b.data(), f.b.size());
    return open(path);
  }
  static fiff_test::FiffFile open(const std::string &path) {
    fiff_test::FiffFile file(fiff_open(path.c_str()));
    EXPECT_TRUE(file) << stored_error();
    return file;
  }
  // The first named-matrix block of the file.
  static fiffDirNode block(const fiff_test::FiffFile &file) {
    fiffDirNode *blocks = fiff_dir_tree_find(file->dirtree, FIFFB_QAV_NAMED_MATRIX);
    fiffDirNode first = blocks != nullptr ? blocks[0] : nullptr;
    std::free(blocks);
    return first;
  }

  test_support::TempDir dir_;
};

Fif file_head() {
  Fif f;
  fiff_test::Bytes id;
  for (int32_t v : {0x00010003, 1, 2, 3, 4}) fiff_test::put32(id, v);
  f.tag(FIFF_FILE_ID, FIFFT_ID_STRUCT, id);
  f.int_tag(FIFF_DIR_POINTER, -1);
  return f;
}

// A dense float matrix tag of rows x cols values 1, 2, ...
Bytes dense_bytes(int rows, int cols) {
  Be b;
  for (int k = 0; k < rows * cols; k++) b.f32({(float)(k + 1)});
  return b.i32({cols, rows, 2}).b;
}

// ---- Writing and reading back ------------------------------------------------

TEST_F(NamedMatrixFile, DenseLayoutAndReadBack) {
  for (bool with_names : {true, false}) {
    SCOPED_TRACE(with_names ? "with names" : "without names");
    Named mat = with_names ? named(kValues, Names{"a", "b"}, Names{"x", "y", "z"})
                           : named(kValues, std::nullopt, std::nullopt);
    BudgetStream s;
    ASSERT_EQ(qav_write_named_matrix(s.get(), kKind, mat.get()), 0) << stored_error();
    Be golden = block_head(with_names);
    golden.header(kKind, kDenseFloat, 36).f32({1, 0, 3, 0, 5, -6}).i32({3, 2, 2});
    EXPECT_EQ(s.data(), block_end(golden).b);
    EXPECT_EQ(rows_of(*mat), kValues);  // the rows are turned back after writing

    auto file = written([&](FILE *out) { return qav_write_named_matrix(out, kKind, mat.get()); });
    ASSERT_TRUE(file);
    // Through its parent, and from the block itself.
    for (fiffDirNode node : {file->dirtree, block(file)}) {
      Named back(qav_read_named_matrix(file.get(), node, kKind), qav_free_named_matrix);
      ASSERT_TRUE(back) << stored_error();
      expect_same(*back, *mat);
      if (!with_names) {
        EXPECT_EQ(back->rowlist, nullptr);
        EXPECT_EQ(back->collist, nullptr);
      }
    }
  }
}

TEST_F(NamedMatrixFile, SparseLayoutAndReadBackInBothCodings) {
  // The data tag: values, indices, pointers, then nz, m, n and 2.
  const struct {
    int coding;
    bool with_names;
    int32_t type;
    std::vector<int32_t> inds, ptrs;
    std::vector<float> vals;
  } layouts[] = {
      {FIFFT_MATRIX_RCS, true, 0x40200004, {0, 2, 1, 2}, {0, 2, 4}, {1, 3, 5, -6}},
      {FIFFT_MATRIX_CCS, false, 0x40100004, {0, 1, 0, 1}, {0, 1, 2, 4}, {1, 5, 3, -6}},
  };
  for (const auto &l : layouts) {
    SparseNamed mat = l.with_names
                          ? sparse_named(kValues, Names{"a", "b"}, Names{"x", "y", "z"}, l.coding)
                          : sparse_named(kValues, std::nullopt, std::nullopt, l.coding);
    BudgetStream s;
    ASSERT_EQ(qav_write_sparse_named_matrix(s.get(), kKind, mat.get()), 0) << stored_error();
    Be golden = block_head(l.with_names);
    golden.header(kKind, l.type, (int32_t)(4 * (8 + l.ptrs.size()) + 16));
    for (float v : l.vals) golden.f32({v});
    for (int32_t v : l.inds) golden.i32({v});
    for (int32_t v : l.ptrs) golden.i32({v});
    golden.i32({4, 2, 3, 2});
    EXPECT_EQ(s.data(), block_end(golden).b) << l.coding;
  }

  for (int coding : {FIFFT_MATRIX_RCS, FIFFT_MATRIX_CCS}) {
    for (bool with_names : {true, false}) {
      SCOPED_TRACE(std::to_string(coding) + (with_names ? " with names" : " without names"));
      SparseNamed mat = with_names ? sparse_named(kValues, Names{"a", "b"}, std::nullopt, coding)
                                   : sparse_named(kValues, std::nullopt, std::nullopt, coding);
      auto file =
          written([&](FILE *out) { return qav_write_sparse_named_matrix(out, kKind, mat.get()); });
      ASSERT_TRUE(file);
      SparseNamed back(qav_read_sparse_named_matrix(file.get(), file->dirtree, kKind),
                       qav_free_sparse_named_matrix);
      ASSERT_TRUE(back) << stored_error();
      expect_same(*back, *mat);
    }
  }
}

// A name tag is written only for a text that is not empty: a present list
// of no names (a matrix of no rows) has none. (A list holding an empty name
// is refused: it would not come back.)
TEST_F(NamedMatrixFile, NoNameTagForAnEmptyText) {
  char **no_rows = fresh_names(Names{});
  Named mat(qav_build_named_matrix(0, 1, no_rows, fresh_names(Names{"c"}), qav_cmatrix(0, 1)),
            qav_free_named_matrix);
  BudgetStream s;
  ASSERT_EQ(qav_write_named_matrix(s.get(), kKind, mat.get()), 0) << stored_error();
  Be golden;
  golden.header(FIFF_BLOCK_START, FIFFT_INT, 4).i32({357});
  golden.header(3504, FIFFT_INT, 4).i32({0}).header(3505, FIFFT_INT, 4).i32({1});
  golden.header(3503, FIFFT_STRING, 1).bytes(text("c"));
  golden.header(kKind, kDenseFloat, 12).i32({1, 0, 2});
  EXPECT_EQ(s.data(), block_end(golden).b);
  std::free(no_rows);  // a list of no names is not released with the record
}

// The first writer that fails ends the operation: what was written before it
// stays, nothing follows it.
TEST(NamedMatrixWrite, FirstFailingWriteEndsIt) {
  Named dense = named(kValues, Names{"a", "b"}, Names{"x", "y", "z"});
  SparseNamed sparse = sparse_named(kValues, Names{"a", "b"}, std::nullopt, FIFFT_MATRIX_CCS);
  const std::function<int(FILE *)> writers[] = {
      [&](FILE *out) { return qav_write_named_matrix(out, kKind, dense.get()); },
      [&](FILE *out) { return qav_write_sparse_named_matrix(out, kKind, sparse.get()); },
  };
  for (const auto &write : writers) {
    BudgetStream whole;
    ASSERT_EQ(write(whole.get()), 0);
    const Bytes all = whole.data();
    // Tag headers lie at these offsets; a budget one byte into a header lets
    // everything before it through.
    std::vector<size_t> starts;
    for (size_t at = 0; at < all.size();) {
      starts.push_back(at);
      at += 16 + (size_t)base::get_be32(all.data() + at + 8);
    }
    EXPECT_GE(starts.size(), 5u);
    for (size_t at : starts) {
      BudgetStream cut(at + 1);
      EXPECT_EQ(write(cut.get()), -1) << at;
      EXPECT_EQ(cut.data(), Bytes(all.begin(), all.begin() + at)) << at;
    }
  }
}

// ---- Reading files laid out by hand --------------------------------------------

TEST_F(NamedMatrixFile, TagsInAnyOrderCountsOptional) {
  Fif f = file_head();
  f.start(FIFFB_QAV_NAMED_MATRIX);
  f.tag(3503, FIFFT_STRING, text("x:y:z"));
  f.tag(kKind, kDenseFloat, dense_bytes(2, 3));
  f.tag(3502, FIFFT_STRING, text("a:b"));
  f.int_tag(3505, 3);
  f.end(FIFFB_QAV_NAMED_MATRIX);
  auto file = saved(f);
  ASSERT_TRUE(file);
  Named back(qav_read_named_matrix(file.get(), file->dirtree, kKind), qav_free_named_matrix);
  ASSERT_TRUE(back) << stored_error();
  expect_same(*back, *named({{1, 2, 3}, {4, 5, 6}}, Names{"a", "b"}, Names{"x", "y", "z"}));
}

// In a parent, the first named-matrix child holding the kind is the one read,
// whatever becomes of it; other blocks are passed over.
TEST_F(NamedMatrixFile, FirstChildHoldingTheKindEndsTheSearch) {
  Fif f = file_head();
  f.start(FIFFB_QAV_NAMED_MATRIX);  // without the kind
  f.tag(kKind + 1, kDenseFloat, dense_bytes(1, 1));
  f.end(FIFFB_QAV_NAMED_MATRIX);
  f.start(FIFFB_MEAS_INFO);  // not a named matrix
  f.tag(kKind, kDenseFloat, dense_bytes(3, 3));
  f.end(FIFFB_MEAS_INFO);
  f.start(FIFFB_QAV_NAMED_MATRIX);
  f.tag(kKind, kDenseFloat, dense_bytes(2, 1));
  f.tag(kKind + 2, FIFFT_STRING, text("not a matrix"));
  f.end(FIFFB_QAV_NAMED_MATRIX);
  f.start(FIFFB_QAV_NAMED_MATRIX);
  f.tag(kKind + 2, kDenseFloat, dense_bytes(1, 2));
  f.end(FIFFB_QAV_NAMED_MATRIX);
  auto file = saved(f);
  ASSERT_TRUE(file);
  Named found(qav_read_named_matrix(file.get(), file->dirtree, kKind), qav_free_named_matrix);
  ASSERT_TRUE(found) << stored_error();
  EXPECT_EQ(rows_of(*found), (Rows{{1}, {2}}));

  // The third block's kind + 2 is no matrix: the fourth is not looked at.
  EXPECT_EQ(qav_read_named_matrix(file.get(), file->dirtree, kKind + 2), nullptr);
  EXPECT_EQ(stored_error(), "fiff_get_matrix_dims: tag does not contain a matrix!");

  // No block holds the kind: the lookup's message.
  EXPECT_EQ(qav_read_sparse_named_matrix(file.get(), file->dirtree, kKind + 3), nullptr);
  EXPECT_EQ(stored_error().rfind("Desired tag", 0), 0u) << stored_error();

  // No named-matrix child at all: null, and the store is left alone.
  err_set_error("earlier");
  EXPECT_EQ(qav_read_named_matrix(file.get(), file->dirtree->children[1], kKind), nullptr);
  EXPECT_EQ(stored_error(), "earlier");
}

}  // namespace
