/*
 * Internal (C++ only, not installed): what the tag readers of fiff_io.h
 * (defined in fiff_tag_read.cc) offer inside the project besides them.
 *
 * Threads: no state; a stream is read by one thread at a time.
 */
#ifndef FIFF_FIFF_TAG_READ_H
#define FIFF_FIFF_TAG_READ_H

#include <cstdio>

#include "fiff/fiff_types.h"

namespace fiff {

// Reads the tag at pos with its data as the file has them (big-endian, old
// channel records not expanded; strings NUL-terminated in memory), for a
// caller that converts only the values it uses, such as a few channels of a
// large data buffer. The position, or -1 with the tag reader's messages.
int read_this_tag_raw(FILE *in, long pos, fiffTag tag);

// What reading the data of a tag whose header was read at pos would
// refuse, seen from the header alone: a negative size, data that run past
// the end of the file, a channel record too short for either layout. 0, or
// -1 with the reader's message ("Failed to read tag data (pos = %d kind =
// %d size = %d)", or the view's too-short message).
int check_tag_data(FILE *in, int pos, const fiffTagRec *tag);

}  // namespace fiff

#endif
