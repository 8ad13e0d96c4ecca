/*
 * Checks the two readers of channel selection files on real files in a temporary directory. The
 * fixture writes a text byte for byte and turns the list read from it into C++ strings, so most
 * cases are pairs of content and expected names. Where the outputs themselves matter, the reader
 * is called directly with marks in them, which must survive when there is no file name or reading
 * fails.
 */
#include "qav/qav_process_bads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "err/errors.h"
#include "qav/qav_named_matrix.h"
#include "tests/support/temp_dir.h"

namespace {

using Names = std::vector<std::string>;

// Each write replaces the same sel.txt, so a test reads one content before it writes the next.
class SelectionFile : public testing::Test {
 protected:
  std::string write(const std::string &content) {
    std::string path = dir_ + "/sel.txt";
    // Binary mode keeps carriage returns and NULs as given. The stream is a temporary, closed at
    // the end of this statement, so the bytes are in the file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Reads path; the names, or {"<failed>"} when the reader fails.
  Names read(const std::string &path) {
    char **list = nullptr;
    int n = 0;
    if (qav_read_bad_channels(path.c_str(), &list, &n) != 0) return {"<failed>"};
    if (n == 0) {
      // No names must mean a null list; the range built from it below is then empty.
      EXPECT_EQ(list, nullptr);
    }
    Names res(list, list + n);
    qav_free_name_list(list, n);
    return res;
  }

  // dir_ is initialised from tmp_, so tmp_ must stay declared before it.
  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// The NUL cases pass the length (9 and 7 bytes), since a literal converted without one would end
// at its first NUL.
TEST_F(SelectionFile, NamesAreWholeLinesKeptVerbatim) {
  struct Case {
    const char *what;
    std::string content;
    Names names;
  } cases[] = {
      {"inner blank", "STI 014\n", {"STI 014"}},
      {"trailing blank", "STI 014 \n", {"STI 014 "}},
      {"leading blank and tab", " \tMEG 0111\n", {" \tMEG 0111"}},
      {"carriage return stays", "MEG 0111\r\nMEG 0112\r\n", {"MEG 0111\r", "MEG 0112\r"}},
      {"last line without newline", "A\nB", {"A", "B"}},
      {"only one newline removed", "A\n\n\nB\n", {"A", "B"}},
      {"# only in the first column", "#c\n #x\nA # b\n", {" #x", "A # b"}},
      {"repeats stay", "A\nB\nA\n", {"A", "B", "A"}},
      {"comments and blank lines",
       "# pick\n\n  \n\t\r\n#\nMEG 0111\n\n# more\nEEG 001\n",
       {"MEG 0111", "EEG 001"}},
      {"several names on a line are one", "A B C\n", {"A B C"}},
      {"empty file", "", {}},
      {"only comments and blanks", "# a\n\n \r\n", {}},
      // A NUL from the file ends the piece's text; nothing is read beyond it.
      {"NUL inside a line", std::string("AB\0CD\nEF\n", 9), {"AB", "EF"}},
      {"NUL first", std::string("\0XY\nEF\n", 7), {"EF"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(write(c.content)), c.names);
  }
}

// The reader for files of other editors: a byte-order mark at the start and
// one carriage return at a line's end are taken off; the rest as above.
TEST_F(SelectionFile, OtherEditorsFilesLoseTheirMarkAndCarriageReturns) {
  // Where A or B follows the mark the literal is split, because a hex escape takes in every hex
  // digit after it: \xBFB would be one escape.
  struct Case {
    const char *what;
    std::string content;
    Names names;
  } cases[] = {
      {"CR LF", "MEG 0111\r\nMEG 0112\r\n", {"MEG 0111", "MEG 0112"}},
      {"mark, then a name", "\xEF\xBB\xBFMEG 0111\n", {"MEG 0111"}},
      {"mark, then a comment", "\xEF\xBB\xBF# picks\r\nA\r\n", {"A"}},
      {"mark alone on its line", "\xEF\xBB\xBF\r\nA\n", {"A"}},
      {"mark alone", "\xEF\xBB\xBF", {}},
      {"a mark later is part of the name", "A\n\xEF\xBB\xBF" "B\n", {"A", "\xEF\xBB\xBF" "B"}},
      {"CR at the end of the file", "A\nB\r", {"A", "B"}},
      {"one CR only", "A\r\r\n", {"A\r"}},
      {"CR inside a name stays", "A\rB\r\n", {"A\rB"}},
      {"blanks before the CR stay", "STI 014 \r\n", {"STI 014 "}},
      {"blank and comment lines", "\r\n \t\r\n#x\r\n #y\r\n", {" #y"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write(c.content);
    char **list = nullptr;
    int n = 0;
    ASSERT_EQ(qav_read_channel_selection(path.c_str(), &list, &n), 0);
    EXPECT_EQ(Names(list, list + n), c.names);
    qav_free_name_list(list, n);
  }
  // The library's reader keeps both.
  EXPECT_EQ(read(write("\xEF\xBB\xBF" "A\r\n")), (Names{"\xEF\xBB\xBF" "A\r"}));
}

// fgets puts at most 499 characters into the reader's 500-byte buffer, so a line of 600 comes as
// 499 and 101, the newline going with the second piece.
TEST_F(SelectionFile, LongLinesComeInPiecesOf499) {
  std::string a(499, 'a'), b(101, 'b');
  EXPECT_EQ(read(write(a + b + "\n")), (Names{a, b}));
  // A piece of exactly 499 leaves only the newline, a blank piece.
  EXPECT_EQ(read(write(a + "\nX\n")), (Names{a, "X"}));
  // Each piece is judged on its own: a '#' or blanks at a piece's start count.
  EXPECT_EQ(read(write(a + "#comment\n")), (Names{a}));
  EXPECT_EQ(read(write(a + "   \t\n")), (Names{a}));
  EXPECT_EQ(read(write(a + " x\n")), (Names{a, " x"}));
}

TEST_F(SelectionFile, NoFileNameLeavesOutputsAlone) {
  char *sentinel = nullptr;
  // The address of a local is a value the reader cannot produce, so storing either null or a new
  // list would show.
  char **list = &sentinel;
  int n = 42;
  EXPECT_EQ(qav_read_bad_channels(nullptr, &list, &n), 0);
  EXPECT_EQ(qav_read_bad_channels("", &list, &n), 0);
  EXPECT_EQ(list, &sentinel);
  EXPECT_EQ(n, 42);
}

TEST_F(SelectionFile, FailuresSayWhyAndLeaveOutputsAlone) {
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir_ + "/missing.txt", dir_ + "/missing.txt : No such file or directory"},
      // Opens, then every read fails.
      {dir_, dir_ + " : Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the message of the case before, so the text compared below comes from this call.
    err_clear_error();
    char *sentinel = nullptr;
    char **list = &sentinel;
    int n = 42;
    EXPECT_EQ(qav_read_bad_channels(c.path.c_str(), &list, &n), -1);
    EXPECT_EQ(list, &sentinel);
    EXPECT_EQ(n, 42);
    // Stops the test before a null message could be made into a std::string.
    ASSERT_NE(err_get_error(), nullptr);
    EXPECT_EQ(std::string(err_get_error()), c.message);
  }
}

}  // namespace
