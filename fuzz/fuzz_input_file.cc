/*
 * Keeps one temporary directory and one output stream per process in function-local statics,
 * created on first use; any setup failure aborts.
 */
#include "fuzz_input_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {

struct WorkDir {
  std::string path;
  WorkDir() {
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so templ then holds the real name.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qav_fuzz.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = templ;
  }
  ~WorkDir() {
    // With an error code, a failed removal doesn't throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string &work_dir() {
  // Destroyed at normal exit only: after an abort the directory and its input remain.
  static WorkDir dir;
  return dir.path;
}

std::string write_input(const char *name, const uint8_t *data, size_t size) {
  std::string path = work_dir() + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  // Buffered bytes may fail to reach the disk until fclose, so its result counts too.
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

FILE *sink() {
  static FILE *f = std::fopen("/dev/null", "w");
  if (f == nullptr) std::abort();
  return f;
}

void expect(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace fuzz
