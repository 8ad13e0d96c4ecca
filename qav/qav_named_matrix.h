/*
 * Name lists, and matrices whose rows and columns carry names.
 *
 * Name lists: an array of nlist separately malloc'ed names (no terminating
 * null) passed beside its count; an empty list is null with 0. Lists and
 * strings returned here belong to the caller: lists are released with
 * qav_free_name_list, strings with free. Inputs are never changed. Names are
 * compared case-sensitively. The text form joins the names with ':', so a
 * name that holds a colon, or is empty, does not come back from it as it
 * was: the writers of named matrices and bad-channel lists refuse such
 * names.
 *
 * Named matrices: nrow x ncol values, dense (a row table of qav_allocs.h)
 * or sparse (qav_sparse_matop.h), with a name list of nrow row names and one
 * of ncol column names, either of which may be absent (null). The record
 * owns its lists and data; it is released with the free operation of its
 * kind. A lookup by name takes the first row or column of that name. Lists
 * handed in are only read, except by the build operations, which take over
 * what they are given. Failures: null or -1 with one message in the error
 * store, the inputs unchanged; memory that runs out is such a failure
 * ("<function>: memory allocation failed."), whatever sizes a file gave.
 *
 * In a FIFF file a named matrix is a block FIFFB_QAV_NAMED_MATRIX holding
 * FIFF_QAV_NROW, FIFF_QAV_NCOL, the names in text form (FIFF_QAV_ROW_NAMES,
 * FIFF_QAV_COL_NAMES; each only when there is a non-empty text) and the
 * matrix under a kind of the caller's choice, in that order. On reading,
 * only the matrix is required and the order does not matter.
 *
 * Threads: no state is kept; any may be called from several threads at
 * once, on different records (a record that one thread changes is used by
 * no other meanwhile).
 */
#ifndef QAV_NAMED_MATRIX_H
#define QAV_NAMED_MATRIX_H

#include <stdio.h>

#include "fiff/fiff_types.h"
#include "qav/qav_kinds.h"
#include "qav_sparse_matop.h"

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

typedef struct _qavNamedMatrixRec {
  int nrow;       /* rows */
  int ncol;       /* columns */
  char **rowlist; /* nrow names, or null */
  char **collist; /* ncol names, or null */
  float **data;   /* element (i, j) is data[i][j] */
} qavNamedMatrixRec, *qavNamedMatrix;

typedef struct _qavSparseNamedMatrixRec {
  int nrow;
  int ncol;
  char **rowlist;
  char **collist;
  qavSparseMatrix data; /* nrow x ncol, either coding */
} qavSparseNamedMatrixRec, *qavSparseNamedMatrix;

/* A new record that takes over the lists and the data as they are; null
 * (the arguments still the caller's) when memory runs out. */
qavNamedMatrix qav_build_named_matrix(int nrow, int ncol, char **rowlist, char **collist,
                                      float **data);
qavSparseNamedMatrix qav_build_sparse_named_matrix(int nrow, int ncol, char **rowlist,
                                                   char **collist, qavSparseMatrix data);
/* Releases the lists, the data and the record; null is ignored. */
void qav_free_named_matrix(qavNamedMatrix mat);
void qav_free_sparse_named_matrix(qavSparseNamedMatrix mat);
/* An independent copy; null for null (no message). */
qavNamedMatrix qav_dup_named_matrix(qavNamedMatrix mat);
qavSparseNamedMatrix qav_dup_sparse_named_matrix(qavSparseNamedMatrix mat);

/* The matrix whose row i is the row named pickrowlist[i] and whose column j
 * the column named pickcollist[j]; names may repeat. A null list takes all
 * rows (columns) with their names, whatever its count. With a list, the
 * count is the number of names taken from it: 0 or less takes no row
 * (column), which gives a dense matrix of 0 rows (columns) and fails the
 * sparse pick. Naming rows or columns of a matrix that has no names for
 * them is refused. The sparse pick keeps the coding and fails when the part
 * picked holds no stored element ("No nonzero elements specified."). A null
 * mat fails ("Input matrix missing in <function>"). */
qavNamedMatrix qav_pick_from_named_matrix(qavNamedMatrix mat, char **pickrowlist, int picknrow,
                                          char **pickcollist, int pickncol);
qavSparseNamedMatrix qav_pick_from_sparse_named_matrix(qavSparseNamedMatrix mat, char **pickrowlist,
                                                       int picknrow, char **pickcollist,
                                                       int pickncol);
/* The matrix without the rows and columns of the listed names: mat itself
 * when nothing is removed, else a new matrix (mat then unchanged and still
 * the caller's; compare the pointers). A list's count is the number of its
 * names to clear; both counts 0 give mat itself. Remaining rows are looked
 * up again by name, so a repeated name keeps copies of its first row. A
 * null mat fails as for the picks. */
qavNamedMatrix qav_clear_from_named_matrix(qavNamedMatrix mat, char **clearrowlist, int clearnrow,
                                           char **clearcollist, int clearncol);
qavSparseNamedMatrix qav_clear_from_sparse_named_matrix(qavSparseNamedMatrix mat,
                                                        char **clearrowlist, int clearnrow,
                                                        char **clearcollist, int clearncol);

/* Every element times scale, in place. */
void qav_scale_named_matrix(qavNamedMatrix mat, float scale);
/* mat += add element by element over the size of mat, in place; names and
 * sizes are not compared. REQUIRES: add at least as large as mat. */
void qav_add_named_matrix(qavNamedMatrix mat, qavNamedMatrix add);

/* The named matrix whose data tag has the given kind: in node itself when
 * it is a named-matrix block, else in the first named-matrix child of node
 * that holds such a tag. Null with a message (none when node has no
 * named-matrix child). The sparse reader also refuses pointers and indices
 * that do not fit the matrix. */
qavNamedMatrix qav_read_named_matrix(fiffFile in, fiffDirNode node, int kind);
qavSparseNamedMatrix qav_read_sparse_named_matrix(fiffFile in, fiffDirNode node, int kind);
/* Writes the block at the current position: 0, or -1 with a message.
 * Refused before anything is written: a null record or data, a negative
 * nrow or ncol, a sparse matrix whose m and n are not nrow and ncol ("Size
 * of the named matrix (%d x %d) and of its data (%d x %d) conflict."), a
 * row or column name that is null, empty or holds a colon (as for
 * qav_process_bads.h). A write that fails, or data that the matrix writer
 * refuses, end it there, the block then left open in the file. */
int qav_write_named_matrix(FILE *out, int kind, qavNamedMatrix mat);
int qav_write_sparse_named_matrix(FILE *out, int kind, qavSparseNamedMatrix mat);

#ifdef __cplusplus
}
#endif
#endif
