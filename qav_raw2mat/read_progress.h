/*
 * Private to the converter (C++): the progress of the reading pass on
 * standard error, from "Reading data" to "[done]".
 *
 * On a terminal (standard error a tty, TERM not "dumb") it is one line
 * redrawn in place at most ten times a second: the share of the buffers
 * read, the megabytes read, the rate and the time left, cut to the
 * terminal's width. Anywhere else
 * (pipes, files, logs) it is one dot per buffer read, on one line.
 * Standard error is unbuffered: either way the text is passed on at most
 * ten times a second, and all of it before anything else is printed.
 * Single-threaded.
 */
#ifndef QAV_RAW2MAT_READ_PROGRESS_H
#define QAV_RAW2MAT_READ_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class ReadProgress {
 public:
  // Prints "Reading data"; nbuf buffers of nbytes bytes in all are to be
  // read.
  ReadProgress(size_t nbuf, uint64_t nbytes);
  // A run that stops before done() ends the terminal's line, so that its
  // message starts a line of its own; the dots are left as they are.
  ~ReadProgress();
  ReadProgress(const ReadProgress &) = delete;
  ReadProgress &operator=(const ReadProgress &) = delete;

  // One buffer of bytes bytes was read.
  void add(uint64_t bytes);
  // Every buffer was read: the last state, then "[done]" and a newline.
  void done();

 private:
  void flush();
  void draw(size_t reserve = 0);

  using Clock = std::chrono::steady_clock;
  bool terminal_;
  size_t width_;  // of the terminal, 0 when unknown
  size_t nbuf_;
  uint64_t nbytes_;
  size_t read_ = 0;
  uint64_t bytes_ = 0;
  size_t pending_dots_ = 0;
  size_t drawn_length_ = 0;  // of the line on the terminal
  bool done_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

/* The terminal's line after `read` of nbuf buffers, bytes of nbytes, in
 * seconds: "Reading data  42% of 2900 buffers, 812.3 MB, 95.1 MB/s, 0:12
 * left". The rate and the time left appear once there is a rate. */
std::string progress_line(size_t read, size_t nbuf, uint64_t bytes, uint64_t nbytes,
                          double seconds);

#endif
