/*
 * Writes vectors and matrices as text to a stdio stream, and formats text into malloc'd memory.
 * The three vector printers share one template; the matrix printer has its own loop because it
 * ends a line after each row. qav_sprintf is separate and sizes its buffer by the length vsnprintf
 * reports.
 */
#include "qav/qav_prints.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Print is the type the format takes: floats are widened to double.
template <typename Print, typename T>
void print_vector(FILE *out, const char *label, const T *vector, int size, const char *format) {
  if (out == nullptr || vector == nullptr) return;
  if (label != nullptr) std::fprintf(out, "%s ", label);
  for (int k = 0; k < size; k++) {
    // The cast keeps the variadic argument in step with the format: double for "%g", int for "%d".
    std::fprintf(out, format, static_cast<Print>(vector[k]));
    std::fputc(' ', out);
  }
  std::fputc('\n', out);
  std::fflush(out);
}

}  // namespace

void qav_print_vector(FILE *out, const char *label, const float *vector, int size) {
  print_vector<double>(out, label, vector, size, "%g");
}

void qav_print_dvector(FILE *out, const char *label, const double *vector, int size) {
  print_vector<double>(out, label, vector, size, "%g");
}

void qav_print_ivector(FILE *out, const char *label, const int *vector, int size) {
  print_vector<int>(out, label, vector, size, "%d");
}

void qav_print_named_matrix(FILE *out, const char *label, qavNamedMatrix m) {
  if (out == nullptr || m == nullptr) return;
  if (label != nullptr) std::fprintf(out, "%s ", label);
  for (int i = 0; i < m->nrow; i++) {
    for (int j = 0; j < m->ncol; j++) std::fprintf(out, "%g ", (double)m->data[i][j]);
    std::fputc('\n', out);
  }
  std::fflush(out);
}

char *qav_sprintf(const char *format, ...) {
  size_t size = 30;  // most texts fit the first attempt
  char *buf = static_cast<char *>(std::malloc(size));
  for (;;) {
    if (buf == nullptr) {
      std::fputs("Malloc failed in qav_sprintf. Prepare for the worst.", stderr);
      return nullptr;
    }
    va_list ap;
    // vsnprintf uses up ap, so each pass starts the arguments again.
    va_start(ap, format);
    const int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    // A negative length is an error that no larger buffer mends.
    if (n < 0) {
      std::free(buf);
      return nullptr;
    }
    if (static_cast<size_t>(n) < size) return buf;
    // n leaves out the NUL: 30 characters do not fit 30 bytes, so the next pass gets 31.
    size = static_cast<size_t>(n) + 1;
    char *grown = static_cast<char *>(std::realloc(buf, size));
    // A failed realloc keeps the old block, so it is freed here; the null is reported at the
    // loop's top.
    if (grown == nullptr) std::free(buf);
    buf = grown;
  }
}
