#include "fiff/fiff_file_edit.h"

#include "base/platform.h"
#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_io.h"

namespace fiff {

int rewrite_header(FILE *f, long pos, const fiffTagRec &tag) {
  if (std::fseek(f, pos, SEEK_SET) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
  fiffTagRec header = tag;
  header.data = nullptr;
  if (fiff_write_tag_info(f, &header) < 0) return -1;
  if (std::fflush(f) != 0) {
    err_set_sys_error("fiff_write_tag");
    return -1;
  }
  return 0;
}

void cut_back(FILE *f, long pos) {
  if (std::fflush(f) != 0) base::platform::drop_buffered_output(f);
  if (fiff_truncate_file(fileno(f), (off_t)pos) != 0) err_set_sys_error("ftruncate");
  if (std::fseek(f, pos, SEEK_SET) != 0) err_set_sys_error("fseek");
}

}  // namespace fiff
