// Named matrices in FIFF files: the named-matrix block, read from the block
// tree of an open file and written at the current position of a stream.
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_matrix.h"
#include "fiff/fiff_sparse.h"
#include "fiff/fiff_tag_data.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_writes.h"
#include "qav/qav_allocs.h"
#include "qav/qav_internal.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_named_matrix_internal.h"

namespace {

using base::MallocPtr;
using fiff::OwnedTag;

using fiff::TagPtr;
using qav::entry_of;

// The data tag of kind and its block: node itself when it is a named-matrix
// block, else the first named-matrix child holding the kind. That child ends
// the search even when its tag cannot be read; children without the kind
// leave the lookup's message. Null when there is none.
TagPtr find_data_tag(fiffFile in, fiffDirNode node, int kind, fiffDirNode *block) {
  if (node == nullptr) return nullptr;
  if (node->type == FIFFB_QAV_NAMED_MATRIX) {
    *block = node;
    return TagPtr(fiff_dir_tree_get_tag(in, node, kind));
  }
  for (int k = 0; k < node->nchild; k++) {
    fiffDirNode child = node->children[k];
    if (child->type != FIFFB_QAV_NAMED_MATRIX) continue;
    TagPtr tag(fiff_dir_tree_get_tag(in, child, kind));
    if (tag != nullptr || entry_of(child, kind) != nullptr) {
      *block = child;
      return tag;
    }
  }
  return nullptr;
}

// An optional count tag of the block (FIFF_QAV_NROW, FIFF_QAV_NCOL) must hold
// the count of the data as its first integer; one too short to hold an
// integer conflicts too.
bool count_agrees(fiffFile in, fiffDirNode block, int kind, int count, const char *conflict) {
  const fiffDirEntryRec *e = entry_of(block, kind);
  if (e == nullptr) return true;
  OwnedTag tag;
  if (fiff_read_this_tag_ext(in, e->pos, &tag) < 0) return false;
  fiff_int_t value;
  if (fiff_tag_get_int(&tag, e->pos, &value) != 0 || value != count) {
    err_set_error(conflict);
    return false;
  }
  return true;
}

// The names of an optional name tag of the block in *list (null without the
// tag): a string of exactly count names.
bool read_names(fiffFile in, fiffDirNode block, int kind, int count, const char *wrong_type,
                const char *wrong_count, char ***list) {
  *list = nullptr;
  const fiffDirEntryRec *e = entry_of(block, kind);
  if (e == nullptr) return true;
  OwnedTag tag;
  if (fiff_read_this_tag_ext(in, e->pos, &tag) < 0) return false;
  if (tag.type != FIFFT_STRING) {
    err_printf_set_error(wrong_type, tag.type);
    return false;
  }
  // The text ends with the tag's data, whether or not a NUL follows them.
  std::string text;
  try {
    text = fiff::TagView::host(&tag, e->pos).string();
  } catch (const std::bad_alloc &) {
    err_set_error("qav_read_named_matrix: memory allocation failed.");
    return false;
  }
  int n = 0;
  qav_string_to_name_list(text.c_str(), list, &n);
  if (n != count) {
    qav_free_name_list(*list, n);
    *list = nullptr;
    err_set_error(wrong_count);
    return false;
  }
  return true;
}

// Dense data: the row table over the tag's data, with its dimensions.
float **dense_data(fiffTag tag, const fiff_int_t *dims, int *nrow, int *ncol) {
  float **data = fiff_get_float_matrix(tag);
  if (data == nullptr) return nullptr;
  *ncol = dims[1];
  *nrow = dims[2];
  return data;
}

qavSparseMatrix sparse_data(fiffTag tag, const fiff_int_t *, int *nrow, int *ncol) {
  // Its structure is checked where the tag is read.
  qavSparseMatrix data = fiff_get_float_sparse_matrix(tag);
  if (data == nullptr) return nullptr;
  *nrow = data->m;
  *ncol = data->n;
  return data;
}

template <typename Rec, typename Data>
Rec *read_named(fiffFile in, fiffDirNode node, int kind,
                Data (*read_data)(fiffTag, const fiff_int_t *, int *, int *),
                Rec *(*build)(int, int, char **, char **, Data)) {
  fiffDirNode block = nullptr;
  TagPtr tag = find_data_tag(in, node, kind, &block);
  if (tag == nullptr) return nullptr;
  MallocPtr<fiff_int_t> dims(fiff_get_matrix_dims(tag.get()));
  if (dims == nullptr) return nullptr;
  if (dims.get()[0] != 2) {
    err_set_error("qav_read_named_matrix only works with two-dimensional matrices");
    return nullptr;
  }
  int nrow = 0, ncol = 0;
  Data data = read_data(tag.get(), dims.get(), &nrow, &ncol);
  if (data == nullptr) return nullptr;
  char **rows = nullptr, **cols = nullptr;
  Rec *mat = nullptr;
  if (count_agrees(in, block, FIFF_QAV_NROW, nrow,
                   "Number of rows in the FIFF_QAV_NROW tag and in the matrix data conflict.") &&
      count_agrees(in, block, FIFF_QAV_NCOL, ncol,
                   "Number of columns in the FIFF_QAV_NCOL tag and in the matrix data conflict.") &&
      read_names(in, block, FIFF_QAV_ROW_NAMES, nrow, "The row name list is not a string (type %d)",
                 "Incorrect number of entries in the row name list", &rows) &&
      read_names(in, block, FIFF_QAV_COL_NAMES, ncol,
                 "The column name list is not a string (type %d)",
                 "Incorrect number of entries in the column name list", &cols))
    mat = build(nrow, ncol, rows, cols, data);
  if (mat == nullptr) qav::release_parts(nrow, ncol, rows, cols, data);
  return mat;
}

// A name tag for a present list, unless its text is empty.
bool write_names(FILE *out, int kind, char **list, int n) {
  if (list == nullptr) return true;
  MallocPtr<char> text(qav_name_list_to_string(list, n));
  if (text == nullptr && n > 0) {
    err_set_error("qav_write_named_matrix: memory allocation failed.");
    return false;
  }
  return fiff_write_string_tag(out, kind, text.get()) >= 0;
}

// Whether there are data to write (a row table of no rows has nothing to
// point at), and the size that the data know of their own: a sparse matrix
// has one, a row table has none.
bool has_data(float **data, int nrow) { return data != nullptr || nrow == 0; }
bool has_data(qavSparseMatrix data, int) { return data != nullptr; }
bool size_of(float **, int *, int *) { return false; }
bool size_of(qavSparseMatrix data, int *m, int *n) {
  *m = data->m;
  *n = data->n;
  return true;
}

// What reading the block would refuse or change is refused before anything
// is written: a size that cannot be stored or that differs from the data's,
// names that the text form does not give back.
template <typename Rec>
bool writable(const Rec *mat, const char *who) {
  if (mat == nullptr || !has_data(mat->data, mat->nrow)) {
    err_printf_set_error("Input matrix missing in %s", who);
    return false;
  }
  if (mat->nrow < 0 || mat->ncol < 0) {
    err_printf_set_error("%s: invalid matrix size %d x %d", who, mat->nrow, mat->ncol);
    return false;
  }
  int m, n;
  if (size_of(mat->data, &m, &n) && (m != mat->nrow || n != mat->ncol)) {
    err_printf_set_error("Size of the named matrix (%d x %d) and of its data (%d x %d) conflict.",
                         mat->nrow, mat->ncol, m, n);
    return false;
  }
  return qav::storable_names(mat->rowlist, mat->nrow) == 0 &&
         qav::storable_names(mat->collist, mat->ncol) == 0;
}

// Everything of the block but the data, which write_data writes.
template <typename Rec, typename WriteData>
int write_named(FILE *out, const Rec &mat, WriteData write_data) {
  if (fiff_start_block(out, FIFFB_QAV_NAMED_MATRIX) < 0 ||
      fiff_write_int_tag(out, FIFF_QAV_NROW, mat.nrow) < 0 ||
      fiff_write_int_tag(out, FIFF_QAV_NCOL, mat.ncol) < 0 ||
      !write_names(out, FIFF_QAV_ROW_NAMES, mat.rowlist, mat.nrow) ||
      !write_names(out, FIFF_QAV_COL_NAMES, mat.collist, mat.ncol) || write_data() < 0 ||
      fiff_end_block(out, FIFFB_QAV_NAMED_MATRIX) < 0)
    return -1;
  return 0;
}

}  // namespace

qavNamedMatrix qav_read_named_matrix(fiffFile in, fiffDirNode node, int kind) {
  return read_named(in, node, kind, dense_data, qav_build_named_matrix);
}

qavSparseNamedMatrix qav_read_sparse_named_matrix(fiffFile in, fiffDirNode node, int kind) {
  return read_named(in, node, kind, sparse_data, qav_build_sparse_named_matrix);
}

int qav_write_named_matrix(FILE *out, int kind, qavNamedMatrix mat) {
  if (!writable(mat, "qav_write_named_matrix")) return -1;
  return write_named(out, *mat, [&] {
    return fiff_write_float_matrix(out, kind, mat->data, mat->nrow, mat->ncol);
  });
}

int qav_write_sparse_named_matrix(FILE *out, int kind, qavSparseNamedMatrix mat) {
  if (!writable(mat, "qav_write_sparse_named_matrix")) return -1;
  return write_named(out, *mat,
                     [&] { return fiff_write_float_sparse_matrix(out, kind, mat->data); });
}
