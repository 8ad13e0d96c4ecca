// Tags read through an open fiffFileRec, and the external data files that
// such tags may refer to. Reading external data is not supported: a tag that
// refers to it fails the read.
#include <cstdio>
#include <cstdlib>

#include "err/errors.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_view.h"
#include "fiff_io.h"

int fiff_read_tag_ext(fiffFile file, fiffTag tag) {
  int pos = fiff_read_tag(file->fd, tag);
  if (pos < 0 || tag->type != FIFFT_DATA_REF_STRUCT) return pos;
  fiffDataRefRec ref;
  if (!fiff::TagView::host(tag, pos).read(0, &ref)) return -1;
  fiff_data_t data = fiff_ext_read_data(file, &ref);
  std::free(tag->data);
  tag->data = data;
  return data == nullptr ? -1 : pos;
}

int fiff_read_this_tag_ext(fiffFile file, long pos, fiffTag tag) {
  if (fiff::seek_to_position(file->fd, pos) != 0) return -1;
  return fiff_read_tag_ext(file, tag);
}

FILE *fiff_ext_data_init(char *filename) {
  FILE *fd = std::fopen(filename, "wb");
  if (fd == nullptr) err_set_sys_error("External data file open");
  return fd;
}

int fiff_ext_data_finish(FILE *fd) {
  if (fd == nullptr) return 0;
  if (std::fclose(fd) != 0) {
    err_set_sys_error("External data file close");
    return -1;
  }
  return 0;
}

fiff_data_t fiff_ext_read_data(fiffFile /*file*/, fiffDataRef ref) {
  if (ref != nullptr)
    std::fprintf(stderr, "external data : type = %d endian = %d size = %ld offset = %ld\n",
                 ref->type, ref->endian, (long)ref->size, (long)ref->offset);
  err_set_error("Cannot read external data yet");
  return nullptr;
}
