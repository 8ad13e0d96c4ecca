/*
 * Owning handles (C++) for the objects of the MAT-file interface: an array,
 * destroyed with mxDestroyArray; and an open file that is discarded (closed
 * and removed, matDiscard) unless it is released to matClose, so that every
 * way out of a failed run leaves no file behind.
 */
#ifndef MATFILE_MAT_HANDLES_H
#define MATFILE_MAT_HANDLES_H

#include "base/handles.h"
#include "matfile/mat_file.h"

namespace matfile {

using ArrayPtr = base::Owned<mxArray, mxDestroyArray>;
using MatFilePtr = base::Owned<MATFile, matDiscard>;

}  // namespace matfile

#endif
