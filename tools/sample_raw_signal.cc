#include "tools/sample_raw_signal.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "tools/sample_raw_channels.h"

namespace {

const int kSineBits = 12;  // one turn of the sine in 4096 steps

uint64_t splitmix64(uint64_t *x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void put16(unsigned char *p, int v) {
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<unsigned char>(u >> 8);
  p[1] = static_cast<unsigned char>(u);
}

void put32(unsigned char *p, uint32_t u) {
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

// Values stay far inside the int range, so rounding needs no library call.
int round_to_int(float v) { return static_cast<int>(v >= 0 ? v + 0.5f : v - 0.5f); }

// Amplitude (counts) and frequency (Hz) of the other kinds' sinusoids, each
// a base and a span that the channel's draw goes into.
struct Wave {
  double amp, amp_span, freq, freq_span;
};

Wave wave_of(int kind) {
  switch (kind) {
    case FIFFV_MEG_COMP_CH:  // slow drifts of the room's field
      return {300, 1200, 1, 4};
    case FIFFV_EOG_CH:  // eye movements
      return {100, 300, 0.5, 1.5};
    case FIFFV_EMG_CH:  // muscle activity
      return {200, 400, 60, 60};
    case FIFFV_ECG_CH:  // the heart beat
      return {300, 400, 1, 0.5};
    default:
      return {100, 900, 0.1, 0.9};
  }
}

}  // namespace

SampleRawSignal::SampleRawSignal(const std::vector<fiffChInfoRec> &chs, double sfreq,
                                 uint64_t seed, std::vector<SampleRawPulse> pulses)
    : pulses_(std::move(pulses)) {
  uint64_t mix = seed;
  state_ = splitmix64(&mix) | 1;  // xorshift must not start at 0
  sine_.resize(1u << kSineBits);
  for (size_t k = 0; k < sine_.size(); k++)
    sine_[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * k / sine_.size()));
  period_ = std::llround(sfreq);
  if (period_ < 1) period_ = 1;

  int nstim = 0;
  for (const fiffChInfoRec &ch : chs) {
    Channel c{};
    c.kind = ch.kind;
    uint64_t r = splitmix64(&mix);
    double u = (r >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
    double freq;
    if (ch.kind == FIFFV_MEG_CH) {
      c.amp = static_cast<float>(300 + 1200 * u);
      freq = 5 + 35 * u;
      c.noise_shift = 24;  // +-128 counts
    } else if (ch.kind == FIFFV_EEG_CH) {
      c.amp = static_cast<float>(200 + 600 * u);
      freq = 8 + 4 * u;  // alpha band
      c.noise_shift = 23;
    } else if (ch.kind == FIFFV_STIM_CH) {
      c.stim_index = nstim++;
      freq = 0;
    } else {
      const Wave w = wave_of(ch.kind);
      c.amp = static_cast<float>(w.amp + w.amp_span * u);
      freq = w.freq + w.freq_span * u;
      c.noise_shift = 25;  // +-64 counts
    }
    double step = freq / sfreq;
    step -= std::floor(step);
    c.inc = static_cast<uint32_t>(step * 4294967296.0);
    c.phase0 = static_cast<uint32_t>(r);
    chans_.push_back(c);
  }
}

uint64_t SampleRawSignal::next() {  // xorshift64*
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545f4914f6cdd1dULL;
}

float SampleRawSignal::stim_value(const Channel &c, long long t) const {
  if (c.stim_index == 0 && !pulses_.empty()) {
    // The last pulse that covers the sample wins.
    for (auto p = pulses_.rbegin(); p != pulses_.rend(); ++p)
      if (t >= p->at && t - p->at < p->length) return static_cast<float>(p->code);
    return 0.0f;
  }
  // A pulse of a fiftieth of a second at the start of every second: the
  // trigger channel counts 1 to 4, the others hold single bits of the count.
  long long width = period_ / 50 > 0 ? period_ / 50 : 1;
  if (t % period_ >= width) return 0.0f;
  int code = static_cast<int>((t / period_) % 4) + 1;
  if (c.stim_index == 0) return static_cast<float>(code);
  return ((code >> ((c.stim_index - 1) % 3)) & 1) ? 5.0f : 0.0f;
}

// One channel at a time, so that the inner loop holds no decisions; the
// stride is one sample of all channels.
template <typename Put>
void SampleRawSignal::fill_as(long long t0, int len, size_t bps, unsigned char *out, Put put) {
  const size_t stride = bps * chans_.size();
  for (size_t k = 0; k < chans_.size(); k++) {
    const Channel &c = chans_[k];
    unsigned char *p = out + k * bps;
    if (c.kind == FIFFV_STIM_CH) {
      for (int s = 0; s < len; s++, p += stride) put(p, stim_value(c, t0 + s));
      continue;
    }
    uint32_t phase = c.phase0 + c.inc * static_cast<uint32_t>(t0);
    const int shift = 32 - kSineBits;
    for (int s = 0; s < len; s++, p += stride, phase += c.inc) {
      int32_t noise = static_cast<int32_t>(static_cast<uint32_t>(next() >> 32)) >> c.noise_shift;
      put(p, c.amp * sine_[phase >> shift] + static_cast<float>(noise));
    }
  }
}

void SampleRawSignal::fill(long long t0, int len, int type, unsigned char *out) {
  if (type == FIFFT_INT) {
    fill_as(t0, len, 4, out, [](unsigned char *p, float v) {
      put32(p, static_cast<uint32_t>(round_to_int(v)));
    });
  } else if (type == FIFFT_FLOAT) {
    fill_as(t0, len, 4, out, [](unsigned char *p, float v) {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof(bits));
      put32(p, bits);
    });
  } else {
    fill_as(t0, len, 2, out, [](unsigned char *p, float v) { put16(p, round_to_int(v)); });
  }
}
