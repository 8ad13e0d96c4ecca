/*
 * Private to the converter (C++): the events of a trigger channel, the
 * changes of its value. The reading pass feeds the channel's values in the
 * order of the recording, sample after sample: the channel's column of each
 * buffer it reads, and zeros for each skipped stretch. Every sample whose
 * value differs from the one before it is an event (sample, before, after);
 * the first sample fed has nothing before it and is none.
 *
 * The values are the stored integers; a float sample counts as its nearest
 * integer (halves away from zero), NaN as 0, an infinity as itself. Every
 * value is held exactly in a double.
 */
#ifndef QAV_RAW2MAT_TRIGGER_EVENTS_H
#define QAV_RAW2MAT_TRIGGER_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qav/qav_raw_routines.h"
#include "qav/qav_raw_samples.h"

struct TriggerEvent {
  int64_t sample;  // the first sample with the new value, from the recording's first
  double before;
  double after;
};

/* The code of a float trigger sample: its nearest integer, halves away
 * from zero; NaN is 0, an infinity stays as it is. */
double trigger_code(float v);

class TriggerEvents {
 public:
  // first: the index of the first sample that will be fed.
  explicit TriggerEvents(int64_t first) : next_(first) {}

  // The value of the next sample.
  void add(double value) {
    if (started_ && value != last_) events_.push_back({next_, last_, value});
    started_ = true;
    last_ = value;
    next_++;
  }

  // n samples of 0: a skipped stretch.
  void add_zeros(int64_t n);

  /* Samples first .. first + n - 1 of channel (0 .. nchan - 1) of buffer,
   * each decoded by the buffer's type. false with the view's too-short
   * message when the samples are not all in the data. */
  [[nodiscard]] bool add_column(const qav::RawSamples &buffer, size_t channel, size_t first,
                                size_t n);

  const std::vector<TriggerEvent> &events() const { return events_; }

 private:
  int64_t next_;  // the index of the next sample
  bool started_ = false;
  double last_ = 0;  // the value of the sample before next_, once started
  std::vector<TriggerEvent> events_;
};

/* The index of the trigger channel called name in info: the first of
 * exactly that name, else the first whose name differs from it only in
 * letter case; -1 when none is. */
int find_trigger_channel(const qavRawInfoRec &info, const char *name);

#endif
