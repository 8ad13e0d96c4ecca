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
#include "fiff/fiff_test_file.h"
#include "qav/qav_named_matrix.h"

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
  const fs::path dir = fs::path(QAV_SOURCE_DIR) / "fuzz" / "crafted" / "named_matrix";
  int count = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".fif") continue;
    SCOPED_TRACE(entry.path().filename().string());
    fs::path expected = entry.path();
    expected.replace_extension(".expected");
    std::ifstream in(expected);
    std::string reader, message;
    ASSERT_TRUE(std::getline(in, reader) && std::getline(in, message)) << expected;
    fiff_test::FiffFile file(fiff_open(entry.path().c_str()));
    ASSERT_TRUE(file) << stored_error();
    err_clear_error();
    EXPECT_FALSE(read_with(reader, file.get()));
    EXPECT_EQ(stored_error(), message);
    count++;
  }
  EXPECT_GE(count, 19);
}

}  // namespace
