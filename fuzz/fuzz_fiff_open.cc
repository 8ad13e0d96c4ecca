// Opening a FIFF file: identifier, stored or scanned directory, block tree;
// then the readers that walk what the open built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fiff/fiff.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::write_input("in.fif", data, size);
  fiffFile file = fiff_open(path.c_str());
  if (file != nullptr) {
    // Walk what the open built, so that a tree pointing at nonsense shows.
    fiffDirNode *found = fiff_dir_tree_find(file->dirtree, FIFFB_RAW_DATA);
    for (fiffDirNode *n = found; n && *n; n++) {
      fiffTag tag = fiff_dir_tree_get_tag(file, *n, FIFF_DATA_BUFFER);
      if (tag) {
        free(tag->data);
        free(tag);
      }
      if ((*n)->id != nullptr) fiff_dir_tree_find_id(file->dirtree, (*n)->id);
    }
    free(found);
    fiff_close(file);
  }
  return 0;
}
