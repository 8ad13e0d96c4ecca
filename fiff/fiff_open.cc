#include "fiff_open.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/handles.h"
#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_dir_scan.h"
#include "fiff/fiff_file_edit.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_view.h"
#include "fiff_dir_tree.h"
#include "fiff_io.h"

namespace {

using fiff::kTagHeaderBytes;
using fiff::MutableTagView;
using fiff::OwnedTag;
using fiff::TagView;

constexpr fiffDirEntryRec kTerminator = {-1, -1, -1, -1};

// The first header must be that of a file identifier before anything else of
// the file is believed.
int check_start(fiffFile file) {
  fiffTagRec first = {0, 0, 0, 0, nullptr};
  if (!fiff::read_header_words(file->fd, &first)) {
    if (std::ferror(file->fd))
      err_set_sys_error(file->file_name);
    else
      err_printf_set_error("File %s is too short to be a FIFF file", file->file_name);
    return -1;
  }
  if (first.kind != FIFF_FILE_ID || first.type != FIFFT_ID_STRUCT ||
      first.size != (fiff_int_t)sizeof(fiffIdRec)) {
    err_printf_set_error("File %s does not start properly!", file->file_name);
    return -1;
  }
  return 0;
}

// Reads the file identifier into file->id and the directory position.
int read_id_and_pointer(fiffFile file, int *dir_pos) {
  if (std::fseek(file->fd, 0, SEEK_SET) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
  OwnedTag tag;
  int pos = fiff_read_tag(file->fd, &tag);
  if (pos < 0) return -1;
  if (tag.kind != FIFF_FILE_ID) {
    err_set_error("FIFF file should start with FIFF_FILE_ID!");
    return -1;
  }
  fiffIdRec id;
  if (!TagView::host(&tag, pos).read(0, &id)) return -1;
  file->id = static_cast<fiffId>(std::malloc(sizeof(fiffIdRec)));
  if (file->id == nullptr) {
    err_set_error("fiff_open: memory allocation failed.");
    return -1;
  }
  *file->id = id;

  pos = fiff_read_tag(file->fd, &tag);
  if (pos < 0) return -1;
  if (tag.kind != FIFF_DIR_POINTER) {
    err_set_error("FIFF_DIR_POINTER should follow FIFF_FILE_ID!");
    return -1;
  }
  return TagView::host(&tag, pos).read(0, dir_pos) ? 0 : -1;
}

// A stored directory is believed only as far as its data goes: without a
// terminating entry the end of the data ends it. It must list at least the two
// tags every file starts with.
int read_stored_dir(fiffFile file, int dir_pos) {
  OwnedTag tag;
  auto unreadable = [] {
    err_set_error("Could not read tag directory!");
    return -1;
  };
  if (fiff_read_this_tag(file->fd, dir_pos, &tag) < 0) return unreadable();
  // Any other type would not have been turned into host-order entries.
  if (tag.type != FIFFT_DIR_ENTRY_STRUCT) return unreadable();
  const TagView view = TagView::host(&tag, dir_pos);
  std::span<const fiffDirEntryRec> e;
  if (!view.array(0, view.size() / sizeof(fiffDirEntryRec), &e) || e.empty()) return unreadable();
  size_t n = 0;
  while (n < e.size() && e[n].kind != -1) n++;
  if (n < 2 || e[0].kind != FIFF_FILE_ID || e[1].kind != FIFF_DIR_POINTER) return unreadable();

  file->dir = static_cast<fiffDirEntry>(std::malloc((n + 1) * sizeof(fiffDirEntryRec)));
  if (file->dir == nullptr) {
    err_set_error("fiff_open: memory allocation failed.");
    return -1;
  }
  std::copy_n(e.begin(), n, file->dir);
  file->dir[n] = kTerminator;
  file->nent = (int)n + 1;
  // What lies past 2 GiB beyond the listed tags and the directory itself
  // would have been dropped without a word, as a scan would refuse it.
  const long long dir_end = (long long)dir_pos + kTagHeaderBytes + tag.size;
  return fiff::check_reach(file->fd, file->file_name, file->dir, (int)n, dir_end);
}

int read_dir(fiffFile file, int dir_pos) {
  if (dir_pos < 1) {
    // The scan names what makes it fail.
    file->dir = fiff::scan_tag_chain(file->fd, file->file_name);
    if (file->dir == nullptr) return -1;
    file->nent = fiff_how_many_entries(file->dir);
    // A tag of kind -1 in the file ends the listing: make it a proper end.
    file->dir[file->nent - 1] = kTerminator;
    if (fiff::check_reach(file->fd, file->file_name, file->dir, file->nent - 1, 0) != 0)
      return -1;
  } else if (read_stored_dir(file, dir_pos) != 0) {
    return -1;
  }
  // A directory that lists its own tag does not keep that entry.
  if (file->nent >= 2 && file->dir[file->nent - 2].kind == FIFF_DIRECTORY) {
    file->dir[file->nent - 2] = kTerminator;
    file->nent--;
  }
  return 0;
}

fiffFile open_file(const char *name, const char *mode) {
  // A half-opened file is closed on every way out but success.
  fiff::FiffFilePtr guard(static_cast<fiffFile>(std::calloc(1, sizeof(fiffFileRec))));
  fiffFile file = guard.get();
  if (file == nullptr) {
    err_set_error("fiff_open: memory allocation failed.");
    return nullptr;
  }
  if (name == nullptr) {
    errno = EINVAL;
    err_set_sys_error("fiff_open");
    return nullptr;
  }
  file->fd = std::fopen(name, mode);
  if (file->fd == nullptr) {
    err_set_sys_error(name);
    return nullptr;
  }
  file->file_name = strdup(name);
  if (file->file_name == nullptr) {
    err_set_error("fiff_open: memory allocation failed.");
    return nullptr;
  }
  // The reading jumps between tags, which a pipe or a terminal cannot do:
  // refused before a byte is taken from it.
  if (std::fseek(file->fd, 0, SEEK_CUR) != 0) {
    err_printf_set_error("File %s cannot seek: a FIFF file must be read from a file or a device",
                         name);
    return nullptr;
  }
  int dir_pos = -1;
  if (check_start(file) != 0 || read_id_and_pointer(file, &dir_pos) != 0 ||
      read_dir(file, dir_pos) != 0 || fiff_dir_tree_create(file) != 0)
    return nullptr;
  if (std::fseek(file->fd, 0, SEEK_SET) != 0) {
    err_set_sys_error("fseek");
    return nullptr;
  }
  return guard.release();
}

// The stored directory at dir_pos is cut off only when no listed tag lies
// at or behind it: what the file holds besides the directory stays.
bool directory_is_last(fiffFile file, int dir_pos) {
  for (int k = 0; k < file->nent - 1; k++) {
    const fiffDirEntryRec &e = file->dir[k];
    if ((long long)e.pos + fiff::kTagHeaderBytes + (e.size > 0 ? e.size : 0) > dir_pos) return false;
  }
  return true;
}

// Once its stored directory is removed, a file opens by scanning its tag
// chain: that chain must list what the directory lists, in the same order,
// or the file would lose (or gain) tags. Tags that the chain holds after the
// last listed one are not listed now and are cut off by the update.
bool chain_matches_directory(fiffFile file) {
  base::MallocPtr<fiffDirEntryRec> scanned(fiff_make_dir(file->fd));
  if (!scanned) return false;
  const int listed = file->nent - 1;
  if (fiff_how_many_entries(scanned.get()) - 1 < listed) return false;
  for (int k = 0; k < listed; k++) {
    const fiffDirEntryRec &a = scanned.get()[k], &b = file->dir[k];
    if (a.kind != b.kind || a.type != b.type || a.size != b.size || a.pos != b.pos) return false;
  }
  return true;
}

// In-place edits write headers where the directory says tags are. When a
// listed tag lies in another (a chain that leads into a tag's header or
// data), such a write would change the other tag: false, with the message,
// for the first two that overlap. Data that a reader would refuse (a
// negative size, data past the end of the file) hold nothing to keep.
bool tags_apart(fiffFile file) {
  const long long length = base::stream_length(file->fd);
  auto end_of = [length](const fiffDirEntryRec &e) {
    const long long data_end = (long long)e.pos + kTagHeaderBytes + e.size;
    const bool readable = e.size > 0 && (length < 0 || data_end <= length);
    return readable ? data_end : (long long)e.pos + kTagHeaderBytes;
  };
  std::vector<const fiffDirEntryRec *> order;
  for (int k = 0; k < file->nent - 1; k++) order.push_back(&file->dir[k]);
  std::sort(order.begin(), order.end(),
            [](const fiffDirEntryRec *a, const fiffDirEntryRec *b) { return a->pos < b->pos; });
  for (size_t k = 1; k < order.size(); k++) {
    const fiffDirEntryRec &a = *order[k - 1], &b = *order[k];
    if (end_of(a) > b.pos) {
      err_printf_set_error(
          "The tags at positions %d and %d of %s overlap: the file cannot be changed in place!",
          a.pos, b.pos, file->file_name);
      return false;
    }
  }
  return true;
}

// Ends the chain at the last listed tag and removes the stored directory.
// The last tag's header and the pointer tag are read, and the pointer
// checked to be one, before anything is written: a refused file stays as it
// was.
int prepare_update(fiffFile file) {
  FILE *fd = file->fd;
  fiffTagRec last = {0, 0, 0, 0, nullptr};
  const fiffDirEntryRec *last_ent = file->nent >= 3 ? &file->dir[file->nent - 2] : nullptr;
  if (last_ent == nullptr || fiff_read_tag_header(fd, last_ent->pos, &last) < 0) {
    err_set_error("Could not read last tag in the directory list!");
    return -1;
  }
  OwnedTag ptr;
  const fiffDirEntryRec &ptr_ent = file->dir[1];
  int dir_pos = -1;
  // The pointer is written back as it was read: it must be one int, no more.
  if (ptr_ent.kind != FIFF_DIR_POINTER || fiff_read_this_tag(fd, ptr_ent.pos, &ptr) < 0 ||
      ptr.kind != FIFF_DIR_POINTER || ptr.type != FIFFT_INT ||
      TagView::host(&ptr, ptr_ent.pos).size() != sizeof(fiff_int_t) ||
      !TagView::host(&ptr, ptr_ent.pos).read(0, &dir_pos)) {
    err_set_error("Could not read directory pointer!");
    return -1;
  }
  if (dir_pos > 0 && !chain_matches_directory(file)) {
    err_printf_set_error("The tag chain of %s does not match its directory!", file->file_name);
    return -1;
  }
  if (!tags_apart(file)) return -1;
  if (last.next != FIFFV_NEXT_NONE) {
    last.next = FIFFV_NEXT_NONE;
    if (fiff_rewrite_tag_header(fd, last_ent->pos, &last) != 0) {
      err_set_error("Could not update the last tag in the directory list!");
      return -1;
    }
  }
  if (dir_pos > 0) {
    if (!MutableTagView::host(&ptr, ptr_ent.pos).write<fiff_int_t>(0, -1) ||
        fiff_write_this_tag(fd, ptr_ent.pos, &ptr) < 0 || std::fflush(fd) != 0) {
      err_set_error("Could not update directory pointer!\n");
      return -1;
    }
    // The file opens by scanning from now on; a directory that stays behind
    // (the cut failed, or tags follow it) is no longer pointed to.
    if (directory_is_last(file, dir_pos)) (void)fiff_truncate_file(fileno(fd), dir_pos);
  }
  if (std::fseek(fd, 0, SEEK_END) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
  return 0;
}

}  // namespace

fiffFile fiff_open(const char *name) { return open_file(name, "rb"); }

fiffFile fiff_open_update(const char *name) {
  fiff::FiffFilePtr file(open_file(name, "r+b"));
  if (!file || prepare_update(file.get()) != 0) return nullptr;
  return file.release();
}

void fiff_close(fiffFile file) {
  if (file == nullptr) return;
  if (file->fd != nullptr) std::fclose(file->fd);
  if (file->ext_fd != nullptr) std::fclose(file->ext_fd);
  std::free(file->file_name);
  std::free(file->dir);
  std::free(file->id);
  std::free(file->ext_file_name);
  fiff_dir_tree_free(file->dirtree);
  std::free(file);
}
