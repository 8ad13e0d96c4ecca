/*
 * Internal (C++ only): what qav_named_matrix.cc offers the library's
 * sources besides its public functions.
 */
#ifndef QAV_QAV_NAMED_MATRIX_INTERNAL_H
#define QAV_QAV_NAMED_MATRIX_INTERNAL_H

namespace qav {

// 0 when each of the nlist names of list comes back unchanged from the text
// form: not null, not empty, without a colon. Else -1 with a message that
// names the first name that would not.
int storable_names(char **list, int nlist);

}  // namespace qav

#endif
