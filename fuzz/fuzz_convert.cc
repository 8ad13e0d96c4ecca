// The whole conversion through the converter's run function, in data mode and
// with --info. The data matrix is capped, so that mutated skip counts do not
// turn into gigabytes of zeros.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input_file.h"
#include "qav_raw2mat/qav_raw2mat.h"

namespace {
constexpr uint64_t kMaxMatrixBytes = 64ull << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in = fuzz::write_input("in.fif", data, size);
  std::string out = fuzz::work_dir() + "/out.mat";
  std::string prog = "qav_raw2mat";
  std::string raw = "--raw", mat = "--mat", info = "--info";
  char *data_argv[] = {prog.data(), raw.data(), in.data(), mat.data(), out.data(), nullptr};
  qav_raw2mat_run(5, data_argv, kMaxMatrixBytes);
  char *info_argv[] = {prog.data(), raw.data(), in.data(), info.data(), mat.data(), out.data(),
                       nullptr};
  qav_raw2mat_run(6, info_argv, kMaxMatrixBytes);
  std::remove(out.c_str());
  return 0;
}
