/*
 * Turns big-endian sample words into host integers, 16 or 32 bits wide. Converting in place and
 * copying hand whole spans to the vector loops, while picking turns one word at a time in a plain
 * loop of its own. The template bodies are visible only here, so callers link to the
 * instantiations at the end.
 */
#include "fiff/fiff_samples.h"

#include <cassert>
#include <cstdint>

#include "base/platform.h"

namespace fiff {

namespace {

template <typename U>
using Stored = base::BigEndian<U>;

// The word's bits in host order.
template <typename U>
inline U host(Stored<U> w) {
  return w.value();
}

// Plain loops, which the compiler turns into vector shuffles, each also
// built for wider vector units.
#define FIFF_SAMPLE_LOOPS(U)                                                 \
  BASE_VECTOR_CLONES void in_place(Stored<U> *p, size_t count) {             \
    for (size_t k = 0; k < count; k++) p[k].stored = host(p[k]);             \
  }                                                                          \
  BASE_VECTOR_CLONES void copy(const Stored<U> *src, U *dst, size_t count) { \
    for (size_t k = 0; k < count; k++) dst[k] = host(src[k]);                \
  }
// Makes ordinary overloads chosen by word type, so a new width needs a line here and one in the
// instantiations below.
FIFF_SAMPLE_LOOPS(uint16_t)
FIFF_SAMPLE_LOOPS(uint32_t)
#undef FIFF_SAMPLE_LOOPS

}  // namespace

template <typename U>
std::span<const U> samples_to_host(std::span<Stored<U>> words) {
  // Overwrites the stored words, so convert a buffer once: on a little-endian host a second pass
  // turns 0x0102 into 0x0201.
  in_place(words.data(), words.size());
  // A stored word is its integer alone: the turned words are those integers.
  return {reinterpret_cast<const U *>(words.data()), words.size()};
}

template <typename U>
void copy_samples_to_host(std::span<const Stored<U>> from, std::span<U> to) {
  assert(to.size() >= from.size());
  copy(from.data(), to.data(), from.size());
}

template <typename U>
void pick_samples_to_host(std::span<const Stored<U>> samples, size_t nchan,
                          std::span<const int> picks, std::span<U> columns) {
  // nchan must not be zero. Division drops an incomplete last sample: 7 words of 3 channels give 2
  // samples.
  const size_t nsamp = samples.size() / nchan, npick = picks.size();
  assert(columns.size() >= nsamp * npick);
  const Stored<U> *src = samples.data();
  U *dst = columns.data();
  // With nchan 3 and picks {2, 0, 2}, sample 1 reads words 5, 3, 5 into elements 3 to 5.
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += npick)
    for (size_t l = 0; l < npick; l++) dst[l] = host(src[picks[l]]);
}

#define FIFF_SAMPLE_WIDTH(U)                                                    \
  template std::span<const U> samples_to_host(std::span<Stored<U>>);            \
  template void copy_samples_to_host(std::span<const Stored<U>>, std::span<U>); \
  template void pick_samples_to_host(std::span<const Stored<U>>, size_t,        \
                                     std::span<const int>, std::span<U>);
FIFF_SAMPLE_WIDTH(uint16_t)
FIFF_SAMPLE_WIDTH(uint32_t)
#undef FIFF_SAMPLE_WIDTH

}  // namespace fiff
