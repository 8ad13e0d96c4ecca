// Scanning the tag chain of a FIFF file into a directory, and how far a
// file may reach.
#include "fiff/fiff_dir_scan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_header.h"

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
long long most_entries(long long length) {
  return length < 0 ? LLONG_MAX : length / fiff::kTagHeaderBytes;
}

// The last position a tag can have: positions are signed 32-bit numbers.
constexpr long long kMaxPosition = INT_MAX;

// The refusals of a scan; each records its message when the file has a name.
fiffDirEntry no_directory(const char *name) {
  if (name != nullptr) err_set_error("Could not create tag directory!");
  return nullptr;
}

fiffDirEntry past_reach(const char *name, long long length) {
  if (name != nullptr)
    err_printf_set_error("File %s goes on past 2 GiB, which a FIFF file cannot address (%lld bytes)",
                         name, length);
  return nullptr;
}

// The tag at last points to here, past the end of the file.
fiffDirEntry points_past_end(const char *name, long long length, int last, long long here) {
  if (name != nullptr)
    err_printf_set_error("File %s is cut short: the tag at position %d points to position %lld, "
                         "past its end (%lld bytes)",
                         name, last, here, length);
  return nullptr;
}

fiffDirEntry ends_in_header(const char *name, long long length, long long here) {
  if (name != nullptr)
    err_printf_set_error("File %s is cut short: it ends inside the tag header at position %lld "
                         "(%lld bytes)",
                         name, here, length);
  return nullptr;
}

fiffDirEntry scan(FILE *fd, const char *name) {
  // -1 for a stream whose length cannot be known: its end is where no
  // header can be read any more.
  const long long length = base::stream_length(fd);
  const long long most = most_entries(length);
  if (std::fseek(fd, 0, SEEK_SET) != 0) return no_directory(name);
  DirArray dir;
  // Backward links are legal (insertion makes them), but a position met a
  // second time means the chain loops and the scan would never end.
  std::unordered_set<int> seen;
  fiffTagRec tag = {0, 0, 0, 0, nullptr};
  int last = 0, last_next = 0;
  for (;;) {
    const long long here = std::ftell(fd);
    if (here < 0) return no_directory(name);
    if (length >= 0 && here >= length) {
      // The chain ends with the file, also when the file ends inside the
      // data of the last tag: that tag is listed, and reading it fails.
      if (here == length || last_next <= 0) break;
      return points_past_end(name, length, last, here);
    }
    if (here > kMaxPosition) return past_reach(name, length);
    const int pos = fiff_read_tag_info(fd, &tag);
    if (pos < 0) {
      if (std::ferror(fd)) return no_directory(name);
      if (length >= 0) return ends_in_header(name, length, here);
      break;  // the end of a stream of unknown length
    }
    if (tag.kind == FIFF_DIRECTORY) break;
    if (!seen.insert(pos).second || dir.n >= most) return no_directory(name);
    if (!dir.append({tag.kind, tag.type, tag.size, pos})) return no_directory(name);
    if (tag.next < 0) break;
    last = pos;
    last_next = tag.next;
  }
  if (std::ferror(fd)) return no_directory(name);
  if (!dir.append(kTerminator)) return no_directory(name);
  return dir.release();
}

}  // namespace

fiffDirEntry fiff::scan_tag_chain(FILE *fd, const char *name) {
  if (fd == nullptr) return no_directory(name);
  try {
    return scan(fd, name);
  } catch (const std::bad_alloc &) {
    return no_directory(name);
  }
}

int fiff::check_reach(FILE *fd, const char *name, const fiffDirEntryRec *dir, int n,
                      long long reach_end) {
  const long long length = base::stream_length(fd);
  if (length <= kMaxPosition + 1) return 0;  // no byte lies past the last position
  long long reach = reach_end;
  for (int k = 0; k < n; k++) {
    const long long end =
        (long long)dir[k].pos + fiff::kTagHeaderBytes + (dir[k].size > 0 ? dir[k].size : 0);
    if (end > reach) reach = end;
  }
  if (reach >= length) return 0;
  past_reach(name, length);
  return -1;
}

fiffDirEntry fiff_make_dir(FILE *fd) { return fiff::scan_tag_chain(fd, nullptr); }
