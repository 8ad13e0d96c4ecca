// Null in place of the record, list, vector or stream: every release does
// nothing, every copy and conversion gives null (an empty list), every
// printer prints nothing. The sanitizer build reports any that looks at it.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_sparse.h"
#include "fiff/fiff_trans.h"
#include "qav/qav_allocs.h"
#include "qav/qav_coord_transforms.h"
#include "qav/qav_misc.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_prints.h"
#include "qav/qav_raw_routines.h"
#include "qav/qav_sparse_matop.h"

namespace {

// What a call with null gave: for a pointer result, true when it is null.
using Call = std::function<bool(FILE *out)>;

// Runs a split that has no input and checks that both outputs were reset. It takes a plain
// function pointer, so the lambdas passed to it must not capture anything.
bool no_list(void (*split)(char ***, int *)) {
  // The pointer starts as its own address, which is a convenient non-null value. Together with the
  // count of -1 it makes the check fail if the split leaves its outputs alone.
  char **list = reinterpret_cast<char **>(&list);
  int n = -1;
  split(&list, &n);
  return list == nullptr && n == 0;
}

// The element type is deduced, so one helper serves strings, name lists, matrices and records
// alike. It does not release the result, which is expected to be null.
template <typename T>
bool null(T *res) {
  return res == nullptr;
}

// Functions without a result return true from their lambda, so what is tested for them is that
// they come back and print nothing. The others turn their result into the bool: null for copies,
// picks and conversions, an empty list for the splits, -1 for the sparse printers.
TEST(NullArguments, ReleasesCopiesConversionsAndPrinters) {
  // These values and the transform below are real data for the cases without a stream, so that the
  // stream is the only thing missing there. The lambdas capture them by reference, which holds
  // because the table is run within this function.
  const float v[] = {1, 2};
  const double dv[] = {1, 2};
  const int iv[] = {1, 2};
  fiffCoordTransRec t = {};
  const struct {
    const char *what;
    Call call;
  } cases[] = {
      // Releases.
      {"qav_free_name_list", [](FILE *) { qav_free_name_list(nullptr, 3); return true; }},
      {"qav_free_named_matrix", [](FILE *) { qav_free_named_matrix(nullptr); return true; }},
      {"qav_free_sparse_named_matrix",
       [](FILE *) { qav_free_sparse_named_matrix(nullptr); return true; }},
      {"qav_free_sparse", [](FILE *) { qav_free_sparse(nullptr); return true; }},
      {"qav_free_cmatrix", [](FILE *) { qav_free_cmatrix(nullptr); return true; }},
      {"qav_free_dcmatrix", [](FILE *) { qav_free_dcmatrix(nullptr); return true; }},
      {"qav_free_icmatrix", [](FILE *) { qav_free_icmatrix(nullptr); return true; }},
      {"meg_free_cmatrix", [](FILE *) { meg_free_cmatrix(nullptr); return true; }},
      {"meg_free_dcmatrix", [](FILE *) { meg_free_dcmatrix(nullptr); return true; }},
      {"meg_free_icmatrix", [](FILE *) { meg_free_icmatrix(nullptr); return true; }},
      {"qav_free_raw_info", [](FILE *) { qav_free_raw_info(nullptr); return true; }},
      {"fiff_close", [](FILE *) { fiff_close(nullptr); return true; }},
      {"fiff_dir_tree_free", [](FILE *) { fiff_dir_tree_free(nullptr); return true; }},
      {"destroy_fiff_sparse_matrix_t",
       [](FILE *) { destroy_fiff_sparse_matrix_t(fiff_sparse_matrix_t{}); return true; }},
      // Copies and picks.
      {"qav_strdup", [](FILE *) { return null(qav_strdup(nullptr)); }},
      {"qav_dup_name_list", [](FILE *) { return null(qav_dup_name_list(nullptr, 3)); }},
      {"qav_dup_named_matrix", [](FILE *) { return null(qav_dup_named_matrix(nullptr)); }},
      {"qav_dup_sparse_named_matrix",
       [](FILE *) { return null(qav_dup_sparse_named_matrix(nullptr)); }},
      {"qav_dup_sparse_matrix", [](FILE *) { return null(qav_dup_sparse_matrix(nullptr)); }},
      {"fiff_dup_transform", [](FILE *) { return null(fiff_dup_transform(nullptr)); }},
      {"qav_pick_from_named_matrix",
       [](FILE *) { return null(qav_pick_from_named_matrix(nullptr, nullptr, 0, nullptr, 0)); }},
      {"qav_pick_from_sparse_named_matrix",
       [](FILE *) {
         // Null name lists with count 0 are a valid request for everything, so the missing matrix
         // is the only reason for a null result here.
         return null(qav_pick_from_sparse_named_matrix(nullptr, nullptr, 0, nullptr, 0));
       }},
      {"qav_clear_from_named_matrix",
       [](FILE *) { return null(qav_clear_from_named_matrix(nullptr, nullptr, 0, nullptr, 0)); }},
      {"qav_clear_from_sparse_named_matrix",
       [](FILE *) {
         return null(qav_clear_from_sparse_named_matrix(nullptr, nullptr, 0, nullptr, 0));
       }},
      {"qav_pick_row_col_sparse",
       [](FILE *) { return null(qav_pick_row_col_sparse(nullptr, nullptr, 0, nullptr, 0)); }},
      // Conversions.
      {"fiff_invert_transform", [](FILE *) { return null(fiff_invert_transform(nullptr)); }},
      {"qav_convert_to_dense", [](FILE *) { return null(qav_convert_to_dense(nullptr)); }},
      {"qav_convert_to_sparse",
       [](FILE *) { return null(qav_convert_to_sparse(nullptr, 2, 2, FIFFT_MATRIX_RCS, 0)); }},
      {"qav_name_list_to_string", [](FILE *) { return null(qav_name_list_to_string(nullptr, 2)); }},
      {"qav_channel_names_to_string",
       [](FILE *) { return null(qav_channel_names_to_string(nullptr, 2)); }},
      {"qav_string_to_name_list",
       [](FILE *) {
         // The inner lambda fixes the text to null and leaves just the two outputs, which is the
         // form no_list expects.
         return no_list([](char ***l, int *n) { qav_string_to_name_list(nullptr, l, n); });
       }},
      {"qav_channel_names_to_name_list",
       [](FILE *) {
         // The count of 2 claims channels that are not there. The function has to go by the null
         // pointer and not by the count.
         return no_list([](char ***l, int *n) { qav_channel_names_to_name_list(nullptr, 2, l, n); });
       }},
      // Printers: no record, or no stream.
      {"qav_print_vector", [](FILE *o) { qav_print_vector(o, "x", nullptr, 2); return true; }},
      {"qav_print_dvector", [](FILE *o) { qav_print_dvector(o, "x", nullptr, 2); return true; }},
      {"qav_print_ivector", [](FILE *o) { qav_print_ivector(o, "x", nullptr, 2); return true; }},
      {"qav_print_vector, no stream",
       [&](FILE *) { qav_print_vector(nullptr, "x", v, 2); return true; }},
      {"qav_print_dvector, no stream",
       [&](FILE *) { qav_print_dvector(nullptr, "x", dv, 2); return true; }},
      {"qav_print_ivector, no stream",
       [&](FILE *) { qav_print_ivector(nullptr, "x", iv, 2); return true; }},
      {"qav_print_named_matrix",
       [](FILE *o) { qav_print_named_matrix(o, "x", nullptr); return true; }},
      {"qav_print_sparse", [](FILE *o) { return qav_print_sparse(o, nullptr) == -1; }},
      {"qav_print_sparse_all", [](FILE *o) { return qav_print_sparse_all(o, nullptr) == -1; }},
      {"qav_print_coord_transform",
       [](FILE *o) { qav_print_coord_transform(o, nullptr); return true; }},
      {"qav_print_coord_transform_label",
       [](FILE *o) { qav_print_coord_transform_label(o, "x", nullptr); return true; }},
      {"qav_print_coord_transform_both",
       [](FILE *o) { qav_print_coord_transform_both(o, nullptr); return true; }},
      {"qav_print_coord_transform_label_both",
       [](FILE *o) { qav_print_coord_transform_label_both(o, "x", nullptr); return true; }},
      {"qav_print_coord_transform, no stream",
       [&](FILE *) { qav_print_coord_transform_both(nullptr, &t); return true; }},
      {"fiff_dir_tree_print", [](FILE *) { fiff_dir_tree_print(nullptr); return true; }},
  };
  // Each case gets its own memory stream and its own capture of standard output, so a stray
  // character is reported under the name of the call that wrote it.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    // Stops the test at once, because a null stream would turn the missing-record cases into
    // missing-stream cases and prove nothing about the record.
    ASSERT_NE(out, nullptr);
    // Standard output is watched as well, since fiff_dir_tree_print takes no stream and a printer
    // given a null one might fall back to it.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(c.call(out));
    // Ends the capture before the next round starts another one, as GoogleTest allows only one
    // capture of a stream at a time.
    const std::string on_stdout = testing::internal::GetCapturedStdout();
    // Closing flushes the stream and brings text and size up to date, so it must come before they
    // are read. The buffer stays valid until the free below.
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "");
    EXPECT_EQ(on_stdout, "");
    std::free(text);
  }
  // The picks and printers that fail say why, as the sparse pick does.
  EXPECT_EQ(qav_pick_from_named_matrix(nullptr, nullptr, 0, nullptr, 0), nullptr);
  // The pick is called again just above because the message has to be read before a later call
  // stores another. In the table, further cases follow it.
  EXPECT_STREQ(err_get_error(), "Input matrix missing in qav_pick_from_named_matrix");
  // The stream is a real one, so only the matrix is missing. The message covers both causes and
  // does not say which of them applied.
  EXPECT_EQ(qav_print_sparse(stdout, nullptr), -1);
  EXPECT_STREQ(err_get_error(), "Matrix or stream missing in qav_print_sparse");
}

}  // namespace
