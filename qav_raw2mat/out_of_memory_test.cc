// Memory running out at any allocation of a run: the run fails with its
// message and status 1 (nothing throws out of it), and the output path keeps
// what it held, with no temporary file left beside it.
//
// Every C++ allocation of this test program goes through the operators
// below (every form the program uses, so that each pair matches), which fail
// every allocation from the n-th on once armed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "qav_raw2mat/qav_raw2mat.h"
#include "qav_raw2mat/test_util.h"

namespace {

// Allocations left before they fail; negative: never. Single-threaded.
long allocations_left = -1;

}  // namespace

void *operator new(std::size_t n) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  if (void *p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return ::operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept {
  return ::operator new(n, t);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

using qav_test::TempDir;
using Args = std::vector<std::string>;

const std::string kOld = "what the user had before";

std::vector<std::string> entries(const TempDir &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the converter with allocation n and all after it failing. Sets *hit
// when the run came that far.
int run_failing_from(const Args &args, long n, bool *hit) {
  std::vector<char *> argv{const_cast<char *>("qav_raw2mat")};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int status = -1;
  allocations_left = n;
  try {
    status = qav_raw2mat_run(static_cast<int>(argv.size()) - 1, argv.data(), 0);
  } catch (...) {
    allocations_left = -1;
    ADD_FAILURE() << "an exception left the run at allocation " << n;
  }
  *hit = allocations_left == 0;
  allocations_left = -1;
  return status;
}

TEST(OutOfMemory, EveryAllocationOfARunCanFailCleanly) {
  TempDir dir;
  ASSERT_TRUE(qav_test::make_sample(dir, "raw.fif",
                                    {"--meg", "2", "--eeg", "1", "--stim", "1", "--seconds",
                                     "0.05", "--sfreq", "1000", "--bufsize", "20"}));
  { std::ofstream(dir.file("sel.txt")) << "MEG 0002\nsti 014\n"; }
  const std::string out = dir.file("out.mat");
  const std::vector<std::string> files = {"out.mat", "raw.fif", "sel.txt"};
  for (const Args &args : {Args{"--raw", dir.file("raw.fif"), "--mat", out},
                           Args{"--raw", dir.file("raw.fif"), "--sel", dir.file("sel.txt"),
                                "--mat", out, "--tag", "run1"},
                           Args{"--raw", dir.file("raw.fif"), "--info", "--mat", out}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    for (long n = 0;; n++) {
      { std::ofstream(out) << kOld; }
      bool hit = false;
      int status;
      {
        qav_test::StderrCapture quiet(dir);
        status = run_failing_from(args, n, &hit);
      }
      ASSERT_EQ(entries(dir), files) << "allocation " << n;
      const std::string now = qav_test::read_file(out);
      if (!hit) {  // every allocation of the run succeeded
        EXPECT_EQ(status, 0);
        EXPECT_NE(now, kOld);
        break;
      }
      if (status == 0) {
        EXPECT_EQ(now.substr(126, 2), "IM") << "allocation " << n;
        continue;
      }
      ASSERT_EQ(status, 1) << "allocation " << n;
      EXPECT_EQ(now, kOld) << "allocation " << n;
      EXPECT_NE(err_get_error(), nullptr) << "allocation " << n;
    }
  }
}

}  // namespace
