// Time windows in seconds turned into samples.
#include "qav_raw2mat/sample_window.h"

#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "err/errors.h"

namespace {

// Digits with an optional point, sign and exponent, and nothing else: no
// blanks, no hexadecimal, no inf or nan.
bool is_decimal(const char *text) {
  auto digits = [&text] {
    const char *start = text;
    while (std::isdigit(static_cast<unsigned char>(*text))) text++;
    return text != start;
  };
  if (*text == '+' || *text == '-') text++;
  bool mantissa = digits();
  if (*text == '.') {
    text++;
    mantissa = digits() || mantissa;
  }
  if (!mantissa) return false;
  if (*text == 'e' || *text == 'E') {
    text++;
    if (*text == '+' || *text == '-') text++;
    if (!digits()) return false;
  }
  return *text == '\0';
}

// The C locale: times are read with a decimal point whatever locale the
// calling program set. Made once, kept for the life of the process.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

bool parse_seconds(const char *text, double *sec) {
  if (!is_decimal(text) || c_locale() == nullptr) return false;
  const double v = strtod_l(text, nullptr, c_locale());
  if (!std::isfinite(v) || !(v >= 0)) return false;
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
  // Refusals name the samples the check compares, so that rounding cannot
  // make the times they show contradict them.
  if (first >= nsamp) {
    if (!w.from) {
      err_set_error("The recording holds no sample.");
      return -1;
    }
    char sample_text[32];
    if (first < INT64_MAX)
      std::snprintf(sample_text, sizeof sample_text, "%lld", static_cast<long long>(first));
    else  // past any recording: the rounded product
      std::snprintf(sample_text, sizeof sample_text, "%.6g", w.from_sec * freq);
    err_printf_set_error("The recording ends at sample %lld (%.3f s at %g Hz); --from %s s is "
                         "sample %s.",
                         static_cast<long long>(nsamp), static_cast<double>(nsamp) / freq, freq,
                         w.from->c_str(), sample_text);
    return -1;
  }
  if (end <= first) {
    // Only a given --to ends before the start: without one the end is nsamp.
    err_printf_set_error("The window from %s s to %s s holds no sample at %g Hz: it starts at "
                         "sample %lld and ends before sample %lld.",
                         w.from ? w.from->c_str() : "0.000", w.to->c_str(), freq,
                         static_cast<long long>(first), static_cast<long long>(end));
    return -1;
  }
  range->first = first;
  range->count = (end < nsamp ? end : nsamp) - first;
  range->windowed = true;
  return 0;
}
