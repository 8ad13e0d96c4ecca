/*
 * Internal (C++ only, not installed): how far a FIFF file may reach, and the
 * scan of its tag chain, shared by fiff_open and fiff_make_dir.
 *
 * Positions in the format are signed 32-bit numbers, so no tag can start
 * past byte 2^31 - 1. A scan ends where the file ends (a last tag whose
 * data the file ends inside of is listed, and its reader refuses it) or
 * where its tag chain ends (a tag whose next pointer says there is none); a
 * chain that goes on past the reach of a position, that points past the end
 * of the file, or that the file ends inside a header of is refused instead
 * of being cut short without a word. No state; messages go to the error
 * store.
 */
#ifndef FIFF_FIFF_DIR_SCAN_H
#define FIFF_FIFF_DIR_SCAN_H

#include <cstdio>

#include "fiff/fiff_types.h"

namespace fiff {

// Scans the tag chain of fd from the start: a new array (free) ending in
// the terminating entry, or null. With a name, a null comes with a message
// naming the file; without one, with none.
fiffDirEntry scan_tag_chain(FILE *fd, const char *name);

// The directory dir of n entries (its tags end at their pos + 16 + size)
// and the stored directory tag, which ends at reach_end (0: none), must
// account for every byte of the file past position 2^31 - 1: 0, or -1
// with the message of a file that goes on past 2 GiB.
int check_reach(FILE *fd, const char *name, const fiffDirEntryRec *dir, int n,
                long long reach_end);

}  // namespace fiff

#endif
