/*
 * File and block identifiers: format version, the machine's hardware address
 * and the time of creation to the microsecond.
 *
 * Threads: no state is kept (the microseconds get a pseudo-random part from
 * the C library's generator, whose state it guards); any may be called from
 * several threads at once.
 */
#ifndef FIFF_ID_H
#define FIFF_ID_H

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills *id with a new identifier. 0, or -1 when the time cannot be read. A
 * machine without a usable interface gives machid 0, 0 (not a failure). */
int fiff_new_file_id(fiffId id);

/* Stores the hardware address of "eth0", or else of the last interface with a
 * nonzero address, in fixed_id[0..1]. 0, or -1 with a message (both words 0). */
int fiff_get_machid(int *fixed_id);

/* 1 when both are given and all five words are equal, else 0. */
int fiff_id_match(fiffId id1, fiffId id2);

/* date[0] = seconds since 1970, date[1] = microseconds. 0, or -1. */
int fiff_get_date(long *date);

#ifdef __cplusplus
}
#endif
#endif
