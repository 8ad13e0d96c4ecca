#include "fiff/fiff_write_faults.h"

#include <cerrno>

namespace fiff {

namespace {

// The n-th write from now fails; with keep_failing, so does every later one.
thread_local int writes_until_failure = 0;
thread_local bool keep_failing = false;

bool injected_failure() {
  if (writes_until_failure <= 0 || --writes_until_failure > 0) return false;
  if (keep_failing) writes_until_failure = 1;
  errno = ENOSPC;
  return true;
}

}  // namespace

size_t write_bytes(const void *p, size_t n, FILE *out) {
  if (injected_failure()) return 0;
  return std::fwrite(p, 1, n, out);
}

void fail_write_after(int n) {
  writes_until_failure = n > 0 ? n : 0;
  keep_failing = false;
}

void fail_writes_from(int n) {
  writes_until_failure = n > 0 ? n : 0;
  keep_failing = n > 0;
}

}  // namespace fiff
