/*
 * Works out how many bytes an array will take in the file by adding up the elements it is written
 * as. Numeric and structure contents both start from flags, dimensions and name; a structure then
 * adds its name table and recurses into its field values. Sums and products saturate, so one
 * oversized part makes the whole total kTooLarge.
 */
#include "matfile/mat_sizes.h"

#include <cstring>

#include "matfile/mat_names.h"
#include "matfile/mx_array_impl.h"

namespace matfile {

// The comparison comes first because n + 7 would wrap for the largest counts. Otherwise 12 becomes
// 19, and clearing the low three bits gives 16.
uint64_t padded8(uint64_t n) { return n > kTooLarge - 7 ? kTooLarge : (n + 7) & ~uint64_t{7}; }

uint64_t element_size(uint64_t n) { return sat_add<uint64_t>(kTagBytes, padded8(n)); }

uint64_t name_element_size(uint64_t name_length) {
  return name_length == 0 ? kTagBytes : element_size(name_length);
}

// A slot holds the name and a closing NUL, so 31 characters are the most that fit in 32 bytes.
uint32_t field_name_slot(size_t longest_name) { return longest_name <= 31 ? 32 : 64; }

uint64_t numeric_content_bytes(uint64_t rows, uint64_t cols, uint64_t element_bytes,
                               size_t name_length) {
  // Checked before multiplying, because a zero in the other dimension would give a product of 0
  // and hide the oversized one.
  if (rows > INT32_MAX || cols > INT32_MAX) return kTooLarge;
  uint64_t data = sat_mul<uint64_t>(sat_mul<uint64_t>(rows, cols), element_bytes);
  uint64_t total = sat_add<uint64_t>(kFlagsBytes + kDimsBytes, name_element_size(name_length));
  return sat_add<uint64_t>(total, element_size(data));
}

uint64_t array_content_bytes(const mxArray *pm, size_t name_length) {
  if (pm == nullptr) return numeric_content_bytes(0, 0, sizeof(double), name_length);
  if (pm->class_id != mxSTRUCT_CLASS) {
    size_t width = element_bytes(pm->class_id);
    if (width == 0) return kTooLarge;
    return numeric_content_bytes(pm->rows, pm->cols, width, name_length);
  }
  size_t longest = 0;
  for (const std::string &f : pm->field_names) longest = f.size() > longest ? f.size() : longest;
  // Every name takes a slot of the same width, set by the longest: fields of 1 and 32 characters
  // need 2 * 64 = 128 bytes.
  uint64_t names = sat_mul<uint64_t>(pm->field_names.size(), field_name_slot(longest));
  uint64_t total = sat_add<uint64_t>(kFlagsBytes + kDimsBytes, name_element_size(name_length));
  total = sat_add<uint64_t>(total, kFieldNameLengthBytes);
  total = sat_add<uint64_t>(total, element_size(names));
  for (const mxArray *value : pm->field_values) {
    total = sat_add<uint64_t>(total, sat_add<uint64_t>(kTagBytes, array_content_bytes(value, 0)));
  }
  return total;
}

}  // namespace matfile

extern "C" uint64_t matStructVariableBytes(const char *varname, const char *fieldname, mwSize m,
                                           mwSize n, mxClassID classid) {
  using namespace matfile;
  // Characters have an element width of 2, so they must be turned away explicitly here.
  size_t width = classid == mxCHAR_CLASS ? 0 : element_bytes(classid);
  if (varname == nullptr || fieldname == nullptr || width == 0) return kTooLarge;
  size_t field_length = std::strlen(fieldname);
  if (field_length > kMaxNameLength) return kTooLarge;
  uint64_t total = sat_add<uint64_t>(kFlagsBytes + kDimsBytes, name_element_size(std::strlen(varname)));
  total = sat_add<uint64_t>(total, kFieldNameLengthBytes + element_size(field_name_slot(field_length)));
  // For QAV_raw.data as int16 2 x 3, the total so far is 48 + 8 + 40 = 96, the value is 40 + 24 =
  // 64, and its tag adds 8, giving 168.
  uint64_t value = numeric_content_bytes(m, n, width, 0);
  return sat_add<uint64_t>(total, sat_add<uint64_t>(kTagBytes, value));
}
