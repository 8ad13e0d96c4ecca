/*
 * The inside of an array handle, shared by the array operations and the
 * writer. Not part of the public interface.
 */
#ifndef MATFILE_MX_ARRAY_IMPL_H
#define MATFILE_MX_ARRAY_IMPL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matfile/mat_file.h"

struct mxArray_tag {
  mxClassID class_id = mxUNKNOWN_CLASS;
  size_t rows = 0;
  size_t cols = 0;
  // Element storage, column by column (see storage.h); null without
  // elements and for a structure.
  void *data = nullptr;
  size_t data_bytes = 0;
  // A structure (always 1 x 1): one name and one owned value per field; a
  // null value stands for a field never set.
  std::vector<std::string> field_names;
  std::vector<mxArray *> field_values;
};

namespace matfile {

// Bytes of one element of a numeric or character class; 0 for any class
// that cannot hold elements here.
size_t element_bytes(mxClassID class_id);

// The data type code under which the class's elements are stored: each
// class in its own type, characters as 16-bit code units.
uint32_t storage_type(mxClassID class_id);

}  // namespace matfile

#endif
