// Insertion into the tag chain: new tags are written behind the old end of
// the file, and only when all of them are there is the anchor relinked to
// them, with one header write. A failure before that leaves the chain as it
// was, and what was appended is cut off.
#include "fiff/fiff_insert.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/checked.h"
#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_file_edit.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_tag_header.h"

namespace {

int illegal_point() {
  err_set_error("illegal insertion point in fiff_insert_after!");
  return -1;
}

}  // namespace

int fiff_insert_after(fiffFile dest, int where, fiffTag tags, int ntag) {
  if (ntag == 0) return 0;
  if (ntag < 0) {
    err_printf_set_error("illegal number of tags (%d) in fiff_insert_after!", ntag);
    return -1;
  }
  if (dest == nullptr || dest->fd == nullptr || dest->dir == nullptr || tags == nullptr ||
      where < 1 || where > dest->nent - 2)
    return illegal_point();
  FILE *fd = dest->fd;
  const fiffDirEntryRec anchor_ent = dest->dir[where];

  fiffTagRec anchor = {0, 0, 0, 0, nullptr};
  if (fiff_read_tag_header(fd, anchor_ent.pos, &anchor) < 0) return -1;
  // The tag that follows the anchor in the chain, if any.
  fiff_int_t successor = FIFFV_NEXT_NONE;
  if (anchor.next > 0) {
    successor = anchor.next;
  } else if (anchor.next == FIFFV_NEXT_SEQ) {
    long long behind = (long long)anchor_ent.pos + fiff::kTagHeaderBytes + anchor.size;
    if (!base::checked_narrow(behind, &successor)) return illegal_point();
  }
  for (int k = 0; k < ntag - 1; k++) tags[k].next = FIFFV_NEXT_SEQ;
  tags[ntag - 1].next = successor;

  if (std::fseek(fd, 0, SEEK_END) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
  const long old_end = std::ftell(fd);
  fiff_int_t first_new;
  if (old_end < 0 || !base::checked_narrow(old_end, &first_new)) {
    err_set_sys_error("ftell");
    return -1;
  }

  // The new directory is made before anything is written.
  size_t nent = (size_t)dest->nent;
  size_t total;
  if (!base::checked_add(nent, (size_t)ntag, &total) || total > (size_t)INT_MAX) return illegal_point();
  base::MallocPtr<fiffDirEntryRec> dir(
      static_cast<fiffDirEntryRec *>(std::malloc(total * sizeof(fiffDirEntryRec))));
  if (!dir) {
    err_set_error("fiff_insert_after: memory allocation failed.");
    return -1;
  }
  const size_t keep = (size_t)where + 1;
  std::memcpy(dir.get(), dest->dir, keep * sizeof(fiffDirEntryRec));
  for (int k = 0; k < ntag; k++) {
    const int pos = fiff_write_tag(fd, &tags[k]);
    if (pos < 0) {
      fiff::cut_back(fd, old_end);
      return -1;
    }
    dir.get()[keep + (size_t)k] = {tags[k].kind, tags[k].type, tags[k].size, pos};
  }
  if (std::fflush(fd) != 0) {
    err_set_sys_error("fiff_write_tag");
    fiff::cut_back(fd, old_end);
    return -1;
  }
  std::memcpy(dir.get() + keep + ntag, dest->dir + keep, (nent - keep) * sizeof(fiffDirEntryRec));

  // Only now does the chain lead to the new tags.
  const fiff_int_t old_next = anchor.next;
  anchor.next = first_new;
  if (fiff_rewrite_tag_header(fd, anchor_ent.pos, &anchor) != 0) {
    anchor.next = old_next;
    (void)fiff_rewrite_tag_header(fd, anchor_ent.pos, &anchor);  // the message of the failure stays
    fiff::cut_back(fd, old_end);
    return -1;
  }
  std::free(dest->dir);
  dest->dir = dir.release();
  dest->nent = (int)total;
  return 0;
}
