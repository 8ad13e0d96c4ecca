/*
 * Big-endian words in host memory, whatever the host's own order.
 *
 * - get_be32 / put_be32: one 32-bit word at any address, assembled with
 *   shifts (no alignment needed).
 * - from_big_endian / to_big_endian: a number (integer or float, 1 to 8
 *   bytes) between big-endian storage and its value.
 * - BigEndian<T>: a stored word laid over a big-endian buffer, so that a
 *   span of them says what its elements are; value() is the number.
 * - reverse_words: the bytes of each of many words turned around in place.
 *
 * Header only; no state, so any calls may run at once.
 */
#ifndef BASE_BYTE_ORDER_H
#define BASE_BYTE_ORDER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace base {

inline uint32_t get_be32(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

inline void put_be32(void *p, uint32_t v) {
  auto *b = static_cast<unsigned char *>(p);
  b[0] = (unsigned char)(v >> 24);
  b[1] = (unsigned char)(v >> 16);
  b[2] = (unsigned char)(v >> 8);
  b[3] = (unsigned char)v;
}

namespace detail {

template <size_t N> struct UintOf;
template <> struct UintOf<1> { using type = uint8_t; };
template <> struct UintOf<2> { using type = uint16_t; };
template <> struct UintOf<4> { using type = uint32_t; };
template <> struct UintOf<8> { using type = uint64_t; };

inline uint8_t swap(uint8_t v) { return v; }
inline uint16_t swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }

}  // namespace detail

// The unsigned integer as wide as T.
template <typename T>
using UintOf = typename detail::UintOf<sizeof(T)>::type;

// Numbers whose bytes have an order: integers and floats.
template <typename T>
inline constexpr bool kIsNumber = std::is_arithmetic_v<T>;

// The bits of a number stored big-endian, as its value; and back. On a
// big-endian host both leave the bits as they are.
template <typename T>
T from_big_endian(UintOf<T> stored) {
  static_assert(kIsNumber<T>);
  if constexpr (std::endian::native == std::endian::big) return std::bit_cast<T>(stored);
  return std::bit_cast<T>(detail::swap(stored));
}
template <typename T>
UintOf<T> to_big_endian(T value) {
  static_assert(kIsNumber<T>);
  if constexpr (std::endian::native == std::endian::big) return std::bit_cast<UintOf<T>>(value);
  return detail::swap(std::bit_cast<UintOf<T>>(value));
}

template <typename T>
struct alignas(T) BigEndian {
  static_assert(kIsNumber<T>);
  UintOf<T> stored;
  T value() const { return from_big_endian<T>(stored); }
};

template <typename T>
inline constexpr bool kIsBigEndianWord = false;
template <typename T>
inline constexpr bool kIsBigEndianWord<BigEndian<T>> = true;

// Reverses the bytes of each of count words of width bytes (2, 4 or 8;
// other widths are left alone) in place. The words need not be aligned.
inline void reverse_words(void *words, size_t count, size_t width) {
  auto *p = static_cast<unsigned char *>(words);
  // One plain loop per width, which the compiler turns into vector
  // shuffles: data buffers of hundreds of megabytes pass through here.
  auto turn = [p, count]<typename U>(U) {
    for (size_t i = 0; i < count; i++) {
      U v;
      std::memcpy(&v, p + sizeof(U) * i, sizeof(U));
      v = detail::swap(v);
      std::memcpy(p + sizeof(U) * i, &v, sizeof(U));
    }
  };
  switch (width) {
    case 2: turn(uint16_t{}); break;
    case 4: turn(uint32_t{}); break;
    case 8: turn(uint64_t{}); break;
    default: break;
  }
}

}  // namespace base

#endif
