// Name lists: separately malloc'ed names in a malloc'ed pointer array, passed
// beside their count. The name-list operations report no errors; when memory
// runs out a result is null (or an empty list) and nothing half-built is left
// behind.
//
// Named matrices, dense and sparse: building, copying, picking and clearing
// rows and columns by name, scaling and adding. Reading and writing them is
// in qav_named_matrix_io.cc.
#include "qav/qav_named_matrix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "err/errors.h"
#include "qav/qav_allocs.h"
#include "qav/qav_allocs_internal.h"
#include "qav/qav_internal.h"
#include "qav/qav_misc.h"
#include "qav/qav_named_matrix_internal.h"

namespace {

// A fresh list of copies of names (a null name stays null), or null when
// names is empty or memory runs out.
char **copy_names(const std::vector<const char *> &names) {
  if (names.empty()) return nullptr;
  auto list = static_cast<char **>(std::calloc(names.size(), sizeof(char *)));
  if (list == nullptr) return nullptr;
  for (size_t k = 0; k < names.size(); k++) {
    list[k] = qav_strdup(names[k]);
    if (names[k] != nullptr && list[k] == nullptr) {
      qav_free_name_list(list, static_cast<int>(k));
      return nullptr;
    }
  }
  return list;
}

// The names joined by single colons, in a block of exactly the sum of
// (length + 1) bytes; null for no names or when memory runs out.
char *join_names(const std::vector<std::string_view> &names) {
  if (names.empty()) return nullptr;
  size_t total = 0;
  for (std::string_view n : names) total += n.size() + 1;
  auto res = static_cast<char *>(std::malloc(total));
  if (res == nullptr) return nullptr;
  char *p = res;
  for (size_t k = 0; k < names.size(); k++) {
    if (k > 0) *p++ = ':';
    std::memcpy(p, names[k].data(), names[k].size());
    p += names[k].size();
  }
  *p = '\0';
  return res;
}

std::string_view name_of(const char *s) { return s ? std::string_view(s) : std::string_view(); }

// A channel name may fill its whole field without a NUL when it comes from a
// damaged file: never look past the field.
std::string_view channel_name(const fiffChInfoRec &ch) {
  return std::string_view(ch.ch_name, strnlen(ch.ch_name, sizeof(ch.ch_name)));
}

bool same_name(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

void qav_free_name_list(char **list, int nlist) {
  if (list == nullptr || nlist == 0) return;
  for (int k = 0; k < nlist; k++) std::free(list[k]);
  std::free(list);
}

char **qav_dup_name_list(char **list, int nlist) {
  if (list == nullptr || nlist <= 0) return nullptr;
  try {
    return copy_names(std::vector<const char *>(list, list + nlist));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char **qav_merge_name_lists(char **list1, int nlist1, char **list2, int nlist2) {
  // The caller counts on nlist1 + nlist2 entries: a null list contributes
  // null entries rather than a shorter array.
  try {
    std::vector<const char *> names;
    for (int k = 0; k < nlist1; k++) names.push_back(list1 ? list1[k] : nullptr);
    for (int k = 0; k < nlist2; k++) names.push_back(list2 ? list2[k] : nullptr);
    return copy_names(names);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void qav_delete_from_name_list(char **list1, int nlist1, char **list2, int nlist2, char ***resp,
                               int *nresp) {
  *resp = nullptr;
  *nresp = 0;
  if (list1 == nullptr || nlist1 <= 0) return;
  try {
    // Every occurrence goes, and so do null entries of list1.
    std::vector<const char *> kept;
    for (int k = 0; k < nlist1; k++) {
      const char *name = list1[k];
      if (name == nullptr) continue;
      bool deleted = false;
      for (int j = 0; list2 != nullptr && j < nlist2 && !deleted; j++)
        deleted = list2[j] != nullptr && std::strcmp(name, list2[j]) == 0;
      if (!deleted) kept.push_back(name);
    }
    char **res = copy_names(kept);
    if (res == nullptr) return;
    *resp = res;
    *nresp = static_cast<int>(kept.size());
  } catch (const std::bad_alloc &) {
  }
}

int qav_name_list_match(char **list1, int nlist1, char **list2, int nlist2) {
  if (list1 == nullptr && list2 == nullptr) return 0;
  if (list1 == nullptr || list2 == nullptr || nlist1 != nlist2) return 1;
  for (int k = 0; k < nlist1; k++)
    if (!same_name(list1[k], list2[k])) return 1;
  return 0;
}

int qav_find_in_name_list(char **list, int nlist, const char *what) {
  if (list == nullptr || nlist <= 0 || what == nullptr || *what == '\0') return -1;
  for (int k = 0; k < nlist; k++)
    if (list[k] != nullptr && std::strcmp(list[k], what) == 0) return k;
  return -1;
}

char *qav_name_list_to_string(char **list, int nlist) {
  if (list == nullptr || nlist <= 0) return nullptr;
  try {
    std::vector<std::string_view> names;
    for (int k = 0; k < nlist; k++) names.push_back(name_of(list[k]));
    return join_names(names);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *qav_channel_names_to_string(fiffChInfo chs, int nch) {
  if (chs == nullptr || nch < 1) return nullptr;
  try {
    std::vector<std::string_view> names;
    for (int k = 0; k < nch; k++) names.push_back(channel_name(chs[k]));
    return join_names(names);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void qav_string_to_name_list(const char *s, char ***listp, int *nlistp) {
  *listp = nullptr;
  *nlistp = 0;
  if (s == nullptr || *s == '\0') return;
  try {
    // Cut a working copy at every colon; runs of colons yield no entry.
    std::string work(s);
    std::vector<const char *> tokens;
    for (size_t k = 0; k < work.size(); k++) {
      if (work[k] == ':') {
        work[k] = '\0';
      } else if (k == 0 || work[k - 1] == '\0') {
        tokens.push_back(work.data() + k);
      }
    }
    char **list = copy_names(tokens);
    if (list == nullptr) return;
    *listp = list;
    *nlistp = static_cast<int>(tokens.size());
  } catch (const std::bad_alloc &) {
  }
}

void qav_channel_names_to_name_list(fiffChInfo chs, int nch, char ***listp, int *nlistp) {
  // Exactly what join and split give: empty names vanish, a colon splits.
  char *joined = qav_channel_names_to_string(chs, nch);
  qav_string_to_name_list(joined, listp, nlistp);
  std::free(joined);
}

int qav::storable_names(char **list, int nlist) {
  for (int k = 0; list != nullptr && k < nlist; k++) {
    const char *name = list[k];
    if (name == nullptr) {
      err_set_error("A null name cannot be stored in a name list");
      return -1;
    }
    if (*name == '\0') {
      err_set_error("The name \"\" cannot be stored in a name list: it is empty");
      return -1;
    }
    if (std::strchr(name, ':') != nullptr) {
      err_printf_set_error("The name \"%s\" cannot be stored in a name list: it holds a colon",
                           name);
      return -1;
    }
  }
  return 0;
}

// ---- Named matrices -----------------------------------------------------------

namespace {

using qav::release_data;
using qav::release_parts;

void memory_failure(const char *who) { err_printf_set_error("%s: memory allocation failed.", who); }

// A pick or clear of no matrix fails, as that of a sparse matrix does.
bool have_input(const void *mat, const char *who) {
  if (mat == nullptr) err_printf_set_error("Input matrix missing in %s", who);
  return mat != nullptr;
}

template <typename Rec, typename Data>
Rec *new_record(int nrow, int ncol, char **rowlist, char **collist, Data data, const char *who) {
  auto *mat = static_cast<Rec *>(std::malloc(sizeof(Rec)));
  if (mat == nullptr) {
    memory_failure(who);
    return nullptr;
  }
  *mat = Rec{nrow, ncol, rowlist, collist, data};
  return mat;
}

template <typename Rec>
void free_record(Rec *mat) {
  if (mat == nullptr) return;
  release_parts(mat->nrow, mat->ncol, mat->rowlist, mat->collist, mat->data);
  std::free(mat);
}

// A copy of a list of n names in *out (null for none); false when memory
// ran out.
bool copy_list(char **list, int n, char ***out) {
  *out = qav_dup_name_list(list, n);
  return *out != nullptr || list == nullptr || n <= 0;
}

// A record of lists and data made here: all of it is released when the
// record cannot be made.
template <typename Rec, typename Data>
Rec *own_parts(int nrow, int ncol, char **rowlist, char **collist, Data data, const char *who) {
  Rec *mat = new_record<Rec>(nrow, ncol, rowlist, collist, data, who);
  if (mat == nullptr) release_parts(nrow, ncol, rowlist, collist, data);
  return mat;
}

template <typename Rec>
Rec *dup_record(const Rec &mat, decltype(Rec::data) data, const char *who) {
  char **rows, **cols = nullptr;
  if (!copy_list(mat.rowlist, mat.nrow, &rows) || !copy_list(mat.collist, mat.ncol, &cols)) {
    qav_free_name_list(rows, mat.nrow);
    release_data(data);
    memory_failure(who);
    return nullptr;
  }
  return own_parts<Rec>(mat.nrow, mat.ncol, rows, cols, data, who);
}

// Positions in names (n entries) of the first entry equal to each of the
// count wanted names; false with missing (filled with the name) when one is
// not there.
bool find_names(char **names, int n, char **wanted, int count, const char *missing,
                std::vector<int> *at) {
  // Picks of every name of a long list are common: one pass over the list.
  std::unordered_map<std::string_view, int> first;
  int first_null = -1;
  for (int i = n - 1; i >= 0; i--) {
    if (names[i] != nullptr)
      first[names[i]] = i;
    else
      first_null = i;
  }
  for (int k = 0; k < count; k++) {
    int found = first_null;
    if (wanted[k] != nullptr) {
      const auto it = first.find(wanted[k]);
      found = it != first.end() ? it->second : -1;
    }
    if (found < 0) {
      err_printf_set_error(missing, wanted[k] != nullptr ? wanted[k] : "(null)");
      return false;
    }
    at->push_back(found);
  }
  return true;
}

// What a pick takes from a matrix: the positions of the rows and columns
// picked (all of them when no list is given) and the names of the result,
// released unless handed to a record.
struct Pick {
  bool all_rows = true, all_cols = true;
  int nrow = 0, ncol = 0;
  std::vector<int> rows, cols;
  char **rownames = nullptr, **colnames = nullptr;

  Pick() = default;
  Pick(const Pick &) = delete;
  Pick &operator=(const Pick &) = delete;
  ~Pick() {
    qav_free_name_list(rownames, nrow);
    qav_free_name_list(colnames, ncol);
  }
  int row(int i) const { return all_rows ? i : rows[i]; }
  int col(int j) const { return all_cols ? j : cols[j]; }

  template <typename Rec>
  bool resolve(const Rec &mat, char **pickrowlist, int picknrow, char **pickcollist, int pickncol,
               const char *who) {
    if (pickcollist != nullptr && mat.collist == nullptr) {
      err_set_error("Cannot pick columns: no names for columns in original.");
      return false;
    }
    if (pickrowlist != nullptr && mat.rowlist == nullptr) {
      err_set_error("Cannot pick rows: no names for rows in original.");
      return false;
    }
    all_rows = pickrowlist == nullptr;
    all_cols = pickcollist == nullptr;
    nrow = all_rows ? mat.nrow : std::max(picknrow, 0);
    ncol = all_cols ? mat.ncol : std::max(pickncol, 0);
    if (!all_rows && !find_names(mat.rowlist, mat.nrow, pickrowlist, nrow,
                                 "Row called %s not found in original matrix", &rows))
      return false;
    if (!all_cols && !find_names(mat.collist, mat.ncol, pickcollist, ncol,
                                 "Column called %s not found in original matrix", &cols))
      return false;
    if (!copy_list(all_rows ? mat.rowlist : pickrowlist, nrow, &rownames) ||
        !copy_list(all_cols ? mat.collist : pickcollist, ncol, &colnames)) {
      memory_failure(who);
      return false;
    }
    return true;
  }

  // The record of the picked names and data (taken over), or null.
  template <typename Rec, typename Data>
  Rec *record(Data data, const char *who) {
    Rec *mat = own_parts<Rec>(nrow, ncol, rownames, colnames, data, who);
    rownames = colnames = nullptr;
    return mat;
  }
};

// Copies of the names of list (n) that equal none of the first nclear
// names of clear, in their order.
std::vector<char *> remaining(char **list, int n, char **clear, int nclear) {
  std::unordered_set<std::string_view> cleared;
  bool null_cleared = false;
  for (int k = 0; k < nclear; k++) {
    if (clear[k] != nullptr)
      cleared.insert(clear[k]);
    else
      null_cleared = true;
  }
  std::vector<char *> kept;
  for (int i = 0; i < n; i++)
    if (list[i] != nullptr ? !cleared.contains(list[i]) : !null_cleared) kept.push_back(list[i]);
  return kept;
}

template <typename Rec, typename PickFn>
Rec *clear_from(Rec *mat, char **clearrowlist, int clearnrow, char **clearcollist, int clearncol,
                PickFn pick, const char *who) {
  if (!have_input(mat, who)) return nullptr;
  if (clearnrow == 0 && clearncol == 0) return mat;
  if (clearcollist != nullptr && mat->collist == nullptr) {
    err_set_error("Cannot clear columns: no names for columns in original.");
    return nullptr;
  }
  if (clearrowlist != nullptr && mat->rowlist == nullptr) {
    err_set_error("Cannot clear rows: no names for rows in original.");
    return nullptr;
  }
  try {
    // The pick reads these names; the matrix keeps owning them.
    std::vector<char *> rows, cols;
    if (clearrowlist != nullptr) {
      rows = remaining(mat->rowlist, mat->nrow, clearrowlist, clearnrow);
      if (rows.empty()) {
        err_set_error("All rows would be deleted!");
        return nullptr;
      }
    }
    if (clearcollist != nullptr) {
      cols = remaining(mat->collist, mat->ncol, clearcollist, clearncol);
      if (cols.empty()) {
        err_set_error("All columns would be deleted!");
        return nullptr;
      }
    }
    const bool fewer = (clearrowlist != nullptr && (int)rows.size() < mat->nrow) ||
                       (clearcollist != nullptr && (int)cols.size() < mat->ncol);
    if (!fewer) return mat;
    return pick(mat, clearrowlist != nullptr ? rows.data() : nullptr, (int)rows.size(),
                clearcollist != nullptr ? cols.data() : nullptr, (int)cols.size());
  } catch (const std::bad_alloc &) {
    memory_failure(who);
    return nullptr;
  }
}

}  // namespace

qavNamedMatrix qav_build_named_matrix(int nrow, int ncol, char **rowlist, char **collist,
                                      float **data) {
  return new_record<qavNamedMatrixRec>(nrow, ncol, rowlist, collist, data,
                                       "qav_build_named_matrix");
}

qavSparseNamedMatrix qav_build_sparse_named_matrix(int nrow, int ncol, char **rowlist,
                                                   char **collist, qavSparseMatrix data) {
  return new_record<qavSparseNamedMatrixRec>(nrow, ncol, rowlist, collist, data,
                                             "qav_build_sparse_named_matrix");
}

void qav_free_named_matrix(qavNamedMatrix mat) { free_record(mat); }

void qav_free_sparse_named_matrix(qavSparseNamedMatrix mat) { free_record(mat); }

qavNamedMatrix qav_dup_named_matrix(qavNamedMatrix mat) {
  if (mat == nullptr) return nullptr;
  float **data = qav::cmatrix_or_null(mat->nrow, mat->ncol);
  if (data == nullptr) {
    memory_failure("qav_dup_named_matrix");
    return nullptr;
  }
  for (int i = 0; i < mat->nrow; i++) std::copy(mat->data[i], mat->data[i] + mat->ncol, data[i]);
  return dup_record(*mat, data, "qav_dup_named_matrix");
}

qavSparseNamedMatrix qav_dup_sparse_named_matrix(qavSparseNamedMatrix mat) {
  if (mat == nullptr) return nullptr;
  qavSparseMatrix data = qav_dup_sparse_matrix(mat->data);
  if (data == nullptr) return nullptr;
  return dup_record(*mat, data, "qav_dup_sparse_named_matrix");
}

qavNamedMatrix qav_pick_from_named_matrix(qavNamedMatrix mat, char **pickrowlist, int picknrow,
                                          char **pickcollist, int pickncol) {
  const char *who = "qav_pick_from_named_matrix";
  if (!have_input(mat, who)) return nullptr;
  try {
    Pick p;
    if (!p.resolve(*mat, pickrowlist, picknrow, pickcollist, pickncol, who)) return nullptr;
    float **data = qav::cmatrix_or_null(p.nrow, p.ncol);
    if (data == nullptr) {
      memory_failure(who);
      return nullptr;
    }
    for (int i = 0; i < p.nrow; i++)
      for (int j = 0; j < p.ncol; j++) data[i][j] = mat->data[p.row(i)][p.col(j)];
    return p.record<qavNamedMatrixRec>(data, who);
  } catch (const std::bad_alloc &) {
    memory_failure(who);
    return nullptr;
  }
}

qavSparseNamedMatrix qav_pick_from_sparse_named_matrix(qavSparseNamedMatrix mat, char **pickrowlist,
                                                       int picknrow, char **pickcollist,
                                                       int pickncol) {
  const char *who = "qav_pick_from_sparse_named_matrix";
  if (!have_input(mat, who)) return nullptr;
  try {
    Pick p;
    if (!p.resolve(*mat, pickrowlist, picknrow, pickcollist, pickncol, who)) return nullptr;
    // An empty list of names picks nothing, where an empty index list would
    // pick everything.
    if ((!p.all_rows && p.nrow == 0) || (!p.all_cols && p.ncol == 0)) {
      err_set_error("No nonzero elements specified.");
      return nullptr;
    }
    qavSparseMatrix data =
        qav_pick_row_col_sparse(mat->data, p.all_rows ? nullptr : p.rows.data(), p.nrow,
                                p.all_cols ? nullptr : p.cols.data(), p.ncol);
    if (data == nullptr) return nullptr;
    return p.record<qavSparseNamedMatrixRec>(data, who);
  } catch (const std::bad_alloc &) {
    memory_failure(who);
    return nullptr;
  }
}

qavNamedMatrix qav_clear_from_named_matrix(qavNamedMatrix mat, char **clearrowlist, int clearnrow,
                                           char **clearcollist, int clearncol) {
  return clear_from(mat, clearrowlist, clearnrow, clearcollist, clearncol,
                    qav_pick_from_named_matrix, "qav_clear_from_named_matrix");
}

qavSparseNamedMatrix qav_clear_from_sparse_named_matrix(qavSparseNamedMatrix mat,
                                                        char **clearrowlist, int clearnrow,
                                                        char **clearcollist, int clearncol) {
  return clear_from(mat, clearrowlist, clearnrow, clearcollist, clearncol,
                    qav_pick_from_sparse_named_matrix, "qav_clear_from_sparse_named_matrix");
}

void qav_scale_named_matrix(qavNamedMatrix mat, float scale) {
  for (int i = 0; i < mat->nrow; i++)
    for (int j = 0; j < mat->ncol; j++) mat->data[i][j] *= scale;
}

void qav_add_named_matrix(qavNamedMatrix mat, qavNamedMatrix add) {
  for (int i = 0; i < mat->nrow; i++)
    for (int j = 0; j < mat->ncol; j++) mat->data[i][j] += add->data[i][j];
}
