// For tests of named matrices: records built from plain rows and name lists,
// and their values read back.
#ifndef TESTS_SUPPORT_NAMED_MATRIX_TEST_UTIL_H
#define TESTS_SUPPORT_NAMED_MATRIX_TEST_UTIL_H

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qav/qav_allocs.h"
#include "qav/qav_misc.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_sparse_matop.h"

namespace qav_test {

using Names = std::vector<std::string>;
using Rows = std::vector<std::vector<float>>;
using Named = std::unique_ptr<qavNamedMatrixRec, decltype(&qav_free_named_matrix)>;
using SparseNamed =
    std::unique_ptr<qavSparseNamedMatrixRec, decltype(&qav_free_sparse_named_matrix)>;

// A fresh list for a record to take over; null for std::nullopt.
inline char **fresh_names(const std::optional<Names> &names) {
  if (!names) return nullptr;
  // The extra slot keeps the request above zero bytes, so an empty name list still gives a real
  // pointer and stays distinct from no list at all. calloc leaves that last slot null.
  auto **list = static_cast<char **>(std::calloc(names->size() + 1, sizeof(char *)));
  for (size_t k = 0; k < names->size(); k++) list[k] = qav_strdup((*names)[k].c_str());
  return list;
}

// The list carries no count of its own that is read here, so n must be the record's matching row
// or column count. A null list comes back as std::nullopt, which a test can tell from an empty
// list.
inline std::optional<Names> names_of(char **list, int n) {
  if (list == nullptr) return std::nullopt;
  return Names(list, list + n);
}

// Each row must hold at least ncol values, because the copy indexes rows[i] without a bounds
// check. The caller owns the result.
inline float **table(const Rows &rows, int ncol) {
  float **m = qav_cmatrix((int)rows.size(), ncol);
  for (size_t i = 0; i < rows.size(); i++)
    for (int j = 0; j < ncol; j++) m[i][j] = rows[i][j];
  return m;
}

// The values are copied out, so the result can still be compared after the record is freed.
inline Rows rows_of(float **data, int nrow, int ncol) {
  Rows rows(nrow, std::vector<float>(ncol));
  for (int i = 0; i < nrow; i++)
    for (int j = 0; j < ncol; j++) rows[i][j] = data[i][j];
  return rows;
}

inline Rows rows_of(const qavNamedMatrixRec &m) { return rows_of(m.data, m.nrow, m.ncol); }

inline Named named(const Rows &rows, const std::optional<Names> &rownames,
                   const std::optional<Names> &colnames) {
  // The first row sets the width for all rows. With no rows the width is 0, whatever colnames
  // holds.
  const int ncol = rows.empty() ? 0 : (int)rows[0].size();
  return Named(qav_build_named_matrix((int)rows.size(), ncol, fresh_names(rownames),
                                      fresh_names(colnames), table(rows, ncol)),
               qav_free_named_matrix);
}

// Needs at least one row, since the width is read from rows[0] unconditionally.
inline SparseNamed sparse_named(const Rows &rows, const std::optional<Names> &rownames,
                                const std::optional<Names> &colnames, int coding) {
  const int nrow = (int)rows.size(), ncol = (int)rows[0].size();
  float **dense = table(rows, ncol);
  qavSparseMatrix data = qav_convert_to_sparse(dense, nrow, ncol, coding, 0);
  // The dense table is only a stepping stone to the sparse form. The record is given the sparse
  // matrix, so the table is released here.
  qav_free_cmatrix(dense);
  return SparseNamed(
      qav_build_sparse_named_matrix(nrow, ncol, fresh_names(rownames), fresh_names(colnames), data),
      qav_free_sparse_named_matrix);
}

}  // namespace qav_test

#endif
