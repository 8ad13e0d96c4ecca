#include "fiff/fiff_samples.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "fiff/fiff_types.h"

namespace fiff {

namespace {

// The plain loops below are what the compiler turns into vector shuffles;
// each is also built for AVX2 where the compiler can, the better one being
// chosen when the program starts.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define FIFF_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef FIFF_VECTOR_CLONES
#define FIFF_VECTOR_CLONES
#endif

inline uint16_t to_host(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t to_host(uint32_t v) { return __builtin_bswap32(v); }

FIFF_VECTOR_CLONES void in_place16(uint16_t *p, size_t count) {
  for (size_t k = 0; k < count; k++) p[k] = to_host(p[k]);
}

FIFF_VECTOR_CLONES void in_place32(uint32_t *p, size_t count) {
  for (size_t k = 0; k < count; k++) p[k] = to_host(p[k]);
}

FIFF_VECTOR_CLONES void copy16(const uint16_t *src, uint16_t *dst, size_t count) {
  for (size_t k = 0; k < count; k++) dst[k] = to_host(src[k]);
}

FIFF_VECTOR_CLONES void copy32(const uint32_t *src, uint32_t *dst, size_t count) {
  for (size_t k = 0; k < count; k++) dst[k] = to_host(src[k]);
}

// U: the unsigned integer of the sample's width.
template <typename U>
void pick(const U *src, size_t nchan, const int *picks, size_t npick, size_t nsamp, U *dst) {
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += npick)
    for (size_t l = 0; l < npick; l++) dst[l] = to_host(src[picks[l]]);
}

// A stored sample in single precision, by the buffer's type.
struct Short {
  using Stored = uint16_t;
  static float value(uint16_t v) { return static_cast<float>(static_cast<int16_t>(to_host(v))); }
};
struct Int {
  using Stored = uint32_t;
  static float value(uint32_t v) { return static_cast<float>(static_cast<int32_t>(to_host(v))); }
};
struct Float {
  using Stored = uint32_t;
  static float value(uint32_t v) {
    const uint32_t bits = to_host(v);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

// All channels in order: each sample's channels are one contiguous run,
// which the compiler turns into vector conversions.
template <typename S>
inline void calibrate_all(const typename S::Stored *src, size_t nchan, const float *factors,
                          size_t nsamp, float *dst) {
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += nchan)
    for (size_t k = 0; k < nchan; k++) dst[k] = S::value(src[k]) * factors[k];
}

// The loop above for each stored form, each built for the processor too.
FIFF_VECTOR_CLONES void calibrate_all_short(const uint16_t *src, size_t nchan,
                                            const float *factors, size_t nsamp, float *dst) {
  calibrate_all<Short>(src, nchan, factors, nsamp, dst);
}
FIFF_VECTOR_CLONES void calibrate_all_int(const uint32_t *src, size_t nchan, const float *factors,
                                          size_t nsamp, float *dst) {
  calibrate_all<Int>(src, nchan, factors, nsamp, dst);
}
FIFF_VECTOR_CLONES void calibrate_all_float(const uint32_t *src, size_t nchan,
                                            const float *factors, size_t nsamp, float *dst) {
  calibrate_all<Float>(src, nchan, factors, nsamp, dst);
}

template <typename S>
void calibrate_picked(const typename S::Stored *src, size_t nchan, const int *picks,
                      const float *factors, size_t npick, size_t nsamp, float *dst) {
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += npick)
    for (size_t l = 0; l < npick; l++) dst[l] = S::value(src[picks[l]]) * factors[l];
}

}  // namespace

void calibrate_samples_to_host(const void *buffer, int type, size_t nchan, const int *picks,
                               const float *factors, size_t npick, size_t nsamp,
                               float *columns) {
  const auto *src16 = static_cast<const uint16_t *>(buffer);
  const auto *src32 = static_cast<const uint32_t *>(buffer);
  switch (type) {
    case FIFFT_INT:
      if (picks == nullptr) return calibrate_all_int(src32, nchan, factors, nsamp, columns);
      return calibrate_picked<Int>(src32, nchan, picks, factors, npick, nsamp, columns);
    case FIFFT_FLOAT:
      if (picks == nullptr) return calibrate_all_float(src32, nchan, factors, nsamp, columns);
      return calibrate_picked<Float>(src32, nchan, picks, factors, npick, nsamp, columns);
    default:
      assert(type == FIFFT_SHORT || type == FIFFT_SAMPLE16);
      if (picks == nullptr) return calibrate_all_short(src16, nchan, factors, nsamp, columns);
      return calibrate_picked<Short>(src16, nchan, picks, factors, npick, nsamp, columns);
  }
}

void samples_to_host(void *data, size_t count, size_t width) {
  assert(width == 2 || width == 4);
  if (width == 2)
    in_place16(static_cast<uint16_t *>(data), count);
  else
    in_place32(static_cast<uint32_t *>(data), count);
}

void copy_samples_to_host(const void *from, void *to, size_t count, size_t width) {
  assert(width == 2 || width == 4);
  if (width == 2)
    copy16(static_cast<const uint16_t *>(from), static_cast<uint16_t *>(to), count);
  else
    copy32(static_cast<const uint32_t *>(from), static_cast<uint32_t *>(to), count);
}

void pick_samples_to_host(const void *buffer, size_t nchan, const int *picks, size_t npick,
                          size_t nsamp, size_t width, void *columns) {
  assert(width == 2 || width == 4);
  if (width == 2)
    pick(static_cast<const uint16_t *>(buffer), nchan, picks, npick, nsamp,
         static_cast<uint16_t *>(columns));
  else
    pick(static_cast<const uint32_t *>(buffer), nchan, picks, npick, nsamp,
         static_cast<uint32_t *>(columns));
}

}  // namespace fiff
