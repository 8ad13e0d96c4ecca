#include "qav/qav_raw_samples.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <type_traits>

#include "fiff/fiff_types.h"
#include "qav/qav_raw_routines.h"

namespace qav {

namespace {

// The plain loops below are what the compiler turns into vector
// conversions; those over all channels are also built for AVX2 where the
// compiler can, the better one being chosen when the program starts.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define QAV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef QAV_VECTOR_CLONES
#define QAV_VECTOR_CLONES
#endif

inline uint16_t swapped(uint16_t w) { return __builtin_bswap16(w); }
inline uint32_t swapped(uint32_t w) { return __builtin_bswap32(w); }

// A stored sample of the type Value (int16_t, int32_t or float) in single
// precision; Swap: the word is as the file has it (big-endian).
template <typename Value, bool Swap>
struct Stored {
  using Word = std::conditional_t<sizeof(Value) == 2, uint16_t, uint32_t>;
  static float value(Word w) {
    if constexpr (Swap) w = swapped(w);
    return static_cast<float>(std::bit_cast<Value>(w));
  }
};
template <bool Swap>
using Short = Stored<int16_t, Swap>;
template <bool Swap>
using Int = Stored<int32_t, Swap>;
template <bool Swap>
using Float = Stored<float, Swap>;

// All channels in order: each sample's channels are one contiguous run,
// which the compiler turns into vector conversions.
template <typename S>
inline void all(const typename S::Word *src, size_t nchan, const float *factors, size_t nsamp,
                float *dst) {
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += nchan)
    for (size_t k = 0; k < nchan; k++) dst[k] = S::value(src[k]) * factors[k];
}

// The loop above for each stored form, each built for the processor too.
#define QAV_ALL_CHANNELS(name, S)                                                     \
  QAV_VECTOR_CLONES void name(const S::Word *src, size_t nchan, const float *factors, \
                              size_t nsamp, float *dst) {                             \
    all<S>(src, nchan, factors, nsamp, dst);                                          \
  }
QAV_ALL_CHANNELS(all_short_file, Short<true>)
QAV_ALL_CHANNELS(all_int_file, Int<true>)
QAV_ALL_CHANNELS(all_float_file, Float<true>)
QAV_ALL_CHANNELS(all_short_host, Short<false>)
QAV_ALL_CHANNELS(all_int_host, Int<false>)
QAV_ALL_CHANNELS(all_float_host, Float<false>)
#undef QAV_ALL_CHANNELS

template <typename S>
void picked(const typename S::Word *src, size_t nchan, const int *picks, const float *factors,
            size_t npick, size_t nsamp, float *dst) {
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += npick)
    for (size_t l = 0; l < npick; l++) dst[l] = S::value(src[picks[l]]) * factors[l];
}

// Samples first .. first + nsamp - 1 as words of S, converted by S.
template <typename S>
bool decode(const RawSamples &buffer, size_t first, size_t nsamp, const PickedFactors &pick,
            void (*all_channels)(const typename S::Word *, size_t, const float *, size_t, float *),
            float *out) {
  const size_t nchan = buffer.nchan();
  const typename S::Word *src = buffer.data().array<typename S::Word>(
      fiff::sat_mul(fiff::sat_mul(first, nchan), sizeof(typename S::Word)),
      fiff::sat_mul(nsamp, nchan));
  if (src == nullptr) return false;
  if (pick.channels.empty())
    all_channels(src, nchan, pick.factors.data(), nsamp, out);
  else
    picked<S>(src, nchan, pick.channels.data(), pick.factors.data(), pick.channels.size(), nsamp,
              out);
  return true;
}

}  // namespace

std::optional<int> pick_outside(std::span<const int> picks, int nchan) {
  for (int p : picks)
    if (p < 0 || p >= nchan) return p;
  return std::nullopt;
}

RawSamples::RawSamples(const fiff::TagView &data, int type, size_t nchan)
    : data_(data), type_(type), nchan_(nchan) {
  const auto width = static_cast<size_t>(qav_raw_sample_bytes(type));
  assert(width > 0 && nchan > 0);
  count_ = data.size() / (nchan * width);
}

bool calibrate_samples(const RawSamples &buffer, size_t first, size_t nsamp,
                       const PickedFactors &pick, std::span<float> out) {
  const size_t per_sample = pick.channels.empty() ? buffer.nchan() : pick.channels.size();
  assert(pick.factors.size() == per_sample && out.size() >= nsamp * per_sample);
  (void)per_sample;
  const bool file_order = buffer.data().form() == fiff::DataForm::kFileOrder;
  float *to = out.data();
  switch (buffer.type()) {
    case FIFFT_INT:
      return file_order ? decode<Int<true>>(buffer, first, nsamp, pick, all_int_file, to)
                        : decode<Int<false>>(buffer, first, nsamp, pick, all_int_host, to);
    case FIFFT_FLOAT:
      return file_order ? decode<Float<true>>(buffer, first, nsamp, pick, all_float_file, to)
                        : decode<Float<false>>(buffer, first, nsamp, pick, all_float_host, to);
    default:
      assert(buffer.type() == FIFFT_SHORT || buffer.type() == FIFFT_SAMPLE16);
      return file_order ? decode<Short<true>>(buffer, first, nsamp, pick, all_short_file, to)
                        : decode<Short<false>>(buffer, first, nsamp, pick, all_short_host, to);
  }
}

}  // namespace qav
