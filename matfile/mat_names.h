/*
 * Names that MATLAB accepts for variables and structure fields.
 */
#ifndef MATFILE_MAT_NAMES_H
#define MATFILE_MAT_NAMES_H

#include <cstddef>
#include <string_view>

namespace matfile {

// Longest variable or field name MATLAB loads.
inline constexpr size_t kMaxNameLength = 63;

// A letter, then letters, digits and underscores, at most kMaxNameLength
// characters (ASCII only).
bool is_valid_name(std::string_view name);

}  // namespace matfile

#endif
