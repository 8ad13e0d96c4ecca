/*
 * Sparse matrices of floats in compressed row (RCS) or column (CCS)
 * storage: making, copying, converting, element access, printing, products
 * with dense vectors and matrices, scaling by diagonal matrices, picking
 * rows and columns, and the triangles of symmetric RCS matrices.
 *
 * The record is the FIFF library's (fiff/fiff_sparse.h): data, inds and
 * ptrs lie in one block in that order, data owning it, and the record is a
 * separate allocation. Row i of an RCS matrix holds the elements ptrs[i] to
 * ptrs[i+1] - 1, inds giving their columns; CCS is the same by columns.
 * Indices and pointers count from 0. A matrix made here has at least one
 * stored element. The operations trust the pointers and indices of the
 * matrices given to them; those read from a file are checked once, on
 * reading (qav_read_sparse_named_matrix).
 *
 * Every new matrix belongs to the caller, who releases it with
 * qav_free_sparse; dense results are row tables released with
 * qav_free_cmatrix, vectors with free. Arrays passed in are only read,
 * except the result arrays of the products, which are overwritten.
 * Failures: null or -1 with one message in the error store; the inputs are
 * then unchanged. Memory that runs out, also for sizes that came from a
 * file, is such a failure ("<function>: memory allocation failed."): no
 * operation here ends the process.
 *
 * Threads: no state is kept; any may be called from several threads at
 * once, on different matrices (a matrix that one thread changes is used by
 * no other meanwhile).
 */
#ifndef QAV_SPARSE_MATOP_H
#define QAV_SPARSE_MATOP_H

#include <stdio.h>

#include "fiff/fiff_sparse.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef fiffSparseMatrixRec qavSparseMatrixRec;
typedef fiffSparseMatrix qavSparseMatrix;

/* Releases the block and the record; null is ignored. */
void qav_free_sparse(qavSparseMatrix mat);

/* The elements of the nrow x ncol dense matrix whose magnitude exceeds the
 * threshold: small itself when it is 0 or more; when negative, |small| times
 * the largest magnitude of the matrix (|small| for an all-zero matrix).
 * stor_type: FIFFT_MATRIX_RCS or FIFFT_MATRIX_CCS. Null for a null dense
 * (no message). */
qavSparseMatrix qav_convert_to_sparse(float **dense, int nrow, int ncol, int stor_type,
                                      float small);
/* A new m x n row table, zeros where nothing is stored; null for null (no
 * message), and null with a message when it cannot be made: the sizes of a
 * matrix read from a file may ask for more memory than there is. */
float **qav_convert_to_dense(qavSparseMatrix mat);
/* From per-row lists: nnz[i] elements in row i, at the columns colindex[i]
 * with the values vals[i] (all 0 when vals is null), in the order given. A
 * count of 0 or less adds nothing. */
qavSparseMatrix qav_create_sparse_rcs(int nrow, int ncol, int *nnz, int **colindex, float **vals);
/* The same by columns. */
qavSparseMatrix qav_create_sparse_ccs(int nrow, int ncol, int *nnz, int **rowindex, float **vals);
/* An independent copy; null for null. */
qavSparseMatrix qav_dup_sparse_matrix(qavSparseMatrix mat);

/* *val is the element (0 when it is not stored): 0, or -1. */
int qav_get_sparse_matrix_element(qavSparseMatrix mat, int row, int col, float *val);
/* Overwrites a stored element: 0, or -1 (an element that is not stored
 * cannot be added). */
int qav_set_sparse_matrix_element(qavSparseMatrix mat, int row, int col, float val);
/* The transpose in place, without touching the arrays: 0. */
int qav_transpose_sparse(qavSparseMatrix mat);

/* Every element, zeros included: a line per row (per column for CCS, that
 * is the transpose). 0, or -1 with nothing printed (an unknown coding, a
 * null matrix or stream: "Matrix or stream missing in <function>"). */
int qav_print_sparse_all(FILE *f, qavSparseMatrix mat);
/* The three arrays, indices and pointers shown from 1. 0, or -1 as above. */
int qav_print_sparse(FILE *f, qavSparseMatrix mat);

/* Multiplies every stored value by scale; null is ignored. */
void qav_scale_sparse(float scale, qavSparseMatrix m);
/* A dim x dim RCS matrix holding diag_vals on its diagonal, zeros included. */
qavSparseMatrix qav_make_diagonal_sparse(float *diag_vals, int dim);
/* A square RCS matrix of nblock * dim rows: dim full blocks on the
 * diagonal, each nblock x nblock (nblock is the size of one block, dim the
 * number of blocks). Matrix row r takes its nblock values from
 * block_diag_vals[r]: block_diag_vals has nblock * dim rows of nblock
 * values each. Null ("No nonzero elements specified.") when either is 0 or
 * less. */
qavSparseMatrix qav_make_block_diagonal_sparse(float **block_diag_vals, int nblock, int dim);

/* res (m values) = mat x vector (n values). 0, or -1 with res untouched. */
int qav_sparse_vec_mult2(qavSparseMatrix mat, float *vector, float *res);
/* res (m x ncol) = mat x mult (n x ncol). 0, or -1 with res untouched. */
int qav_sparse_mat_mult2(qavSparseMatrix mat, float **mult, int ncol, float **res);
/* mat x vector in a new array of m values (free). */
float *qav_sparse_vec_mult(qavSparseMatrix mat, float *vector);

/* New matrices of the pattern of m: m times diag(diag) (each column j
 * scaled by diag[j]), and diag(diag) times m (each row i scaled by
 * diag[i]). The double versions form each product in double precision and
 * round it once. An element scaled to zero stays stored. */
qavSparseMatrix qav_sparse_diag_mult(qavSparseMatrix m, float *diag);
qavSparseMatrix qav_diag_sparse_mult(qavSparseMatrix m, float *diag);
qavSparseMatrix qav_sparse_ddiag_mult(qavSparseMatrix m, double *diag);
qavSparseMatrix qav_ddiag_sparse_mult(qavSparseMatrix m, double *diag);

/* The matrix whose row i is row pick_row[i] and column k is column
 * pick_col[k] of mat, in the coding of mat. A null list, or a count of 0 or
 * less, takes all rows (columns) in order (unlike the picks by name of
 * qav_named_matrix.h, where a count of 0 takes none); lists may repeat and
 * need not be sorted. Null for a null mat ("Input matrix missing in
 * qav_pick_row_col_sparse"). */
qavSparseMatrix qav_pick_row_col_sparse(qavSparseMatrix mat, int *pick_row, int npick_row,
                                        int *pick_col, int npick_col);
/* A square RCS matrix with every stored element off the diagonal also
 * mirrored across it, appended to the end of its new row; a stored diagonal
 * element stays once, in place. */
qavSparseMatrix qav_add_upper_triangle_rcs(qavSparseMatrix mat);
/* The stored elements of a square RCS matrix on and below the diagonal. */
qavSparseMatrix qav_pick_lower_triangle_rcs(qavSparseMatrix mat);

#ifdef __cplusplus
}
#endif
#endif
