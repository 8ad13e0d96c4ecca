/*
 * Internal (C++ only, not installed): the small steps of changing a FIFF
 * file in place, shared by the subtree copy, update mode and tag insertion
 * in the FIFF library, and by the bad-channel lists of the measurement-data
 * library. The two header steps are exported by the shared FIFF library
 * under fiff_ names (its only exported functions outside the public
 * headers), so that the measurement-data library reaches them from either
 * build; cut_back stays inside the FIFF library.
 *
 * Threads: no state; a file is changed by one thread at a time.
 */
#ifndef FIFF_FIFF_FILE_EDIT_H
#define FIFF_FIFF_FILE_EDIT_H

#include <cstdio>

#include "fiff/fiff_types.h"

extern "C" {

// Reads only the 16-byte header of the tag at pos into tag, whose data
// pointer stays as it is: for an edit that rewrites the header alone, with
// no read of data that may be large. What fiff_read_this_tag would refuse
// is refused here too, with its message: a header cut short, a negative
// size, data that run past the end of the file, a channel record too short
// for either layout. The position, or -1.
int fiff_read_tag_header(FILE *f, long pos, fiffTag tag);

// Writes only the 16-byte header of tag at pos, so that the tag's data
// stay byte for byte as they are (a record expanded on reading is never
// written back), and passes it to the system at once. 0, or -1 with the
// writer's message (the system error tagged "fiff_write_tag", or "fseek").
int fiff_rewrite_tag_header(FILE *f, long pos, const fiffTagRec *tag);

}  // extern "C"

namespace fiff {

// Discards everything from pos on: what is buffered is flushed (or dropped,
// when the flush fails, so that it cannot land behind the cut), the file is
// cut to pos and the stream moved there. A message of its own ("ftruncate",
// "fseek") only when those steps fail; the caller's message stays otherwise.
void cut_back(FILE *f, long pos);

}  // namespace fiff

#endif
