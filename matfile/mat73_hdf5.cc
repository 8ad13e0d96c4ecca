#include "matfile/mat73_hdf5.h"

#include <cstdlib>
#include <cstring>

namespace matfile::h5 {

void quiet_library() {
  static bool done = false;
  if (done) return;
  done = true;
  // A file whose last writes failed (a full disk) cannot be closed: the
  // library keeps it open, and its clean-up at exit would try the close
  // again and crash. The process ends without that clean-up; every file
  // that succeeds is closed by us.
  H5dont_atexit();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

namespace {

// The library's file drivers describe a failed system call with
// "errno = N" in the message of the innermost error.
herr_t find_errno(unsigned, const H5E_error2_t *err, void *data) {
  auto *found = static_cast<int *>(data);
  if (*found != 0 || err == nullptr || err->desc == nullptr) return 0;
  const char *at = std::strstr(err->desc, "errno = ");
  if (at == nullptr) return 0;
  const long e = std::strtol(at + std::strlen("errno = "), nullptr, 10);
  if (e > 0 && e < 4096) *found = static_cast<int>(e);
  return 0;
}

}  // namespace

int last_system_error() {
  int found = 0;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, find_errno, &found);
  H5Eclear2(H5E_DEFAULT);
  return found;
}

}  // namespace matfile::h5
