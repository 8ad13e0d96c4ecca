/*
 * Checks the colon-separated name lists, the channel-name conversions and the dense and sparse
 * named matrices, using small inputs whose results can be worked out by hand. C results are turned
 * into C++ values before they are compared: take and take_string copy and then free, while
 * outcome_of only reads and leaves the release to its caller. The pick and clear tests feed tables
 * of NameCase to run_cases, which puts each case through a dense operation and its sparse
 * counterpart and expects the same Outcome from both. Refusals are compared by their stored error
 * text, so outcome_of has to run before another call can replace that text.
 */
#include "qav/qav_named_matrix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "err/errors.h"
#include "qav/qav_allocs.h"
#include "qav/qav_misc.h"
#include "qav/qav_prints.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/named_matrix_test_util.h"

namespace {

using qav_test::Names;

// An owned C name list built from the given names, released on scope exit.
struct List {
  char **list = nullptr;
  int n = 0;
  List() = default;
  // Copies each name with qav_strdup, so the list never points at the literals it was built from.
  // At least one slot is allocated, because calloc may return null for a size of zero.
  List(std::initializer_list<const char *> names) {
    n = static_cast<int>(names.size());
    list = static_cast<char **>(std::calloc(n ? n : 1, sizeof(char *)));
    int k = 0;
    for (const char *s : names) list[k++] = qav_strdup(s);
  }
  // The destructor frees the list, so a copied List would free the same names a second time.
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  ~List() { qav_free_name_list(list, n); }
};

// Takes over a list returned by the code under test and gives its names.
Names take(char **list, int n) {
  // A null entry becomes "<null>", since a std::string cannot be built from a null pointer. The
  // names are copied before the list goes, and n must be the count returned with the list because
  // it also drives the release.
  Names res;
  for (int k = 0; k < n; k++) res.push_back(list[k] ? list[k] : "<null>");
  qav_free_name_list(list, n);
  return res;
}

// Copies the text before releasing it with std::free, so s must come from the malloc family. A
// null result shows up as "<null>" and cannot be mistaken for an empty string.
std::string take_string(char *s) {
  std::string res = s ? s : "<null>";
  std::free(s);
  return res;
}

// Leading, trailing and doubled colons add nothing: ":X::Y Z:" falls into "", "X", "", "Y Z" and
// "", of which only "X" and "Y Z" are kept. Blanks belong to the names, so " a : b " gives " a "
// and " b ".
TEST(NameListSplit, EmptyItemsYieldNoEntryAndBlanksStay) {
  struct Case {
    const char *text;
    Names names;
  } cases[] = {
      {":X::Y Z:", {"X", "Y Z"}},
      {"X", {"X"}},
      {" a : b ", {" a ", " b "}},
      {"", {}},
      {":::", {}},
      {nullptr, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    // The text is copied first so that the check at the end can tell whether splitting wrote into
    // its input.
    std::string before = c.text ? c.text : "";
    char *stale = nullptr;
    char **list = &stale;  // must be overwritten
    // An impossible count: if the function left n alone, the comparison with the expected size
    // would fail even for an empty result.
    int n = -7;
    qav_string_to_name_list(c.text, &list, &n);
    // No names must mean a null list, not an allocated list of length zero.
    if (c.names.empty()) {
      EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(n, static_cast<int>(c.names.size()));
    EXPECT_EQ(take(list, n), c.names);
    if (c.text) {
      EXPECT_EQ(before, c.text);
    }
  }
}

TEST(NameListJoin, ColonsBetweenNamesOnly) {
  List one{"X"}, three{"X", "Y", "Z"}, middle_empty{"X", "", "Z"};
  EXPECT_EQ(take_string(qav_name_list_to_string(one.list, one.n)), "X");
  EXPECT_EQ(take_string(qav_name_list_to_string(three.list, three.n)), "X:Y:Z");
  // Joining keeps an empty name as two adjacent colons, but splitting drops it, so the round trip
  // below turns three names into two.
  char *joined = qav_name_list_to_string(middle_empty.list, middle_empty.n);
  ASSERT_STREQ(joined, "X::Z");
  // Exact allocation: the sum of (length + 1) over the names.
  EXPECT_EQ(std::strlen(joined) + 1, 1u + 1 + 0 + 1 + 1 + 1);
  char **list;
  int n;
  qav_string_to_name_list(joined, &list, &n);
  std::free(joined);
  EXPECT_EQ(take(list, n), (Names{"X", "Z"}));

  // A missing list and a count of 0 both give null, not an empty string.
  EXPECT_EQ(qav_name_list_to_string(nullptr, 3), nullptr);
  EXPECT_EQ(qav_name_list_to_string(three.list, 0), nullptr);
}

// Every entry equal to one of the given names goes and the rest keep their order: deleting "X"
// from X, Y, X, Z leaves Y, Z. A lower-case "x" matches nothing, so all four names come back.
TEST(NameListDelete, RemovesEveryOccurrenceCaseSensitively) {
  List base{"X", "Y", "X", "Z"};
  struct Case {
    List del;
    Names left;
  };
  // The empty braces in the last case select the default constructor of List, so the names to
  // delete are a null list with count 0.
  Case cases[] = {
      {{"X"}, {"Y", "Z"}},
      {{"x"}, {"X", "Y", "X", "Z"}},
      {{"Z", "Y", "X"}, {}},
      {{}, {"X", "Y", "X", "Z"}},
  };
  for (Case &c : cases) {
    // The result pointer starts out non-null, so a function that forgot to set it when nothing is
    // left would be noticed.
    char *stale = nullptr;
    char **res = &stale;
    int nres = -1;
    qav_delete_from_name_list(base.list, base.n, c.del.list, c.del.n, &res, &nres);
    EXPECT_EQ(nres, static_cast<int>(c.left.size()));
    if (c.left.empty()) {
      EXPECT_EQ(res, nullptr);
    }
    EXPECT_EQ(take(res, nres), c.left);
  }
  // The input stays as it was.
  EXPECT_STREQ(base.list[0], "X");
  EXPECT_STREQ(base.list[3], "Z");

  // The outputs start as a non-null list and a count of 5 and must both be reset when there is
  // nothing to delete from. base still owns its list, so res is not released here.
  char **res = base.list;
  int nres = 5;
  qav_delete_from_name_list(nullptr, 0, base.list, base.n, &res, &nres);
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(nres, 0);
}

// The result is 0 for a match and 1 for a difference, as with strcmp, so a match is false in a
// condition.
TEST(NameListMatch, SameNamesSameOrder) {
  List xy{"X", "Y"}, yx{"Y", "X"}, x{"X"};
  // Two missing lists match whatever their counts say, here 3 and 5.
  EXPECT_EQ(qav_name_list_match(nullptr, 3, nullptr, 5), 0);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, xy.list, xy.n), 0);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, yx.list, yx.n), 1);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, nullptr, 0), 1);
  // Only the first name of xy is offered, so X compares equal to X. With the full count on the
  // next line the lengths differ and the match fails.
  EXPECT_EQ(qav_name_list_match(xy.list, 1, x.list, x.n), 0);
  EXPECT_EQ(qav_name_list_match(xy.list, xy.n, x.list, x.n), 1);
}

// Gives the index of the first equal entry or -1: "A" stands at 0 and 3 and is found at 0. An
// empty name is never found, although entry 1 is empty, and a missing list or a count of 0 or less
// finds nothing.
TEST(NameListFind, FirstExactMatch) {
  List names{"A", "", "B", "A", "a"};
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "A"), 0);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "B"), 2);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "a"), 4);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, "A "), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, ""), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, names.n, nullptr), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, 0, "A"), -1);
  EXPECT_EQ(qav_find_in_name_list(names.list, -1, "A"), -1);
  EXPECT_EQ(qav_find_in_name_list(nullptr, 5, "A"), -1);
}

TEST(NameListCopy, DupAndMergeMakeFreshCopies) {
  List x{"X"}, yz{"Y", "Z"};
  EXPECT_EQ(qav_merge_name_lists(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(qav_dup_name_list(nullptr, 3), nullptr);
  EXPECT_EQ(qav_dup_name_list(yz.list, 0), nullptr);

  char **xx = qav_merge_name_lists(x.list, x.n, x.list, x.n);
  ASSERT_NE(xx, nullptr);
  // The merged list needs its own strings, and one for each entry even when the same list is given
  // twice. Shared pointers would be freed twice when both lists are released.
  EXPECT_NE(xx[0], x.list[0]);
  EXPECT_NE(xx[0], xx[1]);
  EXPECT_EQ(take(xx, 2), (Names{"X", "X"}));
  EXPECT_EQ(take(qav_merge_name_lists(yz.list, yz.n, x.list, x.n), 3), (Names{"Y", "Z", "X"}));
  EXPECT_EQ(take(qav_merge_name_lists(nullptr, 0, x.list, x.n), 1), (Names{"X"}));

  char **dup = qav_dup_name_list(yz.list, yz.n);
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup[1], yz.list[1]);
  EXPECT_EQ(take(dup, 2), (Names{"Y", "Z"}));
}

TEST(NameListFree, ToleratesNullEntriesAndEmptyLists) {
  // calloc leaves all three entries null and only the middle one is then filled, so the release
  // meets a null both before and after a real name.
  char **list = static_cast<char **>(std::calloc(3, sizeof(char *)));
  list[1] = qav_strdup("Y");
  qav_free_name_list(list, 3);  // LeakSanitizer checks that all went
  qav_free_name_list(nullptr, 4);
}

// The record starts zeroed and strncpy stops one byte short of the field, so the name is
// terminated even if it had to be cut.
fiffChInfoRec channel(const char *name) {
  fiffChInfoRec ch{};
  std::strncpy(ch.ch_name, name, sizeof(ch.ch_name) - 1);
  return ch;
}

TEST(ChannelNames, JoinThenSplit) {
  // The unnamed channel shows as a doubled colon in the joined string. The last name holds a colon
  // itself and takes part only when all four channels are used.
  fiffChInfoRec chs[] = {channel("EEG 001"), channel(""), channel("EEG 002"), channel("A:B")};
  EXPECT_EQ(take_string(qav_channel_names_to_string(chs, 3)), "EEG 001::EEG 002");
  EXPECT_EQ(qav_channel_names_to_string(chs, 0), nullptr);

  char **list;
  int n;
  qav_channel_names_to_name_list(chs, 3, &list, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(take(list, n), (Names{"EEG 001", "EEG 002"}));
  // Four channels give four names only by coincidence: the empty one is dropped and "A:B" is cut
  // at its own colon into two.
  qav_channel_names_to_name_list(chs, 4, &list, &n);
  EXPECT_EQ(take(list, n), (Names{"EEG 001", "EEG 002", "A", "B"}));
  // list still holds the address that take has just freed, so a count of 0 has to store null here
  // and not leave the pointer as it was.
  qav_channel_names_to_name_list(chs, 0, &list, &n);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(ChannelNames, UnterminatedNameFieldIsReadToItsEndOnly) {
  fiffChInfoRec chs[2] = {};
  // Fills the whole field and leaves no terminating zero, so the reader must stop at the size of
  // the field. The expected text has exactly 16 letters before the colon.
  std::memset(chs[0].ch_name, 'M', sizeof(chs[0].ch_name));
  chs[1].scanNo = 0x41414141;  // the bytes behind the field must not join in
  std::strcpy(chs[1].ch_name, "N");
  EXPECT_EQ(take_string(qav_channel_names_to_string(chs, 2)), std::string(16, 'M') + ":N");
}

// ---- Named matrices ----------------------------------------------------------

using fiff_test::stored_error;
using qav_test::Named;
using qav_test::Rows;
using qav_test::SparseNamed;
using qav_test::fresh_names;
using qav_test::named;
using qav_test::names_of;
using qav_test::rows_of;
using qav_test::sparse_named;
using qav_test::table;


// What an operation on a named matrix gave: its values and names, the input
// itself, or a refusal.
struct Outcome {
  // Set when the operation handed back its input pointer. The other fields then stay at their
  // defaults.
  bool same = false;
  Rows rows;
  // No value means that this side carries no names, which differs from a list that is present but
  // empty.
  std::optional<Names> rownames, colnames;
  std::string error;
  // Compares every field, the floats exactly. That works because the test values are small
  // integers, which a float holds without rounding.
  bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it to describe both sides
// of a failed comparison.
void PrintTo(const Outcome &o, std::ostream *os) {
  if (o.same) *os << "the input itself";
  if (!o.error.empty()) *os << "error: " << o.error;
  *os << o.rows.size() << " rows:";
  for (const auto &r : o.rows)
    for (float v : r) *os << ' ' << v;
  for (const auto &names : {o.rownames, o.colnames}) {
    *os << (names ? " names:" : " no names");
    if (names)
      for (const auto &n : *names) *os << ' ' << n;
  }
}

Outcome refused(const std::string &message) {
  Outcome o;
  o.error = message;
  return o;
}

Outcome the_input() {
  Outcome o;
  o.same = true;
  return o;
}

// Null is tested first and reported through the stored error, then identity, and only then are the
// contents read. Passing null as input therefore always describes the contents of a matrix that
// exists.
Outcome outcome_of(const qavNamedMatrixRec *res, const qavNamedMatrixRec *input) {
  if (res == nullptr) return refused(stored_error());
  if (res == input) return the_input();
  return {false, rows_of(res->data, res->nrow, res->ncol), names_of(res->rowlist, res->nrow),
          names_of(res->collist, res->ncol), ""};
}

// Goes through a temporary dense copy so that both codings can be compared with the values
// expected of the dense operation. The dimensions are kept in the record and in its sparse data,
// and the two must agree.
Outcome outcome_of(const qavSparseNamedMatrixRec *res, const qavSparseNamedMatrixRec *input) {
  if (res == nullptr) return refused(stored_error());
  if (res == input) return the_input();
  EXPECT_EQ(res->data->m, res->nrow);
  EXPECT_EQ(res->data->n, res->ncol);
  float **dense = qav_convert_to_dense(res->data);
  Outcome o = {false, rows_of(dense, res->nrow, res->ncol), names_of(res->rowlist, res->nrow),
               names_of(res->collist, res->ncol), ""};
  qav_free_cmatrix(dense);
  return o;
}

// The matrix of the examples: rows X, Y, Z; columns A, B.
const Rows kValues = {{1, 2}, {3, 4}, {5, 6}};
const Names kRows = {"X", "Y", "Z"}, kCols = {"A", "B"};

// A present list without names.
char *no_names[1] = {nullptr};
// A non-null list to be used with count 0. The picks tell it from a null list: null selects the
// whole side, this one selects nothing.
char **const kNoNames = no_names;

struct NameCase {
  const char *name;
  // No value is passed on as a null list and empty Names as kNoNames with count 0.
  std::optional<Names> rows, cols;
  Outcome expected;
};

// Runs op on the example matrix as a dense and as a sparse named matrix in
// both codings, with the names of a case as C lists, and checks that the
// input is unchanged.
template <typename DenseOp, typename SparseOp>
void run_cases(const std::vector<NameCase> &cases, DenseOp dense_op, SparseOp sparse_op,
               const std::optional<Names> &rownames = kRows,
               const std::optional<Names> &colnames = kCols) {
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    List rows, cols;
    const auto fill = [](List &l, const std::optional<Names> &names) {
      // Returning early leaves the null list and zero count that the default constructor gave.
      if (!names) return;
      l.n = (int)names->size();
      l.list = l.n > 0 ? fresh_names(names) : kNoNames;
    };
    fill(rows, c.rows);
    fill(cols, c.cols);
    // Each case gets a fresh matrix, so a change made by one operation cannot affect the next
    // case.
    Named d = named(kValues, rownames, colnames);
    qavNamedMatrix res = dense_op(d.get(), rows.list, rows.n, cols.list, cols.n);
    EXPECT_EQ(outcome_of(res, d.get()), c.expected) << "dense";
    // An operation may return its input, which d still owns, so only a separate result is released
    // here. Checking the input after this release also exposes a result that shared its storage.
    if (res != d.get()) qav_free_named_matrix(res);
    EXPECT_EQ(outcome_of(d.get(), nullptr), (Outcome{false, kValues, rownames, colnames, ""}));
    for (int coding : {FIFFT_MATRIX_RCS, FIFFT_MATRIX_CCS}) {
      SparseNamed s = sparse_named(kValues, rownames, colnames, coding);
      qavSparseNamedMatrix sres = sparse_op(s.get(), rows.list, rows.n, cols.list, cols.n);
      EXPECT_EQ(outcome_of(sres, s.get()), c.expected) << "sparse " << coding;
      // A refusal has no data to look at, and the input itself is still owned by s.
      if (sres != nullptr && sres != s.get()) {
        EXPECT_EQ(sres->data->coding, coding);
        qav_free_sparse_named_matrix(sres);
      }
    }
  }
}


TEST(PickFromNamedMatrix, RowsAndColumnsByNameInListOrder) {
  // Results follow the order of the lists, not that of the matrix: rows Y, X with column B read 4
  // and then 2. A name given twice yields its row or column twice. When both a row and a column
  // are missing, the error names the row.
  run_cases(
      {
          {"rows Y, X and column B",
           Names{"Y", "X"},
           Names{"B"},
           {false, {{4}, {2}}, Names{"Y", "X"}, Names{"B"}, ""}},
          {"everything, names included",
           std::nullopt,
           std::nullopt,
           {false, kValues, kRows, kCols, ""}},
          {"a row twice",
           Names{"Z", "Z"},
           std::nullopt,
           {false, {{5, 6}, {5, 6}}, Names{"Z", "Z"}, kCols, ""}},
          {"column repeated and reordered",
           std::nullopt,
           Names{"B", "A", "B"},
           {false, {{2, 1, 2}, {4, 3, 4}, {6, 5, 6}}, kRows, Names{"B", "A", "B"}, ""}},
          {"missing row", Names{"W"}, std::nullopt,
           refused("Row called W not found in original matrix")},
          {"missing column", std::nullopt, Names{"C"},
           refused("Column called C not found in original matrix")},
          {"rows resolved first", Names{"x"}, Names{"C"},
           refused("Row called x not found in original matrix")},
      },
      qav_pick_from_named_matrix, qav_pick_from_sparse_named_matrix);
}

// A side without names can still be taken whole, and it stays without names in the result. Asking
// for a name on that side is refused.
TEST(PickFromNamedMatrix, SidesWithoutNamesCannotBeNamed) {
  run_cases(
      {
          {"column named, no rows picked", std::nullopt, Names{"A"},
           refused("Cannot pick columns: no names for columns in original.")},
          {"all columns",
           Names{"Y"},
           std::nullopt,
           {false, {{3, 4}}, Names{"Y"}, std::nullopt, ""}},
      },
      qav_pick_from_named_matrix, qav_pick_from_sparse_named_matrix, kRows, std::nullopt);
  run_cases(
      {
          {"row named", Names{"X"}, std::nullopt,
           refused("Cannot pick rows: no names for rows in original.")},
          {"all rows",
           std::nullopt,
           Names{"B"},
           {false, {{2}, {4}, {6}}, std::nullopt, Names{"B"}, ""}},
      },
      qav_pick_from_named_matrix, qav_pick_from_sparse_named_matrix, std::nullopt, kCols);
}

TEST(PickFromNamedMatrix, SparsePartWithoutStoredElements) {
  SparseNamed s =
      sparse_named({{0, 2}, {3, 0}}, Names{"X", "Y"}, Names{"A", "B"}, FIFFT_MATRIX_RCS);
  List x{"X"}, a{"A"}, none;
  none.list = kNoNames;
  // The element at X, A is 0, so the picked part has nothing to store and the sparse pick refuses
  // it.
  EXPECT_EQ(qav_pick_from_sparse_named_matrix(s.get(), x.list, x.n, a.list, a.n), nullptr);
  EXPECT_EQ(stored_error(), "No nonzero elements specified.");
  // An empty list of names is no rows at all, not all of them.
  EXPECT_EQ(qav_pick_from_sparse_named_matrix(s.get(), none.list, 0, nullptr, 0), nullptr);
  EXPECT_EQ(stored_error(), "No nonzero elements specified.");
  Named d = named({{0, 2}, {3, 0}}, Names{"X", "Y"}, Names{"A", "B"});
  // The dense pick accepts the same empty row list and gives a matrix with 0 rows that keeps both
  // columns.
  Named empty(qav_pick_from_named_matrix(d.get(), none.list, 0, nullptr, 0), qav_free_named_matrix);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->nrow, 0);
  EXPECT_EQ(empty->ncol, 2);
}

// When no name matches, the caller gets its own matrix back and must compare pointers before
// releasing both. Names not held are ignored beside ones that are: clearing Z, W and column A
// removes one row and one column and leaves 2 and 4. Clearing a whole side is refused.
TEST(ClearFromNamedMatrix, TheInputItselfOrANewMatrix) {
  const Outcome same = the_input();
  run_cases(
      {
          {"both counts 0", Names{}, Names{}, same},
          {"a name not held", Names{"W"}, std::nullopt, same},
          {"a column name not held", std::nullopt, Names{"b"}, same},
          {"row Y",
           Names{"Y"},
           std::nullopt,
           {false, {{1, 2}, {5, 6}}, Names{"X", "Z"}, kCols, ""}},
          {"column A and a row",
           Names{"Z", "W"},
           Names{"A"},
           {false, {{2}, {4}}, Names{"X", "Y"}, Names{"B"}, ""}},
          {"every row", Names{"Z", "X", "Y"}, std::nullopt, refused("All rows would be deleted!")},
          {"the columns", std::nullopt, Names{"A", "B"}, refused("All columns would be deleted!")},
      },
      qav_clear_from_named_matrix, qav_clear_from_sparse_named_matrix);
  run_cases({{"columns", std::nullopt, Names{"A"},
              refused("Cannot clear columns: no names for columns in original.")}},
            qav_clear_from_named_matrix, qav_clear_from_sparse_named_matrix, kRows, std::nullopt);
  run_cases({{"rows", Names{"X"}, std::nullopt,
              refused("Cannot clear rows: no names for rows in original.")}},
            qav_clear_from_named_matrix, qav_clear_from_sparse_named_matrix, std::nullopt, kCols);
}

// The rows that remain are looked up again by name: a repeated name keeps
// copies of its first row.
TEST(ClearFromNamedMatrix, RepeatedNamesKeepTheFirstRow) {
  // The rows are X {1, 2}, X {3, 4} and Y {5, 6}. After Y goes, both remaining X entries find the
  // first row, so {1, 2} appears twice and {3, 4} is lost.
  run_cases({{"clear Y",
              Names{"Y"},
              std::nullopt,
              {false, {{1, 2}, {1, 2}}, Names{"X", "X"}, kCols, ""}}},
            qav_clear_from_named_matrix, qav_clear_from_sparse_named_matrix, Names{"X", "X", "Y"});
}

TEST(NamedMatrix, DuplicatesAreIndependent) {
  Named d = named(kValues, kRows, std::nullopt);
  Named copy(qav_dup_named_matrix(d.get()), qav_free_named_matrix);
  ASSERT_TRUE(copy);
  EXPECT_EQ(outcome_of(copy.get(), nullptr), (Outcome{false, kValues, kRows, std::nullopt, ""}));
  // Equal contents are not enough: values and names need storage of their own, since both matrices
  // are released separately.
  EXPECT_NE(copy->data[0], d->data[0]);
  EXPECT_NE(copy->rowlist[0], d->rowlist[0]);

  SparseNamed s = sparse_named(kValues, std::nullopt, kCols, FIFFT_MATRIX_CCS);
  SparseNamed scopy(qav_dup_sparse_named_matrix(s.get()), qav_free_sparse_named_matrix);
  ASSERT_TRUE(scopy);
  EXPECT_EQ(outcome_of(scopy.get(), nullptr), (Outcome{false, kValues, std::nullopt, kCols, ""}));
  EXPECT_NE(scopy->data->data, s->data->data);
  EXPECT_NE(scopy->collist, s->collist);
}

TEST(NamedMatrix, ScaleAndAddInPlace) {
  Named d = named(kValues, kRows, kCols);
  qav_scale_named_matrix(d.get(), -2);
  EXPECT_EQ(rows_of(d->data, 3, 2), (Rows{{-2, -4}, {-6, -8}, {-10, -12}}));
  // Only the size of mat counts: a larger addend contributes its top left.
  Named add = named({{1, 1, 9}, {2, 2, 9}, {3, 3, 9}, {9, 9, 9}}, std::nullopt, std::nullopt);
  // The addend is 4 by 3 and the target 3 by 2, so the nines in its last row and column must stay
  // out: the second row becomes -6 + 2 = -4 and -8 + 2 = -6.
  qav_add_named_matrix(d.get(), add.get());
  EXPECT_EQ(rows_of(d->data, 3, 2), (Rows{{-1, -3}, {-4, -6}, {-7, -9}}));
}

TEST(PrintNamedMatrix, ValuesOnlyFirstRowBesideTheLabel) {
  const auto printed = [](const char *label, qavNamedMatrix m) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    qav_print_named_matrix(out, label, m);
    // The text is read while the stream is still open. A memory stream updates buf and size only
    // on a flush or close, so this also depends on the printer flushing.
    const std::string text(buf != nullptr ? buf : "", size);  // flushed by the printer
    std::fclose(out);
    // The buffer of a memory stream belongs to the caller and may be freed only after the stream
    // is closed.
    std::free(buf);
    return text;
  };
  Named d = named({{1, 2.5f}, {-3, 1e10f}}, Names{"X", "Y"}, kCols);
  EXPECT_EQ(printed("M:", d.get()), "M: 1 2.5 \n-3 1e+10 \n");
  EXPECT_EQ(printed(nullptr, d.get()), "1 2.5 \n-3 1e+10 \n");
  // Without rows, just the label and its blank are printed, with no line end.
  Named none(qav_build_named_matrix(0, 2, nullptr, nullptr, qav_cmatrix(0, 2)),
             qav_free_named_matrix);
  EXPECT_EQ(printed("M:", none.get()), "M: ");
}

}  // namespace
