/*
 * Both functions build their result in a fresh malloc'ed block and give null for a null first
 * argument or when malloc fails.
 */
#include "qav/qav_misc.h"

#include <cstdlib>
#include <cstring>

char *qav_strdup(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *c = static_cast<char *>(std::malloc(n));
  if (c != nullptr) std::memcpy(c, s, n);
  return c;
}

char *qav_change_extension(const char *name, const char *ext) {
  if (name == nullptr) return nullptr;
  if (ext == nullptr || *ext == '\0') return qav_strdup(name);
  size_t nlen = std::strlen(name), elen = std::strlen(ext);
  // A name without a dot needs the most, nlen + elen + 2 bytes: "raw" and "mat" take 8 of the 16
  // allocated.
  char *res = static_cast<char *>(std::malloc(nlen + elen + 10));
  if (res == nullptr) return nullptr;
  std::memcpy(res, name, nlen + 1);
  // The last dot anywhere, a directory's included.
  if (char *dot = std::strrchr(res, '.')) *dot = '\0';
  std::strcat(res, ".");
  std::strcat(res, ext);
  return res;
}
