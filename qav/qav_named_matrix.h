/*
 * Name lists: an array of nlist separately malloc'ed names (no terminating
 * null) passed beside its count; an empty list is null with 0. Lists and
 * strings returned here belong to the caller: lists are released with
 * qav_free_name_list, strings with free. Inputs are never changed. Names are
 * compared case-sensitively. The text form joins the names with ':'.
 */
#ifndef QAV_NAMED_MATRIX_H
#define QAV_NAMED_MATRIX_H

#include "fiff/fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void qav_free_name_list(char **list, int nlist);
char **qav_dup_name_list(char **list, int nlist);
/* A list of nlist1 + nlist2 copies, or null when that is 0. */
char **qav_merge_name_lists(char **list1, int nlist1, char **list2, int nlist2);
/* list1 without every name that occurs in list2. */
void qav_delete_from_name_list(char **list1, int nlist1, char **list2, int nlist2,
                               char ***resp, int *nresp);
/* 0 when the lists are equal name by name (two null lists match), else 1. */
int qav_name_list_match(char **list1, int nlist1, char **list2, int nlist2);
/* Index of the first entry equal to what; -1 when none or what is null/"". */
int qav_find_in_name_list(char **list, int nlist, const char *what);
/* Text form, or null for an empty list. */
char *qav_name_list_to_string(char **list, int nlist);
char *qav_channel_names_to_string(fiffChInfo chs, int nch);
/* Splits the text form; empty items yield no entry. */
void qav_string_to_name_list(const char *s, char ***listp, int *nlistp);
void qav_channel_names_to_name_list(fiffChInfo chs, int nch, char ***listp, int *nlistp);

#ifdef __cplusplus
}
#endif
#endif
