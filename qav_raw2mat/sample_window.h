/*
 * Private to the converter (C++): a time window of the recording, given in
 * seconds from its first sample (the first sample of the first data buffer
 * is 0, and skipped stretches count), turned into the samples it covers:
 * llround(from * sfreq) inclusive to llround(to * sfreq) exclusive, the
 * products in double precision with the sampling frequency as the file
 * stores it. A missing start is the first sample, a missing end or one past
 * the end is the end of the recording.
 */
#ifndef QAV_RAW2MAT_SAMPLE_WINDOW_H
#define QAV_RAW2MAT_SAMPLE_WINDOW_H

#include <cstdint>
#include <optional>
#include <string>

struct TimeWindow {
  std::optional<std::string> from;  // as typed; none: the first sample
  std::optional<std::string> to;    // as typed; none: the end
  double from_sec = 0;
  double to_sec = 0;
};

// The samples of the recording that a run converts.
struct SampleRange {
  int64_t first = 0;      // first sample converted
  int64_t count = 0;      // samples converted
  bool windowed = false;  // a window was asked for
};

/* true with the value when text is a decimal number (digits with an
 * optional point, sign and exponent, nothing around them), read in the C
 * locale's form, that is finite and >= 0. */
bool parse_seconds(const char *text, double *sec);

/* The samples of a recording of nsamp samples (skips included) at sfreq Hz
 * that the window covers. 0, or -1 with the message when it covers none,
 * which names the samples compared. */
int window_range(const TimeWindow &w, int64_t nsamp, float sfreq, SampleRange *range);

#endif
