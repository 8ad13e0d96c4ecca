// Times of the command line read as seconds, and windows turned into the
// samples they cover, with the refusals of windows that cover none.
#include "qav_raw2mat/sample_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "err/errors.h"

namespace {

// Checks parse_seconds on its own with a table of texts, then sends texts through window(), which
// parses them, into window_range for a recording of 600 samples. One table holds windows that
// cover samples, the other windows that are refused, with the whole error message compared. The
// message is read from the stored error after the call, so the refusal cases clear it before each
// call.
TEST(SampleWindow, SecondsAreDecimalFiniteNumbersNotBelowZero) {
  struct Case {
    const char *text;
    bool ok;
    double value;
  } cases[] = {
      {"0", true, 0},      {"1.5", true, 1.5},  {" 2", false, 0},    {"1e-3", true, 1e-3},
      {"-0", true, 0},     {"", false, 0},      {"-1", false, 0},    {"1 ", false, 0},
      {"1s", false, 0},    {"inf", false, 0},   {"nan", false, 0},   {"1e400", false, 0},
      {"-1e-400", true, 0}, {"+2.5", true, 2.5}, {".5", true, 0.5},  {"5.", true, 5},
      {"2E+1", true, 20},  {"0x10", false, 0},  {"0x1p-1", false, 0}, {"INF", false, 0},
      {"infinity", false, 0}, {".", false, 0},  {"+", false, 0},     {"1e", false, 0},
      {"1e+", false, 0},   {"e5", false, 0},    {"1.2.3", false, 0}, {"1,5", false, 0},
      {"\t1", false, 0},   {"1\n", false, 0},   {"--1", false, 0},   {"1e5.0", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted text can give -7, so a call that returns true without storing a value fails the
    // comparison below.
    double v = -7;
    EXPECT_EQ(parse_seconds(c.text, &v), c.ok);
    if (c.ok) {
      // Compared exactly, not within a tolerance. "-0" and "-1e-400", which is too small for a
      // double, may come out as negative zero, which still equals 0.
      EXPECT_EQ(v, c.value);
    }
  }
}

// A null bound leaves its string unset and its seconds at 0, so only the optional tells a missing
// end from a typed "0". The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
TimeWindow window(const char *from, const char *to) {
  TimeWindow w;
  if (from != nullptr) {
    w.from = from;
    EXPECT_TRUE(parse_seconds(from, &w.from_sec));
  }
  if (to != nullptr) {
    w.to = to;
    EXPECT_TRUE(parse_seconds(to, &w.to_sec));
  }
  return w;
}

TEST(SampleWindow, SamplesOfTheWindow) {
  struct Case {
    const char *from, *to;
    float sfreq;
    // The count is the rounded end minus the rounded start. At 600.614990234375 Hz, 0.5 s is
    // 300.31, so sample 300, and 0.9 s is 540.55, so 541, which leaves 241 samples.
    int64_t first, count;
  } cases[] = {
      {"0.1", "0.2", 1000.0f, 100, 100},
      {nullptr, "0.2", 1000.0f, 0, 200},
      {"0.1", nullptr, 1000.0f, 100, 500},
      {"0.5", "1e300", 1000.0f, 500, 100},  // the end cut to the recording's
      {"0.0015", "0.0025", 1000.0f, 2, 1},  // halves away from zero
      {"0.5", "0.9", 600.614990234375f, 300, 241},  // the rate as the file stores it
  };
  for (const Case &c : cases) {
    // A std::string cannot be built from a null pointer, so a missing bound is shown as "-".
    SCOPED_TRACE(std::string(c.from ? c.from : "-") + " " + (c.to ? c.to : "-"));
    SampleRange r;
    ASSERT_EQ(window_range(window(c.from, c.to), 600, c.sfreq, &r), 0) << err_get_error();
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.count, c.count);
    EXPECT_TRUE(r.windowed);
  }
}

TEST(SampleWindow, WindowsWithoutSamplesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *from, *to;
    float sfreq;
    // Bounds are compared after rounding: 0.0101 s and 0.0104 s at 1000 Hz are 10.1 and 10.4, both
    // sample 10, so nothing lies between them.
    const char *message;
  } cases[] = {
      {"0.6", nullptr, 1000.0f,
       "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 0.6 s is sample 600."},
      // Before the end as a time, but the first sample past it.
      {"0.5996", "2", 1000.0f,
       "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 0.5996 s is sample 600."},
      {"0.5995", nullptr, 1000.0f,
       "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 0.5995 s is sample 600."},
      {"1e300", nullptr, 1000.0f,
       "The recording ends at sample 600 (0.600 s at 1000 Hz); --from 1e300 s is sample 1e+303."},
      {"1", nullptr, 600.614990234375f,
       "The recording ends at sample 600 (0.999 s at 600.615 Hz); --from 1 s is sample 601."},
      {nullptr, "0.0004", 1000.0f,
       "The window from 0.000 s to 0.0004 s holds no sample at 1000 Hz: it starts at sample 0 "
       "and ends before sample 0."},
      {"0.0101", "0.0104", 1000.0f,
       "The window from 0.0101 s to 0.0104 s holds no sample at 1000 Hz: it starts at sample 10 "
       "and ends before sample 10."},
      // The sample at 0.010 s lies between the two times, but rounds out.
      {"0.0096", "0.0104", 1000.0f,
       "The window from 0.0096 s to 0.0104 s holds no sample at 1000 Hz: it starts at sample 10 "
       "and ends before sample 10."},
      {"0", "1", 0.0f,
       "The sampling frequency of this file (0 Hz) gives no times for a window"},
      {"0", "1", nan, "The sampling frequency of this file (nan Hz) gives no times for a window"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    SampleRange r;
    // Without this, a message left by the case before could stand in for one that this call failed
    // to store.
    err_clear_error();
    EXPECT_EQ(window_range(window(c.from, c.to), 600, c.sfreq, &r), -1);
    ASSERT_NE(err_get_error(), nullptr);
    EXPECT_STREQ(err_get_error(), c.message);
  }
  SampleRange r;
  EXPECT_EQ(window_range(window(nullptr, "1"), 0, 1000.0f, &r), -1);
  EXPECT_STREQ(err_get_error(), "The recording holds no sample.");
}

}  // namespace
