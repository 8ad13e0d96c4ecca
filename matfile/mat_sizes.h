/*
 * Byte counts of MAT-file elements, in 64-bit arithmetic that saturates: a
 * count that cannot be represented is kTooLarge, and stays so through every
 * further sum or product, so a size is always checked before anything is
 * written and never wraps.
 */
#ifndef MATFILE_MAT_SIZES_H
#define MATFILE_MAT_SIZES_H

#include <cstddef>
#include <cstdint>

#include "base/checked.h"
#include "matfile/mat_file.h"

namespace matfile {

inline constexpr uint64_t kTooLarge = UINT64_MAX;

// Tag of a long element, and of the array flags and 2-D dimensions elements
// (each a tag and 8 bytes).
inline constexpr uint64_t kTagBytes = 8;
inline constexpr uint64_t kFlagsBytes = 16;
inline constexpr uint64_t kDimsBytes = 16;
// The field name length of a structure, always in the small form.
inline constexpr uint64_t kFieldNameLengthBytes = 8;

// Sums and products of byte counts saturate at kTooLarge.
using base::sat_add;
using base::sat_mul;
// n rounded up to a multiple of 8.
uint64_t padded8(uint64_t n);
// A long element of n data bytes: tag, data and padding.
uint64_t element_size(uint64_t n);
// The name element of an array: a bare tag when empty.
uint64_t name_element_size(uint64_t name_length);

// Slot of each structure field name: 32 while every name fits 31
// characters, else 64.
uint32_t field_name_slot(size_t longest_name);

// Content (the count of its miMATRIX tag) of a real rows x cols numeric or
// character array whose elements have element_bytes bytes each. kTooLarge
// when a dimension does not fit the format's 32-bit signed dimensions.
uint64_t numeric_content_bytes(uint64_t rows, uint64_t cols, uint64_t element_bytes,
                               size_t name_length);

// Content of the array as written under a name of name_length characters (0
// for a field value); an unset field counts as an empty double. kTooLarge
// for an array the format cannot hold.
uint64_t array_content_bytes(const mxArray *pm, size_t name_length);

}  // namespace matfile

#endif
