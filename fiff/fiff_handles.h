/*
 * Internal (C++ only, not installed): owning handles for the FIFF library's
 * own records. OwnedTag is a tag record that owns its data buffer (one
 * record serves many reads, its buffer growing in place); FiffFilePtr an
 * open file, closed with fiff_close; TagPtr a tag record made by the
 * library (fiff_dir_tree_get_tag), released with its data.
 *
 * Header only; each handle is used by one thread at a time.
 */
#ifndef FIFF_FIFF_HANDLES_H
#define FIFF_FIFF_HANDLES_H

#include <cstdlib>
#include <memory>
#include <utility>

#include "fiff/fiff_open.h"
#include "fiff/fiff_types.h"

namespace fiff {

struct OwnedTag : fiffTagRec {
  OwnedTag() : fiffTagRec{0, 0, 0, 0, nullptr} {}
  ~OwnedTag() { std::free(data); }
  OwnedTag(const OwnedTag &) = delete;
  OwnedTag &operator=(const OwnedTag &) = delete;
  // Hands the buffer to the caller; the record then owns none.
  void *release_data() { return std::exchange(data, nullptr); }
};

struct FiffFileCloser {
  void operator()(fiffFileRec *f) const { fiff_close(f); }
};
using FiffFilePtr = std::unique_ptr<fiffFileRec, FiffFileCloser>;

struct TagRecordRelease {
  void operator()(fiffTagRec *t) const {
    if (t == nullptr) return;
    std::free(t->data);
    std::free(t);
  }
};
using TagPtr = std::unique_ptr<fiffTagRec, TagRecordRelease>;

}  // namespace fiff

#endif
