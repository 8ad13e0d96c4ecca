/*
 * Internal (C++ only, not installed): what qav_raw_routines.cc offers the
 * project beyond its public header. The description of a raw data file read
 * from a file the caller has open, so that a caller that goes on to read the
 * file's buffers opens it once (qav_load_raw_info opens and closes it
 * around the same load). No state; one thread per open file.
 */
#ifndef QAV_QAV_RAW_ROUTINES_INTERNAL_H
#define QAV_QAV_RAW_ROUTINES_INTERNAL_H

#include "fiff/fiff_types.h"
#include "qav/qav_raw_routines.h"

namespace qav {

// qav_load_raw_info on the open file, whose name goes into the record's
// filename. The file stays open and the caller's. 0 and a new record in
// *infop; -1 with the message, *infop untouched.
int load_raw_info(fiffFile file, const char *name, int allow_zandri, qavRawInfo *infop);

}  // namespace qav

#endif
