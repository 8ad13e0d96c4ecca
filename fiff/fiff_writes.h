/*
 * One-call writers for tags holding a single value or record, written at the
 * current position with next 0. Results as fiff_write_tag: the position, or -1.
 *
 * Threads: as fiff_io.h, one stream by one thread at a time.
 */
#ifndef FIFF_WRITES_H
#define FIFF_WRITES_H

#include <stdio.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type FIFFT_STRING without the NUL. A null or empty text writes nothing and
 * returns 0. */
int fiff_write_string_tag(FILE *out, int kind, const char *text);
int fiff_write_int_tag(FILE *out, int kind, fiff_int_t val);
int fiff_write_float_tag(FILE *out, int kind, fiff_float_t val);
/* FIFF_TRANSFORM of type FIFFT_COORD_TRANS_STRUCT; *t is left unchanged. */
int fiff_write_coord_trans(FILE *out, fiffCoordTrans t);
/* A new identifier written under kind; the caller owns and frees (free) the
 * returned record. Null on failure, with nothing to release. */
fiffId fiff_write_id(FILE *out, int kind);
int fiff_write_this_id(FILE *out, int kind, fiffId id);

#ifdef __cplusplus
}
#endif
#endif
