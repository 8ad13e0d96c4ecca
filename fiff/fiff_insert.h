/*
 * Inserting tags into the chain of a file opened for update
 * (fiff_open_update) without moving any byte of it: the new tags are
 * appended at the end of the file and the chain is relinked through the
 * next fields, so that they follow the chosen tag; the record's directory
 * lists them in that place. The block tree is not rebuilt: after an
 * insertion its dir_tree pointers are stale and must not be used.
 *
 * Threads: one record by one thread at a time (fiff_open.h).
 */
#ifndef FIFF_INSERT_H
#define FIFF_INSERT_H

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Inserts the ntag tags of the array tags after the tag of directory entry
 * where (1 to nent - 2: the file identifier cannot be followed by anything
 * but the directory pointer). Their next fields are set: 0, and for the
 * last one the anchor's following tag, or -1 at the chain's end. 0 (also
 * for ntag 0, which changes nothing), or -1 with a message (a negative ntag
 * too, before anything is touched); on failure whatever was appended is cut
 * off again, the anchor keeps its link and the directory stays as it was. */
int fiff_insert_after(fiffFile dest, int where, fiffTag tags, int ntag);

#ifdef __cplusplus
}
#endif
#endif
