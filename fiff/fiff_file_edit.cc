/*
 * Reads or rewrites a single tag header at a given position, and cuts a file back to an earlier
 * length. Both header steps seek first, so they do not depend on where the stream stood.
 */
#include "fiff/fiff_file_edit.h"

#include "base/platform.h"
#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_read.h"

int fiff_read_tag_header(FILE *f, long pos, fiffTag tag) {
  if (fiff::seek_for_read(f, pos) != 0) return -1;
  const int at = fiff::read_header_here(f, tag);
  if (at < 0 || fiff::check_tag_data(f, at, tag) != 0) return -1;
  return at;
}

int fiff_rewrite_tag_header(FILE *f, long pos, const fiffTagRec *tag) {
  if (fiff::seek_to_position(f, pos) != 0 || fiff::write_header(f, tag) != 0) return -1;
  if (std::fflush(f) != 0) {
    err_set_sys_error("fiff_write_tag");
    return -1;
  }
  return 0;
}

void fiff::cut_back(FILE *f, long pos) {
  if (std::fflush(f) != 0) base::platform::drop_buffered_output(f);
  if (fiff_truncate_file(fileno(f), (off_t)pos) != 0) err_set_sys_error("ftruncate");
  // Cutting does not move the stream, and a write from beyond the new end would leave a gap.
  if (std::fseek(f, pos, SEEK_SET) != 0) err_set_sys_error("fseek");
}
