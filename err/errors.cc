#include "errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One message per thread, as errno is: a thread sees the message of its own
// last failure. A thread's message is released when the thread ends.
struct Store {
  char *mess = nullptr;
  ~Store() { std::free(mess); }
};
thread_local Store store;

// The new text is always built before the old one goes, so that an argument
// pointing into the current message is still read intact.
void replace(char *new_text) {
  std::free(store.mess);
  store.mess = new_text;
}

char *copy(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *c = static_cast<char *>(std::malloc(n));
  if (c != nullptr) std::memcpy(c, s, n);
  return c;
}

}  // namespace

void err_set_error(const char *new_mess) {
  replace(new_mess == nullptr || *new_mess == '\0' ? nullptr : copy(new_mess));
}

void err_clear_error(void) { replace(nullptr); }

void err_set_sys_error(const char *tag) {
  int errnum = errno;
  const char *text = std::strerror(errnum);
  if (text == nullptr) {
    replace(copy("Unknown errno."));
    return;
  }
  if (tag == nullptr) tag = "";
  size_t n = std::strlen(tag) + 3 + std::strlen(text) + 1;
  char *m = static_cast<char *>(std::malloc(n));
  if (m != nullptr) std::snprintf(m, n, "%s : %s", tag, text);
  replace(m);
}

void err_printf_set_error(const char *format, ...) {
  // Formatted into a buffer of the size the text needs: long messages (a
  // long file name, say) are kept whole instead of being cut.
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int len = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  char *m = nullptr;
  if (len >= 0) {
    m = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
    if (m != nullptr) std::vsnprintf(m, static_cast<size_t>(len) + 1, format, ap2);
  }
  va_end(ap2);
  replace(m);
}

const char *err_get_error(void) { return store.mess; }

void err_print_error(void) {
  if (store.mess != nullptr) std::fprintf(stderr, "%s\n", store.mess);
}
