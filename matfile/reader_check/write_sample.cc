// Writes the sample MAT file that the external readers are checked against:
// the structure QAV_check with one field of every kind the converter writes,
// and each field value again as a top-level variable top_<field>, so that
// readers that list only top-level variables show every class and shape.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "matfile/mat_file.h"

namespace {

mxArray *numeric(mxClassID c, mwSize m, mwSize n, const void *values, size_t bytes) {
  const mwSize dims[2] = {m, n};
  mxArray *a = mxCreateNumericArray(2, dims, c, mxREAL);
  if (a != nullptr && bytes > 0) std::memcpy(mxGetData(a), values, bytes);
  return a;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s out.mat\n", argv[0]);
    return 2;
  }
  // Values column by column.
  const int16_t i16[] = {1, -32768, -2, 5, 32767, -6};             // 2 x 3
  const int32_t i32[] = {2147483647, -2147483647 - 1, 7};          // 3 x 1
  const float f32[] = {1.5f, -0.25f, 3e38f, 1e-7f};                // 2 x 2
  const double f64[] = {3.141592653589793, -1e-300, 0.1};          // 1 x 3
  const int32_t scalar[] = {42};                                   // 1 x 1
  const double trans[] = {0.5, -0.25, 0.0, 0.0, 0.125, 1.0, 0.0, 0.0,
                          -1.0, 0.0, 0.75, 0.0, 0.01, -0.02, 0.04, 1.0};  // 4 x 4
  // Multi-row, padded, non-ASCII from UTF-8 and from Latin-1 bytes.
  const char *names[] = {"MEG 0113", "Str\xC3\xB6m", "caf\xE9"};
  // One row, non-ASCII.
  const char *label[] = {"\xC2\xB5V \xC2\xB1 5 \xE2\x82\xAC"};

  const char *fields[] = {"i16", "i32", "f32", "f64", "scalar", "names", "label", "bufs",
                          "trans", "unset"};
  const int nfields = sizeof fields / sizeof fields[0];
  std::vector<mxArray *> values = {
      numeric(mxINT16_CLASS, 2, 3, i16, sizeof i16),
      numeric(mxINT32_CLASS, 3, 1, i32, sizeof i32),
      numeric(mxSINGLE_CLASS, 2, 2, f32, sizeof f32),
      numeric(mxDOUBLE_CLASS, 1, 3, f64, sizeof f64),
      numeric(mxINT32_CLASS, 1, 1, scalar, sizeof scalar),
      mxCreateCharMatrixFromStrings(3, names),
      mxCreateCharMatrixFromStrings(1, label),
      numeric(mxINT32_CLASS, 0, 4, nullptr, 0),
      numeric(mxDOUBLE_CLASS, 4, 4, trans, sizeof trans),
  };  // the last field stays unset

  MATFile *f = matOpen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  int failed = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    failed |= values[k] == nullptr || matPutVariable(f, ("top_" + std::string(fields[k])).c_str(),
                                                     values[k]) != 0;
  }
  const mwSize one[2] = {1, 1};
  mxArray *s = mxCreateStructArray(2, one, nfields, fields);
  for (size_t k = 0; k < values.size(); ++k) mxSetFieldByNumber(s, 0, static_cast<int>(k), values[k]);
  failed |= s == nullptr || matPutVariable(f, "QAV_check", s) != 0;
  mxDestroyArray(s);
  if (failed) {
    matDiscard(f);
    std::fprintf(stderr, "%s: could not write the sample\n", argv[1]);
    return 1;
  }
  if (matClose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
