/*
 * Internal (C++ only): small pieces shared by the library's sources, defined
 * here inline: the first block of a kind in a tree, the first directory
 * entry of a kind in a block, a malloc'ed copy of records, and the release
 * of the parts of a named matrix that no record took over.
 */
#ifndef QAV_QAV_INTERNAL_H
#define QAV_QAV_INTERNAL_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/handles.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_types.h"
#include "qav/qav_allocs.h"
#include "qav/qav_named_matrix.h"

namespace qav {

// The first block of kind in tree, tree itself included, or null.
inline fiffDirNode first_block(fiffDirNode tree, int kind) {
  base::MallocPtr<fiffDirNode> found(fiff_dir_tree_find(tree, kind));
  return found ? found.get()[0] : nullptr;
}

// The first entry of kind lying directly in node, or null.
inline const fiffDirEntryRec *entry_of(fiffDirNode node, int kind) {
  for (int k = 0; k < node->nent; k++)
    if (node->dir[k].kind == kind) return &node->dir[k];
  return nullptr;
}

// A malloc'ed copy of the n records at src, or null when memory runs out.
template <typename T>
base::MallocPtr<T> copy_of(const T *src, size_t n) {
  // At least one byte, so that an empty copy is not mistaken for a failure.
  base::MallocPtr<T> dst(static_cast<T *>(std::malloc(n > 0 ? n * sizeof(T) : 1)));
  if (dst && n > 0) std::memcpy(dst.get(), src, n * sizeof(T));
  return dst;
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
