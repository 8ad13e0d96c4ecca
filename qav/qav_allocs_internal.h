/*
 * Internal (C++ only): what qav_allocs.cc offers the library's sources
 * besides its public functions.
 */
#ifndef QAV_QAV_ALLOCS_INTERNAL_H
#define QAV_QAV_ALLOCS_INTERNAL_H

namespace qav {

// As qav_cmatrix, but null when the table cannot be made, for the caller to
// report: sizes that reach a library function from a file must not end the
// process.
float **cmatrix_or_null(int nr, int nc);

}  // namespace qav

#endif
