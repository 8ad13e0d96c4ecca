/*
 * Internal (C++ only, not installed): the one decoder of raw data samples.
 * The library's calibrated buffers (qav_read_raw_buffer) and the
 * converter's calibrated output both turn stored samples into floats here,
 * each with its own table of factors.
 *
 * - RawSamples: the data of one buffer seen as samples of nchan interleaved
 *   channels (the value of channel k at sample j at index j * nchan + k),
 *   stored as the buffer's type says: 16-bit integers (FIFFT_SHORT,
 *   FIFFT_SAMPLE16), 32-bit integers (FIFFT_INT) or floats (FIFFT_FLOAT),
 *   in the byte order of the view (as the file has them, or turned to the
 *   host's by the tag readers).
 * - calibrate_samples: samples of a buffer into floats, for the channels
 *   picked: the stored value in single precision times the channel's factor,
 *   one single-precision multiplication. The loops for all channels are
 *   also built for processors with wider vector units and chosen when the
 *   program starts.
 * - pick_outside: the check that picks lie in a buffer.
 *
 * The view and its buffer stay the caller's and must outlive the
 * RawSamples. No state; calls may run at once on different outputs.
 */
#ifndef QAV_QAV_RAW_SAMPLES_H
#define QAV_QAV_RAW_SAMPLES_H

#include <cstddef>
#include <optional>
#include <span>

#include "fiff/fiff_tag_view.h"

namespace qav {

// The first of picks that is no channel of a buffer of nchan channels (not
// in 0 .. nchan - 1), or none.
std::optional<int> pick_outside(std::span<const int> picks, int nchan);

// The channels decoded from each sample, in output order, and the factor
// of each.
struct PickedFactors {
  std::span<const int> channels;   // each a channel of the buffer; empty: all, in their order
  std::span<const float> factors;  // one per channel decoded
};

class RawSamples {
 public:
  // The data of a buffer of the type (one that holds samples:
  // qav_raw_sample_bytes above 0) with nchan > 0 channels.
  RawSamples(const fiff::TagView &data, int type, size_t nchan);

  int type() const { return type_; }
  size_t nchan() const { return nchan_; }
  // Whole samples in the data; bytes beyond the last are not part of any.
  size_t count() const { return count_; }

  const fiff::TagView &data() const { return data_; }

 private:
  fiff::TagView data_;
  int type_;
  size_t nchan_;
  size_t count_;
};

/* Samples first .. first + nsamp - 1 of buffer into out, sample after
 * sample, one float per channel of pick each. false with the view's
 * too-short message when the samples are not all in the data; out must
 * hold nsamp times the channels picked. */
[[nodiscard]] bool calibrate_samples(const RawSamples &buffer, size_t first, size_t nsamp,
                                     const PickedFactors &pick, std::span<float> out);

}  // namespace qav

#endif
