/*
 * Internal (C++ only, not installed): the one write of tag bytes (headers
 * and data), and the failure a test can make it meet, as on a full file
 * system, to see that an in-place update leaves its file whole.
 *
 * Threads: the failure is set for the calling thread alone.
 */
#ifndef FIFF_FIFF_WRITE_FAULTS_H
#define FIFF_FIFF_WRITE_FAULTS_H

#include <cstddef>
#include <cstdio>

namespace fiff {

// fwrite of n bytes, unless a failure is due: then nothing is written, the
// stream's error indicator stays clear, errno is ENOSPC and the result 0.
size_t write_bytes(const void *p, size_t n, FILE *out);

// For tests: the n-th tag write (a header, or a tag's data) of this thread
// from now on fails as on a full file system, with nothing of it written;
// 0 turns this off, as it does fail_writes_from.
void fail_write_after(int n);

// For tests: the n-th tag write of this thread from now on and every later
// one fail as on a full file system, with nothing of them written; 0 turns
// this off.
void fail_writes_from(int n);

}  // namespace fiff

#endif
