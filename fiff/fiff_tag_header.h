/*
 * Internal (C++ only, not installed): where tags are, and their 16-byte
 * headers. The FIFF library reads and writes every header and positions
 * every stream at a tag through here.
 *
 * - seek_to_position: the seek guard. A position of the format is 0 to
 *   2^31 - 1; any other (read from a file, it may be anything) is refused
 *   before fseek sees it.
 * - current_position: where a stream stands, as such a position.
 * - read_header_words / read_header_here / write_header: the four words,
 *   big-endian in the file.
 *
 * No state; messages go to the error store. A stream is used by one thread
 * at a time.
 */
#ifndef FIFF_FIFF_TAG_HEADER_H
#define FIFF_FIFF_TAG_HEADER_H

#include <cstdio>

#include "fiff/fiff_types.h"

namespace fiff {

// Every tag starts with a header of four 32-bit words: kind, type, size, next.
inline constexpr int kTagHeaderBytes = 16;

// Moves the stream to pos: 0, or -1 with "fseek : <system text>" (EINVAL
// for a position outside 0 .. 2^31 - 1).
int seek_to_position(FILE *f, long pos);

// The same for a stream about to be read, without a system call when it is
// reading (read-only, or read from last, so no write waits) and stands at
// pos already, as it does for tags read one after another.
int seek_for_read(FILE *f, long pos);

// The stream's position in *pos: 0, or -1 with "ftell : <system text>" or
// "File position %ld is beyond the reach of a FIFF file".
int current_position(FILE *f, int *pos);

// The header at the stream's position into tag's kind, type, size and next
// (its data pointer untouched); false, with no message, when the stream
// ends first.
bool read_header_words(FILE *in, fiffTag tag);

// The same with a message: the tag's position, or -1 with the position's
// message or "Failed to read tag info (pos = %d)".
int read_header_here(FILE *in, fiffTag tag);

// Writes tag's header at the stream's position (through write_bytes, so
// that a test can make it fail): 0, or -1 with "fiff_write_tag : <system
// text>", or "fiff_write_tag could not write info" when the stream reports
// no error.
int write_header(FILE *out, const fiffTagRec *tag);

}  // namespace fiff

#endif
