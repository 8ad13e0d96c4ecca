/*
 * Printing vectors and named matrices as text, and printf formatting into
 * fresh memory.
 *
 * A vector is printed as its label and one blank (when the label is not
 * null, even when it is empty), then each element followed by one blank
 * (floats and doubles with "%g", ints with "%d"), then a newline; the
 * stream is flushed. Nothing is reported. A null vector, matrix or stream
 * prints nothing at all, not even the label.
 *
 * Threads: no state is kept; any may be called from several threads at
 * once (lines printed to one stream at once may interleave).
 */
#ifndef QAV_PRINTS_H
#define QAV_PRINTS_H

#include <stdio.h>

#include "qav_named_matrix.h"

#if defined(__GNUC__)
#define QAV_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define QAV_PRINTF_LIKE(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

void qav_print_vector(FILE *out, const char *label, const float *vector, int size);
void qav_print_dvector(FILE *out, const char *label, const double *vector, int size);
void qav_print_ivector(FILE *out, const char *label, const int *vector, int size);
/* The values of m (not its names) as a vector is printed, one line per
 * row: the label and its blank, then the first row on the same line. With
 * no rows only the label and its blank are printed. */
void qav_print_named_matrix(FILE *out, const char *label, qavNamedMatrix m);

/* The formatted text, of any length, in a new string the caller releases
 * with free. Null when memory runs out (after "Malloc failed in qav_sprintf.
 * Prepare for the worst." on standard error) or the text cannot be formatted
 * at all (an encoding error, more than INT_MAX characters). */
char *qav_sprintf(const char *format, ...) QAV_PRINTF_LIKE(1, 2);

#ifdef __cplusplus
}
#endif
#endif
