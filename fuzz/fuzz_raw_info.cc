// Loading the description of a raw data file.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "qav/qav_raw_routines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::write_input("in.fif", data, size);
  // The alternative raw data block is allowed, to reach that path too.
  for (int allow_zandri = 0; allow_zandri <= 1; allow_zandri++) {
    qavRawInfo info = nullptr;
    if (qav_load_raw_info(path.c_str(), allow_zandri, &info) == 0) qav_free_raw_info(info);
  }
  qav_is_raw_data_file(path.c_str());
  return 0;
}
