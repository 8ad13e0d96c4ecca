// The progress of the reading pass: a line redrawn on a terminal, dots
// elsewhere.
#include "qav_raw2mat/read_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// At most ten times a second: each write to standard error is a system call.
constexpr auto kInterval = std::chrono::milliseconds(100);

constexpr char kDone[] = "[done]";

// A line can be redrawn in place only on a terminal that knows a carriage
// return; TERM=dumb says it may not.
bool on_terminal() {
  const char *term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// Columns of the terminal, read once; 0 when it does not say. A line as
// wide as the terminal would wrap, and \r would no longer reach its start.
size_t terminal_width() {
  struct winsize ws;
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

// m:ss, or h:mm:ss from an hour on.
std::string clock_text(double seconds) {
  const long long s = std::llround(seconds);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string progress_line(size_t read, size_t nbuf, uint64_t bytes, uint64_t nbytes,
                          double seconds) {
  // 100% only once every buffer was read.
  const size_t percent = nbuf == 0 ? 100 : 100 * std::min(read, nbuf) / nbuf;
  char text[96];
  std::snprintf(text, sizeof text, "Reading data %3zu%% of %zu buffers, %.1f MB", percent, nbuf,
                static_cast<double>(bytes) / 1e6);
  std::string line = text;
  if (seconds > 0 && bytes > 0) {
    const double rate = static_cast<double>(bytes) / seconds;
    std::snprintf(text, sizeof text, ", %.1f MB/s", rate / 1e6);
    line += text;
    if (read < nbuf && nbytes > bytes)
      line += ", " + clock_text(static_cast<double>(nbytes - bytes) / rate) + " left";
  }
  return line;
}

ReadProgress::ReadProgress(size_t nbuf, uint64_t nbytes)
    : terminal_(on_terminal()), width_(terminal_ ? terminal_width() : 0), nbuf_(nbuf),
      nbytes_(nbytes), start_(Clock::now()), last_(start_) {
  if (terminal_)
    draw();
  else
    std::fputs("Reading data", stderr);
}

ReadProgress::~ReadProgress() {
  if (done_) return;
  if (terminal_)
    std::fputc('\n', stderr);
  else
    flush();
}

void ReadProgress::add(uint64_t bytes) {
  ++read_;
  bytes_ += bytes;
  if (!terminal_) ++pending_dots_;
  const auto now = Clock::now();
  if (now - last_ < kInterval) return;
  last_ = now;
  if (terminal_)
    draw();
  else
    flush();
}

void ReadProgress::done() {
  if (terminal_) {
    draw(sizeof kDone);  // room for the blank and the closing text
    std::fputc(' ', stderr);
  } else {
    flush();
  }
  std::fputs(kDone, stderr);
  std::fputc('\n', stderr);
  done_ = true;
}

void ReadProgress::flush() {
  static constexpr char kDots[] = "................................................................";
  while (pending_dots_ > 0) {
    const size_t n = std::min(pending_dots_, sizeof kDots - 1);
    std::fwrite(kDots, 1, n, stderr);
    pending_dots_ -= n;
  }
}

// The line from its start, leaving room for reserve more characters on the
// terminal; blanks cover what a longer line before it left, and the cursor
// stays right behind the text.
void ReadProgress::draw(size_t reserve) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string line = progress_line(read_, nbuf_, bytes_, nbytes_, seconds);
  if (width_ > reserve + 1 && line.size() + reserve >= width_) line.resize(width_ - reserve - 1);
  std::string out = "\r" + line;
  if (line.size() < drawn_length_) out += std::string(drawn_length_ - line.size(), ' ') + out;
  drawn_length_ = line.size();
  std::fputs(out.c_str(), stderr);
}
