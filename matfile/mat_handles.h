/*
 * Owning handles (C++) for the objects of the MAT-file interface: an array,
 * destroyed with mxDestroyArray; and an open file that is discarded
 * (closed and removed, matDiscard) unless it is released to matClose, so
 * that every way out of a failed run leaves no file behind.
 */
#ifndef MATFILE_MAT_HANDLES_H
#define MATFILE_MAT_HANDLES_H

#include <memory>

#include "matfile/mat_file.h"

namespace matfile {

struct ArrayDestroyer {
  void operator()(mxArray *a) const { mxDestroyArray(a); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDestroyer>;

struct FileDiscarder {
  void operator()(MATFile *f) const { matDiscard(f); }
};
using MatFilePtr = std::unique_ptr<MATFile, FileDiscarder>;

}  // namespace matfile

#endif
