// A directory of a FIFF file: its length, and writing it into the file.
#include <climits>
#include <cstdio>

#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_view.h"

// The count includes the terminating entry of kind -1: three tags and a terminator give 4, and
// only a null directory gives 0. The array must hold a terminator, since nothing else stops the
// loop.
int fiff_how_many_entries(fiffDirEntry dir) {
  if (dir == nullptr) return 0;
  int n = 1;
  while (dir[n - 1].kind != -1) n++;
  return n;
}

int fiff_put_dir(FILE *fd, fiffDirEntry dir) {
  const int nent = fiff_how_many_entries(dir);
  int k = 0;
  while (k < nent - 1 && dir[k].kind != FIFF_DIR_POINTER) k++;
  // The terminator does not count as a match. A null directory ends here too, with 0 >= -1, before
  // dir[k] is touched.
  if (k >= nent - 1) {
    std::fprintf(stderr, "Could not find place for directory!\n");
    return -1;
  }
  const long ptr_pos = dir[k].pos;
  fiff::OwnedTag ptr;
  // The pointer is rewritten with its header as read: it must hold an int.
  if (fiff_read_this_tag(fd, ptr_pos, &ptr) < 0 || ptr.type != FIFFT_INT ||
      !fiff::TagView::host(&ptr, ptr_pos).fits<fiff_int_t>(0, 1)) {
    std::fprintf(stderr, "Could not read FIFF_DIR_POINTER!\n");
    return -1;
  }
  int dir_pos = -1;
  // The tag's size field is an int, so the byte count of the entries must fit one.
  if (nent <= INT_MAX / (int)sizeof(fiffDirEntryRec)) {
    fiffTagRec dtag = {FIFF_DIRECTORY, FIFFT_DIR_ENTRY_STRUCT,
                       nent * (int)sizeof(fiffDirEntryRec), FIFFV_NEXT_NONE, dir};
    dir_pos = fiff_write_this_tag(fd, -1, &dtag);
  }
  if (dir_pos < 0 || !fiff::MutableTagView::host(&ptr, ptr_pos).write<fiff_int_t>(0, dir_pos)) {
    std::fprintf(stderr, "Could not update directory!\n");
    return -1;
  }
  // The pointer goes out last, so a failed directory write leaves the old pointer in the file.
  if (fiff_write_this_tag(fd, ptr_pos, &ptr) < 0) {
    std::fprintf(stderr, "Could not update directory pointer!\n");
    return -1;
  }
  return 0;
}
