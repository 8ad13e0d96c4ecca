/*
 * Internal (C++ only): small pieces shared by the library's sources: the
 * first directory entry of a kind in a block, and the release of the parts
 * of a named matrix that no record took over.
 */
#ifndef QAV_QAV_INTERNAL_H
#define QAV_QAV_INTERNAL_H

#include "fiff/fiff_types.h"
#include "qav/qav_allocs.h"
#include "qav/qav_named_matrix.h"

namespace qav {

// The first entry of kind lying directly in node, or null.
inline const fiffDirEntryRec *entry_of(fiffDirNode node, int kind) {
  for (int k = 0; k < node->nent; k++)
    if (node->dir[k].kind == kind) return &node->dir[k];
  return nullptr;
}

// The two kinds of named matrix differ only where their data are touched.
inline void release_data(float **data) { qav_free_cmatrix(data); }
inline void release_data(qavSparseMatrix data) { qav_free_sparse(data); }

// The name lists and data meant for a named matrix, when no record holds
// them.
template <typename Data>
void release_parts(int nrow, int ncol, char **rowlist, char **collist, Data data) {
  qav_free_name_list(rowlist, nrow);
  qav_free_name_list(collist, ncol);
  release_data(data);
}

}  // namespace qav

#endif
