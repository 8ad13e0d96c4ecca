// Time windows in seconds turned into samples.
#include "qav_raw2mat/sample_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "err/errors.h"

bool parse_seconds(const char *text, double *sec) {
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v) || !(v >= 0)) return false;
  *sec = v;
  return true;
}

namespace {

// The sample at sec seconds; any time past the largest recording is
// INT64_MAX, so that llround is only asked for what it can return.
int64_t sample_at(double sec, double sfreq) {
  const double at = sec * sfreq;
  if (!(at < 0x1p62)) return INT64_MAX;
  return std::llround(at);
}

}  // namespace

int window_range(const TimeWindow &w, int64_t nsamp, float sfreq, SampleRange *range) {
  const double freq = sfreq;
  // Times have no meaning without a rate; a file whose rate is not a
  // positive number cannot place a window.
  if (!(freq > 0) || !std::isfinite(freq)) {
    err_printf_set_error("The sampling frequency of this file (%g Hz) gives no times for a window",
                         freq);
    return -1;
  }
  const int64_t first = w.from ? sample_at(w.from_sec, freq) : 0;
  const int64_t end = w.to ? sample_at(w.to_sec, freq) : nsamp;
  const char *from_text = w.from ? w.from->c_str() : "0.000";
  if (first >= nsamp) {
    err_printf_set_error("The recording ends at %.3f s, before --from (%s s).",
                         static_cast<double>(nsamp) / freq, from_text);
    return -1;
  }
  if (end <= first) {
    char end_text[64];
    std::snprintf(end_text, sizeof end_text, "%.3f", static_cast<double>(nsamp) / freq);
    err_printf_set_error("The window from %s s to %s s holds no sample at %g Hz.",
                         from_text, w.to ? w.to->c_str() : end_text,
                         freq);
    return -1;
  }
  range->first = first;
  range->count = (end < nsamp ? end : nsamp) - first;
  range->windowed = true;
  return 0;
}
