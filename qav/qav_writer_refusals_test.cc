// Writers refuse what their own readers would refuse or change, before
// anything is written: the stream stays where it was and the file as it was.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "err/errors.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_process_bads.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/named_matrix_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::stored_error;
using qav_test::Named;
using qav_test::Names;
using qav_test::Rows;
using qav_test::SparseNamed;
using qav_test::named;
using qav_test::sparse_named;

constexpr int kKind = 3415;  // a kind that holds matrices
// Zeros among the values give the sparse forms something to leave out: five of the nine elements
// are stored.
const Rows kValues = {{1, 0, 3}, {0, 5, -6}, {0, 0, 7}};

// The cast only fits the writer's parameter type. The names are string literals, so nothing may
// write through these pointers.
int write_bads(FILE *out, std::vector<const char *> names) {
  return qav_write_bad_channel_list(out, const_cast<char **>(names.data()), (int)names.size());
}

// The matrix with a name list whose entry k is null.
Named with_null_row_name(int k) {
  Named mat = named(kValues, Names{"a", "b", "c"}, std::nullopt);
  // The entry owns its string, so it is freed before the pointer is overwritten. k must be 0, 1 or
  // 2.
  std::free(mat->rowlist[k]);
  mat->rowlist[k] = nullptr;
  return mat;
}

// A sparse matrix under names and counts of another size.
SparseNamed resized(int nrow, int ncol) {
  // Built without names, so that changing the counts below leaves no name list of the wrong
  // length. The data inside keeps its 3 x 3 size.
  SparseNamed mat = sparse_named(kValues, std::nullopt, std::nullopt, FIFFT_MATRIX_RCS);
  mat->nrow = nrow;
  mat->ncol = ncol;
  return mat;
}

// Each input has a single defect, so the expected message can only come from that one. The cases
// then run through one loop, which checks the return value, the message, the stream position and
// the file's bytes.
TEST(WriterRefusals, NothingIsWrittenForWhatCannotComeBack) {
  Named colon_row = named(kValues, Names{"a", "B:2", "c"}, Names{"x", "y", "z"});
  Named empty_col = named(kValues, Names{"a", "b", "c"}, Names{"x", "", "z"});
  // The null comes last, behind two good names: a writer that checked names while writing them
  // would already have put out something by then.
  Named null_row = with_null_row_name(2);
  Named negative = named(kValues, std::nullopt, std::nullopt);
  negative->nrow = -3;
  SparseNamed smaller = resized(2, 2), wider = resized(3, 4);
  SparseNamed sparse_colon = sparse_named(kValues, std::nullopt, Names{"x", "y:", "z"},
                                          FIFFT_MATRIX_CCS);
  // The counts agree with the data that is removed next, so the missing data is the only thing
  // left to refuse.
  SparseNamed no_data = resized(3, 3);
  qav_free_sparse(no_data->data);
  // Cleared so that the later release of the matrix does not meet the freed pointer.
  no_data->data = nullptr;

  const struct {
    const char *what;
    // Several of these calls capture the matrices above by reference, so the matrices have to
    // outlive the table.
    std::function<int(FILE *)> write;
    std::string message;
  } cases[] = {
      {"bad channels, a colon", [](FILE *o) { return write_bads(o, {"A 1", "B:2", "C 3"}); },
       "The name \"B:2\" cannot be stored in a name list: it holds a colon"},
      {"bad channels, an empty name", [](FILE *o) { return write_bads(o, {"A 1", ""}); },
       "The name \"\" cannot be stored in a name list: it is empty"},
      {"bad channels, only a colon", [](FILE *o) { return write_bads(o, {":"}); },
       "The name \":\" cannot be stored in a name list: it holds a colon"},
      {"bad channels, a null name", [](FILE *o) { return write_bads(o, {"A 1", nullptr}); },
       "A null name cannot be stored in a name list"},
      {"row name with a colon",
       [&](FILE *o) { return qav_write_named_matrix(o, kKind, colon_row.get()); },
       "The name \"B:2\" cannot be stored in a name list: it holds a colon"},
      {"empty column name",
       [&](FILE *o) { return qav_write_named_matrix(o, kKind, empty_col.get()); },
       "The name \"\" cannot be stored in a name list: it is empty"},
      {"null row name", [&](FILE *o) { return qav_write_named_matrix(o, kKind, null_row.get()); },
       "A null name cannot be stored in a name list"},
      {"negative size", [&](FILE *o) { return qav_write_named_matrix(o, kKind, negative.get()); },
       "qav_write_named_matrix: invalid matrix size -3 x 3"},
      {"no dense matrix", [](FILE *o) { return qav_write_named_matrix(o, kKind, nullptr); },
       "Input matrix missing in qav_write_named_matrix"},
      {"sparse, fewer rows and columns named",
       [&](FILE *o) { return qav_write_sparse_named_matrix(o, kKind, smaller.get()); },
       "Size of the named matrix (2 x 2) and of its data (3 x 3) conflict."},
      {"sparse, more columns named",
       [&](FILE *o) { return qav_write_sparse_named_matrix(o, kKind, wider.get()); },
       "Size of the named matrix (3 x 4) and of its data (3 x 3) conflict."},
      {"sparse, column name with a colon",
       [&](FILE *o) { return qav_write_sparse_named_matrix(o, kKind, sparse_colon.get()); },
       "The name \"y:\" cannot be stored in a name list: it holds a colon"},
      {"sparse, no data",
       [&](FILE *o) { return qav_write_sparse_named_matrix(o, kKind, no_data.get()); },
       "Input matrix missing in qav_write_sparse_named_matrix"},
      {"no sparse matrix", [](FILE *o) { return qav_write_sparse_named_matrix(o, kKind, nullptr); },
       "Input matrix missing in qav_write_sparse_named_matrix"},
  };

  test_support::TempDir dir;
  const std::string path = dir.file("out.fif");
  const std::string earlier = "what the file held before";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Mode "w+b" empties the file, so each case starts afresh whatever the one before it left.
    base::StdioPtr out(std::fopen(path.c_str(), "w+b"));
    ASSERT_TRUE(out);
    ASSERT_GE(std::fputs(earlier.c_str(), out.get()), 0);
    // Without this, a message left by the previous case could pass for this one's: the last two
    // cases expect the same text.
    err_clear_error();
    EXPECT_EQ(c.write(out.get()), -1);
    EXPECT_EQ(stored_error(), c.message);
    // ftell also counts bytes still in the stream's buffer, so output that has not reached the
    // disk shows up too. The earlier text puts the position at 25.
    EXPECT_EQ(std::ftell(out.get()), (long)earlier.size());
    // Closing flushes the buffer. Read before this, the file could lack the earlier text or hide
    // bytes the writer had added.
    out.reset();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
  }
}

}  // namespace
