/*
 * Owning handles for what the C interfaces hand out: a block from malloc
 * (released with free), a stdio stream (closed with fclose), and a record
 * of any library released with that library's own operation.
 *
 *   base::MallocPtr<char> text(strdup(name));
 *   base::StdioPtr out(std::fopen(path, "wb"));
 *   base::Owned<qavRawInfoRec, qav_free_raw_info> info(...);
 *
 * Header only; each handle owns what it holds and may be moved between
 * threads like any std::unique_ptr.
 */
#ifndef BASE_HANDLES_H
#define BASE_HANDLES_H

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace base {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

struct StdioCloser {
  void operator()(FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using StdioPtr = std::unique_ptr<FILE, StdioCloser>;

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T *p) const {
    Release(p);
  }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace base

#endif
