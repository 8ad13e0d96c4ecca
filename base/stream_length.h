/*
 * The one way to find how many bytes lie behind a stream: a regular file
 * tells its size, a block device or a memory stream is asked by seeking to
 * its end, and a pipe cannot tell.
 *
 * Header only; no state. The stream is used by the calling thread alone
 * while the call runs.
 */
#ifndef BASE_STREAM_LENGTH_H
#define BASE_STREAM_LENGTH_H

#include <sys/stat.h>

#include <cstdio>

#include "base/platform.h"

namespace base {

// Bytes in the file behind the stream, or -1 when it cannot be known (a
// pipe, a null stream). What the stream holds buffered for writing counts:
// it is passed on first. Leaves the stream's position as it was.
inline long long stream_length(FILE *f) {
  if (f == nullptr) return -1;
  if (platform::stream_is_writing(f)) std::fflush(f);
  const int fd = fileno(f);
  struct stat st;
  if (fd >= 0 && platform::file_status(fd, &st) == 0 && S_ISREG(st.st_mode))
    return (long long)st.st_size;
  // A block device or a memory stream reports no size but can seek to its
  // end; a pipe cannot.
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return end;
}

}  // namespace base

#endif
