/*
 * Opening a FIFF file with its identifier, directory (stored, or rebuilt by
 * scanning the tag chain) and block tree, for reading or for update; closing
 * it; writing a directory.
 *
 * Threads: each record has a stream of its own; different records, of the
 * same file or not, may be used from different threads at once, one record
 * by one thread at a time. Two records that update one file at once
 * corrupt it.
 */
#ifndef FIFF_OPEN_H
#define FIFF_OPEN_H

#include <stdio.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens for reading. A complete record (stream at the start), or null with a
 * message; a file that cannot seek (a pipe, a terminal) is refused before
 * anything of it is read, and so is one that ends inside a tag header or
 * whose tag chain points past its end, and one that holds bytes past 2 GiB
 * (where no tag can start) beyond its directory. The caller releases it
 * with fiff_close. */
fiffFile fiff_open(const char *name);
/* Opens for reading and writing, to insert tags (fiff_insert.h): the chain
 * is made to end at the last listed tag and the stored directory, which
 * would no longer fit, is removed (its pointer set to -1); the stream stands
 * at the end of the file. Both tags are read before anything is written, and
 * a file refused here is left as it was. The record as fiff_open gives it, or
 * null with a message. */
fiffFile fiff_open_update(const char *name);
/* Closes the streams and releases the record; null is allowed. */
void fiff_close(fiffFile file);

/* Scans the tag chain from the start: a new array (free) ending in the
 * terminating entry, or null. The scan ends with the file (a last tag whose
 * data the file ends inside of is listed) or with a tag whose next pointer
 * ends the chain; a chain that goes on past 2 GiB, points past the end of
 * the file or ends inside a header gives null. Records no message. */
fiffDirEntry fiff_make_dir(FILE *fd);
/* Entries up to and including the terminating one; 0 for null. */
int fiff_how_many_entries(fiffDirEntry dir);
/* Appends dir as the FIFF_DIRECTORY tag and points FIFF_DIR_POINTER at it.
 * 0, or -1 with a message on standard error. */
int fiff_put_dir(FILE *fd, fiffDirEntry dir);

#ifdef __cplusplus
}
#endif
#endif
