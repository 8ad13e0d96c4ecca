/*
 * Helpers shared by the MAT-file layer's tests: whole-file reads and writes,
 * and arrays made in one call.
 */
#ifndef TESTS_SUPPORT_MAT_TEST_UTIL_H
#define TESTS_SUPPORT_MAT_TEST_UTIL_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "matfile/mat_file.h"
#include "matfile/mat_handles.h"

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

// A real m x n numeric array of the class, every element zero.
inline matfile::ArrayPtr numeric(mxClassID c, mwSize m, mwSize n) {
  const mwSize dims[2] = {m, n};
  return matfile::ArrayPtr(mxCreateNumericArray(2, dims, c, mxREAL));
}

// A 1 x 1 structure with one field holding value.
inline matfile::ArrayPtr one_field_struct(const char *field, matfile::ArrayPtr value) {
  const mwSize one[2] = {1, 1};
  matfile::ArrayPtr s(mxCreateStructArray(2, one, 1, &field));
  mxSetFieldByNumber(s.get(), 0, 0, value.release());
  return s;
}

}  // namespace matfile_test

#endif
