// Sizes that reach the library from a file may ask for more memory than the
// process can have. The functions that promise null then give null with a
// message, and the process goes on: none of them ends it.
//
// The checks run in a child process whose address space is limited to what
// it already uses plus a little. That works in the sanitizer build too,
// whose reserved shadow memory is counted in what the process already uses;
// its allocator gives null there (allocator_may_return_null, set for this
// test program in qav_allocs_test.cc) rather than stopping the process.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_open.h"
#include "qav/qav_allocs.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_sparse_matop.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::put32;
using fiff_test::put_float;

constexpr int kKind = 3415;  // a kind that holds matrices

// A sparse float matrix tag of m x n holding the value 2.5 as its one
// element, in the last row and column: RCS when m is the smaller size,
// else CCS, so that the tag holds only a few pointers whatever the sizes.
Bytes one_element(int32_t m, int32_t n, bool rcs) {
  Bytes d;
  put_float(d, 2.5f);
  put32(d, rcs ? n - 1 : m - 1);
  const int32_t lists = rcs ? m : n;
  for (int32_t k = 0; k < lists; k++) put32(d, 0);
  put32(d, 1);
  for (int32_t v : {1, m, n, 2}) put32(d, v);
  return d;
}

// Two named-matrix blocks: 8 x 2147483647 in RCS, 2147483647 x 8 in CCS. As
// dense matrices each would take 64 GiB.
std::string crafted_file(const test_support::TempDir &dir) {
  fiff_test::Fif f;
  f.id_tag(FIFF_FILE_ID, {FIFFC_VERSION, {1, 2}, {3, 4}});
  f.int_tag(FIFF_DIR_POINTER, -1);
  for (bool rcs : {true, false}) {
    const int32_t m = rcs ? 8 : INT_MAX, n = rcs ? INT_MAX : 8;
    f.start(FIFFB_QAV_NAMED_MATRIX);
    f.int_tag(FIFF_QAV_NROW, m);
    f.int_tag(FIFF_QAV_NCOL, n);
    f.tag(kKind, rcs ? 0x40200004 : 0x40100004, one_element(m, n, rcs));
    f.end(FIFFB_QAV_NAMED_MATRIX);
  }
  f.nop();
  const std::string path = dir.file("huge.fif");
  std::ofstream(path, std::ios::binary).write((const char *)f.b.data(), (std::streamsize)f.b.size());
  return path;
}

// The address space the process takes now.
rlim_t address_space() {
  unsigned long pages = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
  std::fclose(statm);
  return (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
}

int failures = 0;

// A result that must be null with the message.
void expect_refused(const char *what, const void *res, const std::string &message) {
  const char *stored = err_get_error();
  if (res != nullptr || stored == nullptr || message != stored) {
    std::fprintf(stderr, "%s: %s, message \"%s\"\n", what, res ? "a result" : "null",
                 stored ? stored : "(none)");
    failures++;
  }
}

// In the child: everything below runs with 32 MiB more address space than
// the process has once a dense named matrix of 64 MiB is made. Ends the
// process with the number of checks that failed.
[[noreturn]] void limited_run(const std::string &path) {
  const int nrow = 4, ncol = 1 << 22;
  qavNamedMatrix dense = qav_build_named_matrix(nrow, ncol, nullptr, nullptr,
                                                qav_cmatrix(nrow, ncol));
  for (int i = 0; i < nrow; i++) std::fill(dense->data[i], dense->data[i] + ncol, 1.0f);
  const rlim_t limit = address_space() + (rlim_t{32} << 20);
  const struct rlimit lowered = {limit, limit};
  if (setrlimit(RLIMIT_AS, &lowered) != 0) std::abort();

  fiffFile file = fiff_open(path.c_str());
  fiffDirNode *blocks = file ? fiff_dir_tree_find(file->dirtree, FIFFB_QAV_NAMED_MATRIX) : nullptr;
  if (blocks == nullptr || blocks[0] == nullptr || blocks[1] == nullptr) _exit(100);
  for (int k = 0; k < 2; k++) {
    qavSparseNamedMatrix sparse = qav_read_sparse_named_matrix(file, blocks[k], kKind);
    if (sparse == nullptr) {
      std::fprintf(stderr, "block %d not read: %s\n", k, err_get_error());
      _exit(101);
    }
    err_clear_error();
    expect_refused("qav_convert_to_dense", qav_convert_to_dense(sparse->data),
                   "qav_convert_to_dense: memory allocation failed.");
    if (k == 1) {  // 8 columns, a result of 2147483647 values
      std::vector<float> ones(8, 1.0f);
      expect_refused("qav_sparse_vec_mult", qav_sparse_vec_mult(sparse->data, ones.data()),
                     "qav_sparse_vec_mult: memory allocation failed.");
    }
    // What fits is still made.
    qavSparseNamedMatrix copy = qav_dup_sparse_named_matrix(sparse);
    if (copy == nullptr) {
      std::fprintf(stderr, "block %d: no copy: %s\n", k, err_get_error());
      failures++;
    }
    qav_free_sparse_named_matrix(copy);
    qav_free_sparse_named_matrix(sparse);
  }
  err_clear_error();
  expect_refused("qav_dup_named_matrix", qav_dup_named_matrix(dense),
                 "qav_dup_named_matrix: memory allocation failed.");
  err_clear_error();
  expect_refused("qav_pick_from_named_matrix",
                 qav_pick_from_named_matrix(dense, nullptr, 0, nullptr, 0),
                 "qav_pick_from_named_matrix: memory allocation failed.");
  std::free(blocks);
  fiff_close(file);
  qav_free_named_matrix(dense);
  _exit(failures);
}

TEST(MemoryLimit, SizesFromAFileDoNotEndTheProcess) {
  test_support::TempDir dir;
  const std::string path = crafted_file(dir);
  EXPECT_EXIT(limited_run(path), testing::ExitedWithCode(0), "");
}

}  // namespace
