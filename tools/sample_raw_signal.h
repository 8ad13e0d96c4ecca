/*
 * Sample values of a sample raw file: per channel a sinusoid of its own
 * amplitude and frequency plus noise (MEG and EEG), trigger pulses once a
 * second (stimulus channels), or on the trigger channel the pulses asked
 * for. Everything comes from a seeded generator of our own, so the same
 * seed gives the same values on every machine.
 */
#ifndef TOOLS_SAMPLE_RAW_SIGNAL_H
#define TOOLS_SAMPLE_RAW_SIGNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fiff/fiff_types.h"
#include "tools/sample_raw_options.h"

class SampleRawSignal {
 public:
  SampleRawSignal(const std::vector<fiffChInfoRec> &chs, double sfreq, uint64_t seed,
                  std::vector<SampleRawPulse> pulses = {});

  /* Fills out with len samples of every channel from sample t0 on, channel
   * by channel within a sample, in file byte order, as FIFFT_SHORT /
   * FIFFT_SAMPLE16 (type 2, 16), FIFFT_INT (3) or FIFFT_FLOAT (4). out holds
   * len * nchan * (2 or 4) bytes. */
  void fill(long long t0, int len, int type, unsigned char *out);

 private:
  struct Channel {
    int kind;
    int stim_index;   // 0 for the trigger channel, 1.. for the others
    float amp;
    uint32_t inc;     // phase step per sample, a full turn being 2^32
    uint32_t phase0;
    int noise_shift;  // noise spans 2^(32 - noise_shift) counts
  };
  float stim_value(const Channel &c, long long t) const;
  template <typename Put>
  void fill_as(long long t0, int len, size_t bps, unsigned char *out, Put put);
  uint64_t next();

  std::vector<Channel> chans_;
  std::vector<float> sine_;
  std::vector<SampleRawPulse> pulses_;  // none: the pulses once a second
  long long period_;  // samples per second, for the trigger pulses
  uint64_t state_;
};

#endif
