/*
 * Internal (C++ only, not installed): the samples of raw data buffers, and
 * the one decoder that turns them into calibrated floats. The library's
 * calibrated buffers (qav_read_raw_buffer) and the converter's calibrated
 * output both decode here, each with its own table of factors.
 *
 * - RawSamples: the data of one buffer, through the checked view, seen as
 *   samples of nchan interleaved channels (the value of channel k at sample
 *   j at index j * nchan + k), stored as the buffer's type says: 16-bit
 *   integers (FIFFT_SHORT, FIFFT_SAMPLE16), 32-bit integers (FIFFT_INT) or
 *   floats (FIFFT_FLOAT), in the byte order of the view: as the file has
 *   them, or turned to the host's by the tag readers. A run of samples comes
 *   out as a span of their stored words; MutableRawSamples hands out
 *   changeable ones, for turning them where they lie.
 * - calibrate_samples: samples of a buffer into floats, for the channels
 *   picked: the stored value in single precision times the channel's factor,
 *   one single-precision multiplication. The loops over all channels are
 *   also built for processors with wider vector units and chosen when the
 *   program starts.
 * - pick_outside: the check that picks lie in a buffer.
 *
 * The view's buffer stays the caller's and must outlive the samples and the
 * spans. No state; calls may run at once on different outputs.
 */
#ifndef QAV_QAV_RAW_SAMPLES_H
#define QAV_QAV_RAW_SAMPLES_H

#include <cassert>
#include <cstddef>
#include <optional>
#include <span>

#include "fiff/fiff_tag_view.h"
#include "qav/qav_raw_routines.h"

namespace qav {

// The first of picks that is no channel of a buffer of nchan channels (not
// in 0 .. nchan - 1), or none.
std::optional<int> pick_outside(std::span<const int> picks, int nchan);

// View: fiff::TagView, or fiff::MutableTagView for changeable words.
template <typename View>
class BasicRawSamples {
 public:
  // The data of a buffer of the type (one that holds samples:
  // qav_raw_sample_bytes above 0) with nchan > 0 channels.
  BasicRawSamples(const View &data, int type, size_t nchan)
      : data_(data),
        type_(type),
        nchan_(nchan),
        sample_bytes_(nchan * static_cast<size_t>(qav_raw_sample_bytes(type))) {
    assert(sample_bytes_ > 0);
  }

  int type() const { return type_; }
  size_t nchan() const { return nchan_; }
  bool file_order() const { return data_.form() == fiff::DataForm::kFileOrder; }
  // Whole samples in the data; bytes beyond the last are part of none.
  size_t count() const { return data_.size() / sample_bytes_; }

  // Samples first .. first + n - 1 as their stored words, n * nchan of them.
  // Word: base::BigEndian<T> of file-order data, T of host-order data, T of
  // the type's width (const for a TagView). false with the view's too-short
  // message when the samples are not all in the data.
  template <typename Word>
  [[nodiscard]] bool words(size_t first, size_t n, std::span<Word> *out) const {
    View part;
    return data_.records(first, n, sample_bytes_, &part) && part.array(0, n * nchan_, out);
  }

  // The same samples, read-only.
  BasicRawSamples<fiff::TagView> read_only() const { return {data_, type_, nchan_}; }

 private:
  View data_;
  int type_;
  size_t nchan_;
  size_t sample_bytes_;
};

using RawSamples = BasicRawSamples<fiff::TagView>;
using MutableRawSamples = BasicRawSamples<fiff::MutableTagView>;

// The channels decoded from each sample, in output order, and the factor
// of each.
struct PickedFactors {
  std::span<const int> channels;   // each a channel of the buffer; empty: all, in their order
  std::span<const float> factors;  // one per channel decoded
};

/* Samples first .. first + nsamp - 1 of buffer into out, sample after
 * sample, one float per channel of pick each. false with the view's
 * too-short message when the samples are not all in the data; out must
 * hold nsamp times the channels picked. */
[[nodiscard]] bool calibrate_samples(const RawSamples &buffer, size_t first, size_t nsamp,
                                     const PickedFactors &pick, std::span<float> out);

}  // namespace qav

#endif
