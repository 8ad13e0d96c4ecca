// bench_matrix_read FILE [ROUNDS]: the cost of reading a float matrix tag of
// about 100 MB (written to FILE by the library's writer) with the tag reader
// and fiff_get_float_matrix, next to reading the same bytes with one plain
// fread, and with one plain fread followed by a look at one byte of every
// page (the first touch of memory that the kernel filled, which some virtual
// machines charge dearly for, and which any use of the data pays). Alternates
// the three ROUNDS times (default 9), page cache warm, and prints the medians
// and the ratios. Part of make bench, not of the tests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_kinds.h"
#include "fiff/fiff_tag_header.h"

namespace {

constexpr int kRows = 5000, kCols = 5000;  // 10^8 bytes of floats
constexpr int kKind = FIFF_PROJ_ITEM_VECT;  // a kind that holds matrices

float value_at(int row, int col) { return (float)(row % 977) * 0.5f - (float)(col % 13); }

bool write_matrix(const char *path) {
  std::vector<float> block((size_t)kRows * kCols);
  std::vector<float *> rows(kRows);
  for (int k = 0; k < kRows; k++) {
    rows[k] = block.data() + (size_t)k * kCols;
    for (int c = 0; c < kCols; c++) rows[k][c] = value_at(k, c);
  }
  base::StdioPtr out(std::fopen(path, "wb"));
  if (!out) {
    err_set_sys_error(path);
    return false;
  }
  if (fiff_write_float_matrix(out.get(), kKind, rows.data(), kRows, kCols) != 0) return false;
  if (std::fclose(out.release()) != 0) {
    err_set_sys_error(path);
    return false;
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The tag reader, then the row pointers over its data; checks two values.
double read_with_library(const char *path) {
  const auto t0 = std::chrono::steady_clock::now();
  base::StdioPtr in(std::fopen(path, "rb"));
  fiff::OwnedTag tag;
  if (!in || fiff_read_this_tag(in.get(), 0, &tag) != 0) return -1;
  float **m = fiff_get_float_matrix(&tag);
  if (m == nullptr) return -1;
  const bool right =
      m[0][1] == value_at(0, 1) && m[kRows - 1][kCols - 1] == value_at(kRows - 1, kCols - 1);
  std::free(m[0]);
  std::free(m);
  in.reset();
  const double t = seconds_since(t0);
  return right ? t : -1;
}

// The same bytes, header included, with one fread into a fresh block; with
// touch, one byte of every 4 KiB page is looked at afterwards.
double read_plain(const char *path, size_t bytes, bool touch) {
  const auto t0 = std::chrono::steady_clock::now();
  base::StdioPtr in(std::fopen(path, "rb"));
  base::MallocPtr<unsigned char> block(static_cast<unsigned char *>(std::malloc(bytes)));
  if (!in || !block || std::fread(block.get(), 1, bytes, in.get()) != bytes) return -1;
  unsigned sum = 0;
  if (touch)
    for (size_t k = 0; k < bytes; k += 4096)
      sum += static_cast<volatile unsigned char *>(block.get())[k];
  const bool right = block.get()[bytes - 1] == 2 && sum < bytes;  // 2: the low byte of the count
  block.reset();
  in.reset();
  const double t = seconds_since(t0);
  return right ? t : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 1;
  }
  const char *path = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 9;
  if (rounds < 1 || !write_matrix(path)) {
    if (rounds < 1) err_set_error("ROUNDS must be at least 1");
    err_print_error();
    return 1;
  }
  const size_t bytes = (size_t)fiff::kTagHeaderBytes + (size_t)kRows * kCols * 4 + 12;
  read_plain(path, bytes, false);  // warms the page cache
  std::vector<double> lib, plain, touched;
  for (int r = 0; r < rounds; r++) {
    lib.push_back(read_with_library(path));
    plain.push_back(read_plain(path, bytes, false));
    touched.push_back(read_plain(path, bytes, true));
    if (lib.back() < 0 || plain.back() < 0 || touched.back() < 0) {
      std::fprintf(stderr, "bench_matrix_read: reading %s failed: %s\n", path,
                   err_get_error() ? err_get_error() : "wrong values");
      return 1;
    }
  }
  const double l = median(lib), p = median(plain), t = median(touched);
  std::printf("matrix tag of %d x %d floats (%.0f MB), %d rounds, medians:\n", kRows, kCols,
              (double)bytes / 1e6, rounds);
  std::printf("  %-48s %8.4f s\n", "fiff_read_this_tag + fiff_get_float_matrix", l);
  std::printf("  %-48s %8.4f s\n", "one fread of the same bytes", p);
  std::printf("  %-48s %8.4f s\n", "one fread, then one byte of every page", t);
  std::printf("  %-48s %8.2fx\n", "reader / plain read", l / p);
  std::printf("  %-48s %8.2fx\n", "reader / plain read with every page touched", l / t);
  return 0;
}
