/*
 * Checked size arithmetic, for every count, dimension, offset and size that
 * comes from a file or is formed from one.
 *
 * - checked_add / checked_mul / checked_narrow: the exact result, or false
 *   when it does not fit the type (the output is then unspecified).
 * - sat_add / sat_mul: for non-negative totals that are compared with a
 *   limit afterwards; a total that cannot be represented stays at the
 *   type's maximum, out of range for any limit.
 *
 * Header only; no state, so any calls may run at once.
 */
#ifndef BASE_CHECKED_H
#define BASE_CHECKED_H

#include <limits>
#include <utility>

namespace base {

template <typename T>
[[nodiscard]] bool checked_add(T a, T b, T *out) {
  return !__builtin_add_overflow(a, b, out);
}
template <typename T>
[[nodiscard]] bool checked_mul(T a, T b, T *out) {
  return !__builtin_mul_overflow(a, b, out);
}
// v in *out and true when To holds it exactly.
template <typename To, typename From>
[[nodiscard]] bool checked_narrow(From v, To *out) {
  if (!std::in_range<To>(v)) return false;
  *out = static_cast<To>(v);
  return true;
}

template <typename T>
T sat_add(T a, T b) {
  T r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}
template <typename T>
T sat_mul(T a, T b) {
  T r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}

}  // namespace base

#endif
