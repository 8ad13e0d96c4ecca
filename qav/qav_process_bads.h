/*
 * Channel selection (and bad-channel) files: one name per line, the whole
 * line without its newline; lines starting with '#' and blank lines are
 * skipped; lines longer than 499 characters come in pieces of 499.
 */
#ifndef QAV_PROCESS_BADS_H
#define QAV_PROCESS_BADS_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 with the names (a name list, null when none) and their count; -1 with a
 * message, outputs untouched. A null or empty name is 0, outputs untouched. */
int qav_read_bad_channels(const char *name, char ***listp, int *nlistp);

#ifdef __cplusplus
}
#endif
#endif
