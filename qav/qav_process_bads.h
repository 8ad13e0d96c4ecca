/*
 * Channel selection (and bad-channel) files: one name per line, the whole
 * line without its newline; lines starting with '#' and blank lines are
 * skipped; lines longer than 499 characters come in pieces of 499.
 *
 * Bad-channel lists inside FIFF files: a FIFFB_QAV_BAD_CHANNELS block
 * holding one FIFF_QAV_BAD_CHANNEL_NAMES string, the names joined by colons
 * (no terminating NUL). A new block goes at the end of the measurement info
 * block. Readers take the first such block and, of that block's own tags,
 * the first name tag.
 *
 * Lists are name lists (qav_named_matrix.h): returned lists belong to the
 * caller (qav_free_name_list); no list is null with a count of 0. Inputs are
 * never changed. A list whose names the text form would not give back is
 * refused by the writers before anything is written: "The name \"B:2\"
 * cannot be stored in a name list: it holds a colon", "The name \"\" cannot
 * be stored in a name list: it is empty" (a null name is refused too).
 *
 * Threads: no state is kept; any may be called from several threads at
 * once, but no file may be updated by two of them (or two processes) at
 * once.
 */
#ifndef QAV_PROCESS_BADS_H
#define QAV_PROCESS_BADS_H

#include <stdio.h>

#include "fiff/fiff_types.h"
#include "qav/qav_kinds.h"


#ifdef __cplusplus
extern "C" {
#endif

/* 0 with the names (a name list, null when none) and their count; -1 with a
 * message, outputs untouched. A null or empty name is 0, outputs untouched. */
int qav_read_bad_channels(const char *name, char ***listp, int *nlistp);
/* As qav_read_bad_channels, for files written by other editors: a UTF-8
 * byte-order mark at the start of the file and a carriage return at the end
 * of a line (before its newline, or at the end of the file) are no part of
 * the names; they are taken off before the comment and blank-line rules
 * apply. */
int qav_read_channel_selection(const char *name, char ***listp, int *nlistp);

/* Writes the block of the list at the stream's position; nothing for nlist
 * 0 or less. 0, or -1 with a message: a list refused before anything is
 * written, or the tag writer's failure. */
int qav_write_bad_channel_list(FILE *out, char **list, int nlist);

/* Replaces the bad-channel list of the file name in place: the new list is
 * inserted (after the start of the first bad-channel block, or as a new
 * block), then every earlier name tag is turned into a free block. nlist 0
 * only removes the lists. Names must be storable (above) and MEG or EEG
 * channels of the file when it has any (compared case-sensitively). 0, or
 * -1 with a message; on failure the file holds its data and its earlier
 * list (update mode may have removed its stored directory: it then opens by
 * scanning), and a refusal before anything is written leaves it byte for
 * byte as it was. */
int qav_add_replace_bad_channel_list(const char *name, char **list, int nlist);

/* The list of the file name. 0, or -1 (outputs untouched) when the file
 * cannot be opened. */
int qav_read_bad_channel_list(const char *name, char ***listp, int *nlistp);
/* The list of the first bad-channel block at or below node (the root when
 * null). Always 0: a list that cannot be read is returned as no list. */
int qav_read_bad_channel_list_from_node(fiffFile in, fiffDirNode node, char ***listp,
                                        int *nlistp);

#ifdef __cplusplus
}
#endif
#endif
