/*
 * Checked access to the data of a tag read into memory. Every value taken
 * from a tag goes through here, so that a tag too short for what is taken
 * fails with one message instead of reading stale or foreign memory (a tag of
 * size 0 leaves the previous buffer in place).
 *
 * pos is the tag's position in the file, for the message
 * "Tag of kind %d at position %d is too short (%d bytes)".
 *
 * Threads: the tag is only read; any calls may run at once.
 */
#ifndef FIFF_TAG_DATA_H
#define FIFF_TAG_DATA_H

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of data the tag holds in memory: its size, 0 without data, and a
 * whole record for an expanded old-layout channel record. */
int fiff_tag_data_bytes(const fiffTagRec *tag);

/* 0 when the tag holds at least nbytes; else -1 with the message. */
int fiff_tag_check_bytes(const fiffTagRec *tag, long pos, int nbytes);

/* The first value or record of the tag's data, checked as above. 0 or -1. */
int fiff_tag_get_int(const fiffTagRec *tag, long pos, fiff_int_t *val);
int fiff_tag_get_float(const fiffTagRec *tag, long pos, fiff_float_t *val);
int fiff_tag_get_ch_info(const fiffTagRec *tag, long pos, fiffChInfoRec *ch);
int fiff_tag_get_coord_trans(const fiffTagRec *tag, long pos, fiffCoordTransRec *t);
int fiff_tag_get_id(const fiffTagRec *tag, long pos, fiffIdRec *id);

#ifdef __cplusplus
}
#endif
#endif
