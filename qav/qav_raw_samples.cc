#include "qav/qav_raw_samples.h"

#include <cassert>
#include <cstdint>

#include "base/byte_order.h"
#include "base/platform.h"
#include "fiff/fiff_types.h"

namespace qav {

namespace {

// A stored sample in single precision: the number of a host-order word, or
// the value of a big-endian one.
template <typename Word>
inline float value(Word w) {
  if constexpr (base::kIsBigEndianWord<Word>)
    return static_cast<float>(w.value());
  else
    return static_cast<float>(w);
}

// All channels in order: each sample's channels are one contiguous run,
// which the compiler turns into vector conversions.
template <typename Word>
inline void all(const Word *src, size_t nchan, const float *factors, size_t nsamp, float *dst) {
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += nchan)
    for (size_t k = 0; k < nchan; k++) dst[k] = value(src[k]) * factors[k];
}

// The loop above for each stored form, each also built for wider vector
// units.
#define QAV_ALL_CHANNELS(Word)                                                              \
  BASE_VECTOR_CLONES void all_channels(const Word *src, size_t nchan, const float *factors, \
                                      size_t nsamp, float *dst) {                           \
    all(src, nchan, factors, nsamp, dst);                                                   \
  }
QAV_ALL_CHANNELS(base::BigEndian<int16_t>)
QAV_ALL_CHANNELS(base::BigEndian<int32_t>)
QAV_ALL_CHANNELS(base::BigEndian<float>)
QAV_ALL_CHANNELS(int16_t)
QAV_ALL_CHANNELS(int32_t)
QAV_ALL_CHANNELS(float)
#undef QAV_ALL_CHANNELS

template <typename Word>
void picked(const Word *src, size_t nchan, std::span<const int> picks, const float *factors,
            size_t nsamp, float *dst) {
  const size_t npick = picks.size();
  for (size_t j = 0; j < nsamp; j++, src += nchan, dst += npick)
    for (size_t l = 0; l < npick; l++) dst[l] = value(src[picks[l]]) * factors[l];
}

// Samples first .. first + nsamp - 1 stored as T, in the buffer's order.
template <typename T>
bool decode(const RawSamples &buffer, size_t first, size_t nsamp, const PickedFactors &pick,
            float *out) {
  auto run = [&]<typename Word>(std::span<const Word> src) {
    if (!buffer.words(first, nsamp, &src)) return false;
    if (pick.channels.empty())
      all_channels(src.data(), buffer.nchan(), pick.factors.data(), nsamp, out);
    else
      picked(src.data(), buffer.nchan(), pick.channels, pick.factors.data(), nsamp, out);
    return true;
  };
  if (buffer.file_order()) return run(std::span<const base::BigEndian<T>>());
  return run(std::span<const T>());
}

}  // namespace

std::optional<int> pick_outside(std::span<const int> picks, int nchan) {
  for (int p : picks)
    if (p < 0 || p >= nchan) return p;
  return std::nullopt;
}

bool calibrate_samples(const RawSamples &buffer, size_t first, size_t nsamp,
                       const PickedFactors &pick, std::span<float> out) {
  const size_t per_sample = pick.channels.empty() ? buffer.nchan() : pick.channels.size();
  assert(pick.factors.size() == per_sample && out.size() >= nsamp * per_sample);
  (void)per_sample;
  float *to = out.data();
  switch (buffer.type()) {
    case FIFFT_INT:
      return decode<int32_t>(buffer, first, nsamp, pick, to);
    case FIFFT_FLOAT:
      return decode<float>(buffer, first, nsamp, pick, to);
    default:
      assert(buffer.type() == FIFFT_SHORT || buffer.type() == FIFFT_SAMPLE16);
      return decode<int16_t>(buffer, first, nsamp, pick, to);
  }
}

}  // namespace qav
