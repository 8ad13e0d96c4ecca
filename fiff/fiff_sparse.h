/*
 * Sparse matrices of floats and their two codings in tags: compressed column
 * storage (CCS) and compressed row storage (RCS).
 *
 * A record's data, inds and ptrs lie in one heap block in that order; data
 * is its start and owns it. The record itself is a separate allocation. The
 * values of column j (CCS) or row j (RCS) are data[ptrs[j]] to
 * data[ptrs[j+1] - 1], inds holding their row (CCS) or column (RCS), from 0.
 *
 * In a tag (type FIFFT_MATRIX | coding | FIFFT_FLOAT) the data are the nz
 * values, the nz indices, the n + 1 (CCS) or m + 1 (RCS) pointers, then the
 * trailer nz, m, n, 2: 4 * (2 * nz + n + 1) + 16 bytes for CCS.
 *
 * Failures: null or -1 with one message in the error store.
 *
 * Threads: as fiff_matrix.h.
 */
#ifndef FIFF_SPARSE_H
#define FIFF_SPARSE_H

#include <stdio.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _fiffSparseMatrixRec {
  fiff_int_t coding; /* FIFFT_MATRIX_CCS or FIFFT_MATRIX_RCS */
  fiff_int_t m;      /* rows */
  fiff_int_t n;      /* columns */
  fiff_int_t nz;     /* stored values */
  fiff_float_t *data; /* nz values; owns the block */
  fiff_int_t *inds;   /* nz indices, in the block */
  fiff_int_t *ptrs;   /* n + 1 (CCS) or m + 1 (RCS) entries, in the block */
} fiffSparseMatrixRec, *fiffSparseMatrix, fiff_sparse_matrix_t;

/* A new record (free) that takes over the tag's data block: on success
 * tag->data is null, on failure the tag is as it was. Its structure is
 * checked: the pointers run from 0 to nz without falling ("Corrupt sparse
 * matrix: pointers do not run from 0 to %d") and every index lies inside
 * the other dimension ("Corrupt sparse matrix: index %d of element %d is
 * out of range"), so that a caller may index with them. */
fiff_sparse_matrix_t *fiff_get_float_sparse_matrix(fiffTag tag);
/* As fiff_get_matrix_dims: 2, m, n, nz for a sparse tag. */
fiff_int_t *fiff_get_matrix_sparse_dims(fiffTag tag);

/* Writes mat as a tag of its own coding at the current position: 0, or -1.
 * Refused before anything is written: a coding other than CCS or RCS, nz of
 * 0 or less, a negative m or n, a tag that would not fit 2^31 - 1 bytes.
 * The arrays are turned to file order in place, written and turned back:
 * they hold their values again on every way out. After a failed write the
 * header and what followed it stay in the file. */
int fiff_write_float_sparse_matrix(FILE *out, int kind, fiff_sparse_matrix_t *mat);
/* The same: both write the record's own coding. */
int fiff_write_float_ccs_matrix(FILE *out, int kind, fiff_sparse_matrix_t *mat);
int fiff_write_float_rcs_matrix(FILE *out, int kind, fiff_sparse_matrix_t *mat);

/* Releases the block that m.data points at, if any; not the record. */
void destroy_fiff_sparse_matrix_t(fiff_sparse_matrix_t m);

#ifdef __cplusplus
}
#endif
#endif
