// Array handles: creation, structure fields, element storage, release.
#include <cstdlib>
#include <new>
#include <set>
#include <string_view>

#include "matfile/mat_file.h"
#include "matfile/mat_names.h"
#include "matfile/mx_array_impl.h"
#include "matfile/storage.h"
#include "matfile/utf16.h"

namespace matfile {

// The 0 for other classes serves as the refusal signal for is_numeric and the size computations.
size_t element_bytes(mxClassID class_id) {
  switch (class_id) {
    case mxDOUBLE_CLASS: return sizeof(double);
    case mxSINGLE_CLASS: return sizeof(float);
    case mxINT16_CLASS: return sizeof(int16_t);
    case mxINT32_CLASS: return sizeof(int32_t);
    case mxCHAR_CLASS: return sizeof(uint16_t);
    default: return 0;
  }
}

uint32_t storage_type(mxClassID class_id) {
  switch (class_id) {
    case mxDOUBLE_CLASS: return 9;   // miDOUBLE
    case mxSINGLE_CLASS: return 7;   // miSINGLE
    case mxINT16_CLASS: return 3;    // miINT16
    case mxINT32_CLASS: return 5;    // miINT32
    case mxCHAR_CLASS: return 4;     // miUINT16
    default: return 0;
  }
}

namespace {

// Characters have a width but are excluded, since they are created only through
// mxCreateCharMatrixFromStrings.
bool is_numeric(mxClassID c) { return c != mxCHAR_CLASS && element_bytes(c) != 0; }

// A 2-D array of the class with storage for every element: zeroed, or left
// unwritten. Null when the storage cannot be had.
mxArray *new_array(mxClassID class_id, size_t rows, size_t cols, bool zeroed) {
  // The class must have a nonzero width, because the second check below divides by it.
  size_t width = element_bytes(class_id);
  // Both products are checked by division before they are formed. SIZE_MAX / 2 rows by 3 columns
  // fail here; SIZE_MAX / 4 doubles in one column pass here and fail on the byte count.
  if (cols != 0 && rows > SIZE_MAX / cols) return nullptr;
  size_t count = rows * cols;
  if (count > SIZE_MAX / width) return nullptr;
  void *data = nullptr;
  if (count != 0) {
    data = matfile::storage_alloc(count * width, zeroed);
    if (data == nullptr) return nullptr;
  }
  auto *pm = new (std::nothrow) mxArray;
  if (pm == nullptr) {
    // No handle owns the storage yet, so it is given back here with the same byte count it was
    // requested with.
    matfile::storage_free(data, count * width);
    return nullptr;
  }
  pm->class_id = class_id;
  pm->rows = rows;
  pm->cols = cols;
  pm->data = data;
  pm->data_bytes = count * width;
  return pm;
}

mxArray *create_numeric(mwSize ndim, const mwSize *dims, mxClassID classid, mxComplexity flag,
                        bool zeroed) {
  // The one gate for all numeric creation: exactly two dimensions, real, and a class with numeric
  // elements.
  if (ndim != 2 || dims == nullptr || flag != mxREAL || !is_numeric(classid)) return nullptr;
  return new_array(classid, dims[0], dims[1], zeroed);
}

}  // namespace
}  // namespace matfile

using namespace matfile;

extern "C" {

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity flag) {
  return create_numeric(ndim, dims, classid, flag, true);
}

// The elements hold no defined values until the caller writes them, so all of them must be filled
// before the array is read.
mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                    mxComplexity flag) {
  return create_numeric(ndim, dims, classid, flag, false);
}

mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag) {
  const mwSize dims[2] = {m, n};
  return create_numeric(2, dims, mxDOUBLE_CLASS, flag, true);
}

mxArray *mxCreateCharMatrixFromStrings(mwSize m, const char **str) {
  if (m != 0 && str == nullptr) return nullptr;
  try {
    // All rows are decoded before anything is allocated, because the column count is the longest
    // row in UTF-16 units, not in bytes.
    std::vector<std::vector<uint16_t>> rows;
    rows.reserve(m);
    size_t cols = 0;
    for (mwSize i = 0; i < m; ++i) {
      rows.push_back(decode_to_utf16(str[i] ? std::string_view(str[i]) : std::string_view()));
      if (rows.back().size() > cols) cols = rows.back().size();
    }
    // No strings make MATLAB's empty text, 0 x 0.
    mxArray *pm = new_array(mxCHAR_CLASS, m, m == 0 ? 0 : cols, false);
    if (pm == nullptr) return nullptr;
    auto *units = static_cast<uint16_t *>(pm->data);
    for (size_t i = 0; i < m; ++i) {
      for (size_t j = 0; j < cols; ++j) {
        // Storage runs down the columns: with "abc" and "de", m is 2, so 'e' at row 1, column 1
        // lands at 1 * 2 + 1 = 3 and the blank after it at 5.
        units[j * m + i] = j < rows[i].size() ? rows[i][j] : uint16_t{' '};
      }
    }
    return pm;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields,
                             const char **fieldnames) {
  if (ndim != 2 || dims == nullptr || dims[0] != 1 || dims[1] != 1 || nfields < 0) return nullptr;
  if (nfields > 0 && fieldnames == nullptr) return nullptr;
  try {
    // The set holds views of the caller's strings, which only have to last until this call
    // returns.
    std::set<std::string_view> seen;
    for (int k = 0; k < nfields; ++k) {
      if (fieldnames[k] == nullptr || !is_valid_name(fieldnames[k])) return nullptr;
      if (!seen.insert(fieldnames[k]).second) return nullptr;
    }
    auto *pm = new mxArray;
    pm->class_id = mxSTRUCT_CLASS;
    pm->rows = 1;
    pm->cols = 1;
    // pm is a bare pointer, so a failed copy of the names must delete it before the outer handler
    // turns the exception into null.
    try {
      pm->field_names.assign(fieldnames, fieldnames + nfields);
      pm->field_values.assign(static_cast<size_t>(nfields), nullptr);
    } catch (...) {
      delete pm;
      throw;
    }
    return pm;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// On success the structure owns value and destroys it with itself, so the caller must neither
// destroy it nor place it in a second field.
void mxSetFieldByNumber(mxArray *pm, mwIndex index, int fieldnum, mxArray *value) {
  // A call that names no field of this structure leaves value with the caller.
  if (pm == nullptr || pm->class_id != mxSTRUCT_CLASS || index != 0 || fieldnum < 0) return;
  auto k = static_cast<size_t>(fieldnum);
  // A structure stored in itself would make mxDestroyArray recurse without end.
  if (k >= pm->field_values.size() || value == pm) return;
  // Setting the value already held must not destroy it, as the field would keep a dangling
  // pointer. A null value clears the field.
  if (pm->field_values[k] != value) mxDestroyArray(pm->field_values[k]);
  pm->field_values[k] = value;
}

// Null is also the result for an array without elements and for a structure, so it does not by
// itself mean failure.
void *mxGetData(const mxArray *pm) { return pm ? pm->data : nullptr; }

// Only a cast, with no look at the class: the pointer is meaningful only for a double array.
double *mxGetPr(const mxArray *pm) { return static_cast<double *>(mxGetData(pm)); }

void mxDestroyArray(mxArray *pm) {
  if (pm == nullptr) return;
  // Releases the whole tree below this handle, so pointers to field values obtained earlier are
  // dangling afterwards. Fields never set are null and are skipped by the check above.
  for (mxArray *value : pm->field_values) mxDestroyArray(value);
  matfile::storage_free(pm->data, pm->data_bytes);
  delete pm;
}

}  // extern "C"
