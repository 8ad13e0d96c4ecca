/*
 * Internal (C++ only, not installed): tag reading for callers inside the
 * project.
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

}  // namespace fiff

#endif
