/*
 * Reading and writing single tags of a FIFF stream.
 *
 * Readers convert every tag to host order, grow tag->data in place (allocate
 * when it is null), NUL-terminate string data in memory, and expand channel
 * records of the older 56-byte layout. A tag of size 0 leaves data as it was.
 * Writers convert to file order and restore the caller's record before they
 * return, also after a failure. Positions are byte offsets from the start of
 * the file; results are the tag's position, or -1 with a message in the error
 * store (except fiff_read_tag_info, which records none for a short header).
 *
 * Threads: no state is kept; different streams may be read and written from
 * different threads at once, one stream by one thread at a time.
 */
#ifndef FIFF_IO_H
#define FIFF_IO_H

#include <stdio.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Header only; sets tag->data to null (without releasing it) and moves to the
 * following tag. The step of a directory scan. */
int fiff_read_tag_info(FILE *in, fiffTag tag);

/* The whole tag at the current position. */
int fiff_read_tag(FILE *in, fiffTag tag);
/* The whole tag at pos. */
int fiff_read_this_tag(FILE *in, long pos, fiffTag tag);

/* As fiff_read_tag on file->fd, refusing references to external data. */
int fiff_read_tag_ext(fiffFile file, fiffTag tag);
int fiff_read_this_tag_ext(fiffFile file, long pos, fiffTag tag);

/* The tag at the current position / at pos (negative: at the end). */
int fiff_write_tag(FILE *out, fiffTag tag);
int fiff_write_this_tag(FILE *out, long pos, fiffTag tag);
/* Only the 16-byte header; the caller writes the data, in file order. */
int fiff_write_tag_info(FILE *out, fiffTag tag);

/* FIFF_BLOCK_START / FIFF_BLOCK_END holding kind. */
int fiff_start_block(FILE *out, int kind);
int fiff_end_block(FILE *out, int kind);

/* FIFF_FILE_ID (a new identifier), FIFF_DIR_POINTER -1 and FIFF_FREE_LIST -1;
 * returns the position of the last of the three, or -1. */
int fiff_start_file(FILE *out);
/* FIFF_NOP with next -1: the end of the tag chain. */
int fiff_end_file(FILE *out);

/* External data: files can be made, but reading from them is not supported. */
FILE *fiff_ext_data_init(char *filename);
int fiff_ext_data_finish(FILE *fd);
/* Always null with "Cannot read external data yet", after the line
 * "external data : type = %d endian = %d size = %ld offset = %ld" on
 * standard error (none for a null ref). */
fiff_data_t fiff_ext_read_data(fiffFile file, fiffDataRef ref);

#ifdef __cplusplus
}
#endif
#endif
