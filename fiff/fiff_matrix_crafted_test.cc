// The crafted matrix files of fuzz/crafted/matrix: each must be refused by
// the reader its NAME.expected names, with the message on its second line,
// and the tag must be left as it was.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_matrix.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_sparse.h"
#include "fiff/fiff_type_spec.h"
#include "tests/support/fiff_test_file.h"

namespace {

using fiff_test::stored_error;
namespace fs = std::filesystem;

// Each reader, its result released; true when it accepted the tag.
template <typename T>
bool take(T *result) {
  std::free(result);  // a refusal is expected: anything else fails the test
  return result != nullptr;
}

const std::map<std::string, std::function<bool(fiffTag)>> &readers() {
  static const std::map<std::string, std::function<bool(fiffTag)>> all = {
      {"fiff_get_matrix_dims", [](fiffTag t) { return take(fiff_get_matrix_dims(t)); }},
      {"fiff_get_float_matrix", [](fiffTag t) { return take(fiff_get_float_matrix(t)); }},
      {"fiff_get_float_matrix3", [](fiffTag t) { return take(fiff_get_float_matrix3(t)); }},
      {"fiff_get_int_matrix", [](fiffTag t) { return take(fiff_get_int_matrix(t)); }},
      {"fiff_get_double_complex_matrix",
       [](fiffTag t) { return take(fiff_get_double_complex_matrix(t)); }},
      {"fiff_get_float_sparse_matrix",
       [](fiffTag t) { return take(fiff_get_float_sparse_matrix(t)); }},
  };
  return all;
}

// Reads the file's tags in order with one record, as a reader of the file
// would, up to its last matrix tag, and gives that to the reader.
void check(const fs::path &fif, const std::string &reader, const std::string &message) {
  fiffFile file = fiff_open(fif.c_str());
  ASSERT_NE(file, nullptr) << stored_error();
  int last = -1;
  for (int k = 0; k < file->nent && file->dir[k].kind != -1; k++)
    if (fiff_type_fundamental(file->dir[k].type) == FIFFT_MATRIX) last = k;
  ASSERT_GE(last, 0);
  err_clear_error();
  if (reader == "fiff_get_matrix_dims_from_file") {
    EXPECT_EQ(fiff_get_matrix_dims_from_file(file->fd, &file->dir[last]), nullptr);
  } else {
    fiff::OwnedTag tag;
    for (int k = 0; k <= last; k++)
      ASSERT_GE(fiff_read_this_tag(file->fd, file->dir[k].pos, &tag), 0) << stored_error();
    ASSERT_EQ(readers().count(reader), 1u) << reader;
    void *block = tag.data;
    const int size = tag.size;
    EXPECT_FALSE(readers().at(reader)(&tag));
    EXPECT_EQ(tag.data, block);
    EXPECT_EQ(tag.size, size);
  }
  EXPECT_EQ(stored_error(), message);
  fiff_close(file);
}

TEST(CraftedMatrixFiles, EachIsRefusedWithItsMessage) {
  const auto cases = fiff_test::crafted_cases(QAV_SOURCE_DIR, "matrix");
  for (const fiff_test::CraftedCase &c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    ASSERT_FALSE(c.message.empty());
    check(c.file, c.reader, c.message);
  }
  EXPECT_GE(cases.size(), 15u);
}

}  // namespace
