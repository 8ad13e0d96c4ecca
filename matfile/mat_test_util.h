/*
 * Helpers shared by the MAT-file layer's tests: a scratch directory that
 * removes itself, and whole-file reads and writes.
 */
#ifndef MATFILE_MAT_TEST_UTIL_H
#define MATFILE_MAT_TEST_UTIL_H

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace matfile_test {

// Copying is deleted because two owners would each remove the same directory tree.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "matfile_test.XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer.
    // ADD_FAILURE is used because fatal assertions cannot return from a constructor.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload reports file system errors without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Every entry, hidden ones included, sorted.
  std::vector<std::string> entries() const { return entries_of(path_); }
  static std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting lets tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty vector, the same as an empty file.
inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::string &text) {
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> bytes_of(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace matfile_test

#endif
