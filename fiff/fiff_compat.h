/*
 * Byte-order conversion of tags between file order (big-endian) and host
 * order, and the small host services the library needs. Conversions never
 * touch a byte outside the tag's size bytes of data.
 *
 * Threads: no state is kept; calls on different tags may run at once.
 */
#ifndef FIFF_COMPAT_H
#define FIFF_COMPAT_H

#include <sys/types.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reverses the four header words; its own inverse. */
void fiff_convert_tag_info(fiffTag tag);

/* Converts tag->data in place from from_endian to to_endian (codes
 * FIFFV_*_ENDIAN; 0 means the host's order), by tag->type and tag->size, which
 * must be in host order. Matrices, sparse matrices and records included. */
void fiff_convert_tag_data(fiffTag tag, int from_endian, int to_endian);

/* The host's byte order: FIFFV_LITTLE_ENDIAN or FIFFV_BIG_ENDIAN. */
int fiff_native_endian(void);

/* Time of day. 0; on failure -1, both outputs 0 and the perror text
 * "gettimeofday: ..." on standard error (nothing in the error store). */
int fiff_get_time(long *secs, long *usecs);

/* Mode 0444 / 0644. 0, or -1 with a system error tagged with the path. */
int fiff_protect_file(const char *path);
int fiff_deprotect_file(const char *path);

/* ftruncate; its result. Records no message. */
int fiff_truncate_file(int fildes, off_t length);

#ifdef __cplusplus
}
#endif
#endif
