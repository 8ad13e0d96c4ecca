/*
 * Helpers shared by the MAT-file layer's tests: whole-file reads and writes.
 */
#ifndef TESTS_SUPPORT_MAT_TEST_UTIL_H
#define TESTS_SUPPORT_MAT_TEST_UTIL_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace matfile_test {

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> bytes_of(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace matfile_test

#endif
