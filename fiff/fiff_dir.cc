#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "fiff/fiff_tag_view.h"
#include "fiff_io.h"
#include "fiff_open.h"

namespace {

// A scanned directory grows in steps of 100 entries.
constexpr int kDirStep = 100;

constexpr fiffDirEntryRec kTerminator = {-1, -1, -1, -1};

struct DirArray {
  fiffDirEntry entries = nullptr;
  int n = 0;
  int room = 0;
  ~DirArray() { std::free(entries); }

  bool append(const fiffDirEntryRec &e) {
    if (n == room) {
      if (room > INT_MAX / (int)sizeof(fiffDirEntryRec) - kDirStep) return false;
      void *p = std::realloc(entries, (size_t)(room + kDirStep) * sizeof(fiffDirEntryRec));
      if (p == nullptr) return false;
      entries = static_cast<fiffDirEntry>(p);
      room += kDirStep;
    }
    entries[n++] = e;
    return true;
  }

  // Shrunk to its length; the caller owns the result.
  fiffDirEntry release() {
    fiffDirEntry result = entries;
    if (void *p = std::realloc(entries, (size_t)n * sizeof(fiffDirEntryRec)))
      result = static_cast<fiffDirEntry>(p);
    entries = nullptr;
    return result;
  }
};

// Tags that do not overlap hold at least a header each, so a file cannot list
// more of them than it has room for; a crafted chain of overlapping headers
// would otherwise make the directory many times larger than the file.
long long most_entries(FILE *fd) {
  const long long length = fiff::stream_length(fd);
  return length < 0 ? LLONG_MAX : length / fiff::kTagHeaderBytes;
}

fiffDirEntry scan(FILE *fd) {
  const long long most = most_entries(fd);
  if (std::fseek(fd, 0, SEEK_SET) != 0) return nullptr;
  DirArray dir;
  // Backward links are legal (insertion makes them), but a position met a
  // second time means the chain loops and the scan would never end.
  std::unordered_set<int> seen;
  fiffTagRec tag = {0, 0, 0, 0, nullptr};
  for (;;) {
    const int pos = fiff_read_tag_info(fd, &tag);
    if (pos < 0 || tag.kind == FIFF_DIRECTORY) break;
    if (!seen.insert(pos).second || dir.n >= most) return nullptr;
    if (!dir.append({tag.kind, tag.type, tag.size, pos})) return nullptr;
    if (tag.next < 0) break;
  }
  if (std::ferror(fd)) return nullptr;
  if (!dir.append(kTerminator)) return nullptr;
  return dir.release();
}

}  // namespace

fiffDirEntry fiff_make_dir(FILE *fd) {
  if (fd == nullptr) return nullptr;
  try {
    return scan(fd);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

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
  if (k >= nent - 1) {
    std::fprintf(stderr, "Could not find place for directory!\n");
    return -1;
  }
  const long ptr_pos = dir[k].pos;
  fiffTagRec ptr = {0, 0, 0, 0, nullptr};
  // The pointer is rewritten with its header as read: it must hold an int.
  if (fiff_read_this_tag(fd, ptr_pos, &ptr) < 0 || ptr.type != FIFFT_INT || ptr.size < 4) {
    std::free(ptr.data);
    std::fprintf(stderr, "Could not read FIFF_DIR_POINTER!\n");
    return -1;
  }
  int dir_pos = -1;
  if (nent <= INT_MAX / (int)sizeof(fiffDirEntryRec)) {
    fiffTagRec dtag = {FIFF_DIRECTORY, FIFFT_DIR_ENTRY_STRUCT,
                       nent * (int)sizeof(fiffDirEntryRec), FIFFV_NEXT_NONE, dir};
    dir_pos = fiff_write_this_tag(fd, -1, &dtag);
  }
  if (dir_pos < 0) {
    std::free(ptr.data);
    std::fprintf(stderr, "Could not update directory!\n");
    return -1;
  }
  *static_cast<fiff_int_t *>(ptr.data) = dir_pos;
  const int written = fiff_write_this_tag(fd, ptr_pos, &ptr);
  std::free(ptr.data);
  if (written < 0) {
    std::fprintf(stderr, "Could not update directory pointer!\n");
    return -1;
  }
  return 0;
}
