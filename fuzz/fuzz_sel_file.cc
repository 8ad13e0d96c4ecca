// Reading a channel selection file.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_process_bads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::write_input("sel.txt", data, size);
  char **names = nullptr;
  int nnames = 0;
  if (qav_read_bad_channels(path.c_str(), &names, &nnames) == 0) {
    // Join and split again: the other consumers of names.
    char *joined = qav_name_list_to_string(names, nnames);
    char **back = nullptr;
    int nback = 0;
    qav_string_to_name_list(joined, &back, &nback);
    qav_free_name_list(back, nback);
    free(joined);
    qav_free_name_list(names, nnames);
  }
  return 0;
}
