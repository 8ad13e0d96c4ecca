/*
 * Row-table matrices: nr rows of nc elements in one block, rows one after
 * another, reached through an array of row pointers; the table is that
 * array, and its first pointer is the start of the block. Complex matrices
 * hold each element as two values, real part first, so their rows are
 * 2 * nc values apart. Elements are not initialised.
 *
 * A matrix that cannot be made ends the process with status 1 after
 * "Failed to allocate memory for a %d x %d matrix" and "Cannot continue.
 * Sorry." on standard error: callers never see a null table. A request whose
 * size cannot be represented, negative sizes included, is refused the same
 * way. A matrix of 0 rows still has one pointer slot, holding the (empty)
 * block, so that it is released like any other.
 *
 * The caller owns the table and releases it with the free operation of its
 * element type (complex ones included); null is ignored. The meg_ names are
 * a second set of names for the same operations. The library's own
 * functions never end the process this way: where a size may come from a
 * file they report the failure (null and a message) instead.
 *
 * Threads: no state is kept; any may be called from several threads at
 * once.
 */
#ifndef QAV_ALLOCS_H
#define QAV_ALLOCS_H

#ifdef __cplusplus
extern "C" {
#endif

float **qav_cmatrix(int nr, int nc);
double **qav_dmatrix(int nr, int nc);
int **qav_imatrix(int nr, int nc);
float **qav_complex_cmatrix(int nr, int nc);
double **qav_complex_dmatrix(int nr, int nc);

void qav_free_cmatrix(float **m);
void qav_free_dcmatrix(double **m);
void qav_free_icmatrix(int **m);

float **meg_cmatrix(int nr, int nc);
double **meg_dmatrix(int nr, int nc);
int **meg_imatrix(int nr, int nc);

void meg_free_cmatrix(float **m);
void meg_free_dcmatrix(double **m);
void meg_free_icmatrix(int **m);

#ifdef __cplusplus
}
#endif
#endif
