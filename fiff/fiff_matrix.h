/*
 * Dense matrix tags: reading their dimensions, turning their data into
 * row-pointer matrices, and writing such matrices as tags. The sparse
 * codings are in fiff_sparse.h.
 *
 * A matrix tag holds the elements, then a trailer: the dimensions fastest
 * first (cols, rows[, slices]) and their count N, 1 to 9. Elements follow the
 * first dimension fastest: a 2-D matrix row by row, a 3-D one slice by slice.
 * Complex elements are pairs (real, imaginary), so a complex row holds
 * 2 * cols values.
 *
 * Dimension arrays belong to the caller (free): N + 1 entries, N and then
 * the dimensions as stored; for a sparse tag N + 2, with nz last (2, m, n,
 * nz).
 *
 * The readers take over the tag's data block without copying it: on success
 * tag->data is null and the first row pointer is the block; on failure the
 * tag is as it was. Release a 2-D result m with free(m[0]), free(m); a 3-D
 * one with free(m[0][0]), free(m[j]) for each slice, free(m). A result has at
 * least one slice and one row pointer, so that m[0] (m[0][0]) is the block
 * even for a matrix with no rows or slices; the row pointers of a matrix
 * without elements all point at the block. Such a matrix is read with at
 * most 2^20 row pointers (its data do not bound their number).
 *
 * The writers write a whole tag at the current position and return the
 * position of its header. Each row is turned to file order in place, written
 * with one call and turned back, so the caller's rows must be writable and
 * left alone during the call; they hold their values again on every way out.
 * A matrix whose data would not fit a tag (2^31 - 1 bytes), or with a
 * negative dimension, is refused before anything is written; after a failed
 * write the header and the rows written so far stay in the file.
 *
 * Failures: null or -1 with one message in the error store.
 *
 * Threads: no state is kept; calls on different tags, matrices and streams
 * may run at once (a writer turns the caller's rows around while it runs).
 */
#ifndef FIFF_MATRIX_H
#define FIFF_MATRIX_H

#include <stdio.h>

#include "fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The dimension array of a matrix tag in memory. */
fiff_int_t *fiff_get_matrix_dims(fiffTag tag);
/* The dimension array of the tag that ent lists, read from its trailer in
 * the file; the stream is left behind the words read. A non-matrix entry
 * leaves the stream alone. */
fiff_int_t *fiff_get_matrix_dims_from_file(FILE *in, fiffDirEntry ent);

/* Row pointers over the tag's data (see above for ownership). */
fiff_float_t **fiff_get_float_matrix(fiffTag tag);
fiff_float_t ***fiff_get_float_matrix3(fiffTag tag);
fiff_float_t **fiff_get_complex_matrix(fiffTag tag);
fiff_float_t ***fiff_get_complex_matrix3(fiffTag tag);
fiff_double_t **fiff_get_double_matrix(fiffTag tag);
fiff_double_t **fiff_get_double_complex_matrix(fiffTag tag);
fiff_int_t **fiff_get_int_matrix(fiffTag tag);

/* data[k] is row k (data[j][k] row k of slice j): cols elements each. */
int fiff_write_float_matrix(FILE *out, int kind, fiff_float_t **data, int rows, int cols);
int fiff_write_float_matrix3(FILE *out, int kind, fiff_float_t ***data, int slices, int rows,
                             int cols);
int fiff_write_complex_matrix(FILE *out, int kind, fiff_float_t **data, int rows, int cols);
int fiff_write_complex_matrix3(FILE *out, int kind, fiff_float_t ***data, int slices, int rows,
                               int cols);
int fiff_write_double_matrix(FILE *out, int kind, fiff_double_t **data, int rows, int cols);
int fiff_write_double_complex_matrix(FILE *out, int kind, fiff_double_t **data, int rows,
                                     int cols);
int fiff_write_int_matrix(FILE *out, int kind, fiff_int_t **data, int rows, int cols);

#ifdef __cplusplus
}
#endif
#endif
