#include "fiff/fiff_samples.h"

#include <cassert>
#include <cstdint>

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

}  // namespace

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
