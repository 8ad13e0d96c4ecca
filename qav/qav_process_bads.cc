// Channel selection (bad-channel) files: one name per line, kept verbatim
// or, for files written by other editors, without a byte-order mark and the
// carriage returns of line ends.
#include "qav/qav_process_bads.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/handles.h"
#include "err/errors.h"
#include "qav/qav_misc.h"

namespace {

// Lines are taken in pieces of at most this many characters less one, each
// piece counting as a line of its own.
constexpr int LINE_BUF = 500;

using File = base::StdioPtr;

bool whitespace(const char *s) { return s[std::strspn(s, " \t\n\r")] == '\0'; }

// The byte-order mark that editors may put at the start of a UTF-8 file.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8BomBytes = sizeof kUtf8Bom - 1;

// The next piece that holds a name, or false at the end of the file (or on a
// read error, which the caller tells apart with ferror). A NUL byte read from
// the file ends the piece's text: the buffer always holds a terminated string.
// With tolerant, a byte-order mark is taken off the file's first piece before
// the rules for comments and blank lines apply.
bool next_line(FILE *in, char *buf, bool tolerant, bool *first_piece) {
  while (std::fgets(buf, LINE_BUF, in) != nullptr) {
    if (tolerant && *first_piece && std::strncmp(buf, kUtf8Bom, kUtf8BomBytes) == 0)
      std::memmove(buf, buf + kUtf8BomBytes, std::strlen(buf + kUtf8BomBytes) + 1);
    *first_piece = false;
    if (buf[0] == '\0' || buf[0] == '#' || whitespace(buf)) continue;
    return true;
  }
  return false;
}

// The names of a selection file; with tolerant, without a byte-order mark
// and without a carriage return at the end of a line.
int read_names(const char *name, bool tolerant, char ***listp, int *nlistp) {
  if (name == nullptr || *name == '\0') return 0;
  File in(std::fopen(name, "r"));
  if (!in) {
    err_set_sys_error(name);
    return -1;
  }
  std::vector<char *> names;
  auto release = [&names] {
    for (char *n : names) std::free(n);
  };
  char buf[LINE_BUF];
  bool first_piece = true;
  try {
    while (next_line(in.get(), buf, tolerant, &first_piece)) {
      size_t len = std::strlen(buf);
      if (buf[len - 1] == '\n') buf[--len] = '\0';
      // A piece that is more than blanks keeps a character before its CR.
      if (tolerant && buf[len - 1] == '\r') buf[--len] = '\0';
      if (names.size() >= static_cast<size_t>(INT_MAX)) {
        release();
        err_printf_set_error("Too many names in %s", name);
        return -1;
      }
      char *copy = qav_strdup(buf);
      if (copy == nullptr) throw std::bad_alloc();
      try {
        names.push_back(copy);
      } catch (...) {
        std::free(copy);
        throw;
      }
    }
  } catch (const std::bad_alloc &) {
    release();
    errno = ENOMEM;
    err_set_sys_error(name);
    return -1;
  }
  if (std::ferror(in.get())) {
    // Keep the system's reason (a directory, an I/O error) for the message.
    err_set_sys_error(name);
    release();
    return -1;
  }
  char **list = nullptr;
  if (!names.empty()) {
    list = static_cast<char **>(std::malloc(names.size() * sizeof(char *)));
    if (list == nullptr) {
      release();
      errno = ENOMEM;
      err_set_sys_error(name);
      return -1;
    }
    std::memcpy(list, names.data(), names.size() * sizeof(char *));
  }
  *listp = list;
  *nlistp = static_cast<int>(names.size());
  return 0;
}

}  // namespace

int qav_read_bad_channels(const char *name, char ***listp, int *nlistp) {
  return read_names(name, false, listp, nlistp);
}

int qav_read_channel_selection(const char *name, char ***listp, int *nlistp) {
  return read_names(name, true, listp, nlistp);
}
