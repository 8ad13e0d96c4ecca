// Helpers of the converter's tests: a scratch directory, running a program
// with its output captured, capturing standard error in-process, and making
// sample raw data files with the project's generator.
#ifndef QAV_RAW2MAT_TEST_UTIL_H
#define QAV_RAW2MAT_TEST_UTIL_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qav_test {

inline const std::string kConverter = QAV_BINARY_DIR "/qav_raw2mat/qav_raw2mat";
inline const std::string kGenerator = QAV_BINARY_DIR "/tools/qav_make_sample_raw";

// A fresh directory, removed with everything in it.
using TempDir = test_support::TempDir;

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string &path) { return std::filesystem::exists(path); }

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program with args (argv[0] = program) in dir, no standard input.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const TempDir &dir) {
  RunResult r;
  const std::string out = dir.file(".stdout"), err = dir.file(".stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  r.out = read_file(out);
  r.err = read_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

// Standard error of the calling process collected into a string while the
// object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const TempDir &dir) : path_(dir.file(".captured")) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { text(); }
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  // Ends the capture (once) and returns what was written.
  const std::string &text() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      text_ = read_file(path_);
      std::remove(path_.c_str());
    }
    return text_;
  }

 private:
  std::string path_;
  int saved_ = -1;
  std::string text_;
};

// Makes a raw data file with the generator; true on success.
inline bool make_sample(const TempDir &dir, const std::string &name,
                        const std::vector<std::string> &options) {
  std::vector<std::string> args = {"--out", dir.file(name)};
  args.insert(args.end(), options.begin(), options.end());
  return run_program(kGenerator, args, dir).status == 0;
}

}  // namespace qav_test

#endif
