// The line a terminal shows while the buffers are read.
#include "qav_raw2mat/read_progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, ShareBytesRateAndTimeLeft) {
  struct Case {
    size_t read, nbuf;
    uint64_t bytes, nbytes;
    double seconds;
    const char *line;
  } cases[] = {
      {0, 2900, 0, 2900000000, 0, "Reading data   0% of 2900 buffers, 0.0 MB"},
      // 812.3 MB in 8.5 s: 95.6 MB/s, and 2087.7 MB to go take 21.8 s.
      {812, 2900, 812345678, 2900000000, 8.5,
       "Reading data  28% of 2900 buffers, 812.3 MB, 95.6 MB/s, 0:22 left"},
      // 100% only once the last buffer is read; nothing is left then.
      {2899, 2900, 2899000000, 2900000000, 29.0,
       "Reading data  99% of 2900 buffers, 2899.0 MB, 100.0 MB/s, 0:00 left"},
      {2900, 2900, 2900000000, 2900000000, 29.0,
       "Reading data 100% of 2900 buffers, 2900.0 MB, 100.0 MB/s"},
      // Hours past the hour, minutes past the minute.
      {1, 1000, 1000000, 1000000000, 4.0,
       "Reading data   0% of 1000 buffers, 1.0 MB, 0.2 MB/s, 1:06:36 left"},
      {10, 100, 10000000, 100000000, 10.0,
       "Reading data  10% of 100 buffers, 10.0 MB, 1.0 MB/s, 1:30 left"},
      {0, 0, 0, 0, 0.5, "Reading data 100% of 0 buffers, 0.0 MB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(progress_line(c.read, c.nbuf, c.bytes, c.nbytes, c.seconds), c.line);
  }
}

}  // namespace
