// The crafted files of fuzz/crafted/named_matrix: each must be refused by the
// named-matrix reader its NAME.expected names, with the message on its
// second line, when the matrix of kind 3415 is looked for among the blocks
// of the file's top level.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_open.h"
#include "qav/qav_named_matrix.h"
#include "tests/support/fiff_test_file.h"

namespace {

namespace fs = std::filesystem;
using fiff_test::stored_error;

constexpr int kKind = 3415;

// True when the reader accepted the file (which fails the test).
bool read_with(const std::string &reader, fiffFile file) {
  if (reader == "qav_read_named_matrix") {
    qavNamedMatrix m = qav_read_named_matrix(file, file->dirtree, kKind);
    qav_free_named_matrix(m);
    return m != nullptr;
  }
  EXPECT_EQ(reader, "qav_read_sparse_named_matrix");
  qavSparseNamedMatrix m = qav_read_sparse_named_matrix(file, file->dirtree, kKind);
  qav_free_sparse_named_matrix(m);
  return m != nullptr;
}

TEST(CraftedNamedMatrixFiles, EachIsRefusedWithItsMessage) {
  const auto cases = fiff_test::crafted_cases(QAV_SOURCE_DIR, "named_matrix");
  for (const fiff_test::CraftedCase &c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    ASSERT_FALSE(c.message.empty());
    fiff_test::FiffFile file(fiff_open(c.file.c_str()));
    ASSERT_TRUE(file) << stored_error();
    err_clear_error();
    EXPECT_FALSE(read_with(c.reader, file.get()));
    EXPECT_EQ(stored_error(), c.message);
  }
  EXPECT_GE(cases.size(), 19u);
}

}  // namespace
