// Reading a transform text file; a transformation that was read is printed,
// written out and must read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input_file.h"
#include "qav/qav_coord_transforms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = fuzz::write_input("trans.txt", data, size);
  fiffCoordTrans t = qav_read_transform_ascii(path.c_str(), FIFFV_COORD_HEAD, FIFFV_COORD_MRI);
  if (t == nullptr) return 0;
  qav_print_coord_transform_label_both(fuzz::sink(), "fuzz ", t);
  const std::string copy = fuzz::work_dir() + "/written.txt";
  if (qav_write_transform_ascii(copy.c_str(), t) == 0) {
    fiffCoordTrans back = qav_read_transform_ascii(copy.c_str(), FIFFV_COORD_HEAD, FIFFV_COORD_MRI);
    if (back == nullptr) {
      std::fprintf(stderr, "a written transform file does not read back\n");
      std::abort();
    }
    std::free(back);
  }
  std::free(t);
  return 0;
}
