/*
 * Internal (C++ only): owning handles for what the measurement-data library
 * hands out, released with the library's own operations: a raw data
 * description (qav_free_raw_info), a named matrix (qav_free_named_matrix)
 * and a name list (qav_free_name_list).
 */
#ifndef QAV_QAV_HANDLES_H
#define QAV_QAV_HANDLES_H

#include "base/handles.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_raw_routines.h"

namespace qav {

using RawInfoPtr = base::Owned<qavRawInfoRec, qav_free_raw_info>;
using NamedMatrixPtr = base::Owned<qavNamedMatrixRec, qav_free_named_matrix>;

// A name list and its count, as the library's operations fill them.
struct NameList {
  char **names = nullptr;
  int count = 0;
  NameList() = default;
  NameList(const NameList &) = delete;
  NameList &operator=(const NameList &) = delete;
  ~NameList() { qav_free_name_list(names, count); }
};

}  // namespace qav

#endif
