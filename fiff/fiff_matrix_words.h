/*
 * Internal to the FIFF library (C++ only, not installed): what the dense and
 * the sparse matrix readers and writers share.
 *
 * - tag_matrix_trailer: the trailer of a matrix tag read into memory, with
 *   the checks and messages of fiff_get_matrix_dims.
 * - dims_array: a decoded trailer as the dimension array handed to callers.
 * - MatrixReader / checked_matrix: the checks every matrix reader makes,
 *   dense or sparse, with the reader's own messages.
 * - write_words: one run of the caller's words written in file order,
 *   turned around in place and back, so that the caller's data are in host
 *   order again on every way out.
 */
#ifndef FIFF_FIFF_MATRIX_WORDS_H
#define FIFF_FIFF_MATRIX_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fiff/fiff_matrix_trailer.h"
#include "fiff/fiff_types.h"

namespace fiff {

// The decoded trailer of the tag's data, or false with the message of
// fiff_get_matrix_dims. A tag of size 0 or below holds no data of its own
// (a reader leaves an earlier buffer in place) and is too small.
[[nodiscard]] bool tag_matrix_trailer(const fiffTagRec *tag, MatrixTrailer *out);

// A new array (free): N, the N dimensions as stored, and nz last for the
// sparse codings. Null with a message when memory runs out.
fiff_int_t *dims_array(const MatrixTrailer &t);

// One member of the family of matrix readers: what it takes and the words
// it refuses with.
struct MatrixReader {
  const char *name;
  int32_t base;
  int32_t ndim;
  const char *wrong_type;
  const char *wrong_dims;
  const char *wrong_size;
  bool sparse = false;  // CCS or RCS coding; dense otherwise
};

// The checks every matrix reader makes, in order: type (base and coding),
// trailer, number of dimensions, exact size. The decoded trailer and the
// byte ranges of the data, or false with the reader's message (or that of
// tag_matrix_trailer).
[[nodiscard]] bool checked_matrix(const fiffTagRec *tag, const MatrixReader &r, MatrixTrailer *t,
                                  MatrixExtent *e);

// Writes count words of width bytes (4 or 8) from words, big-endian, with
// one write call; the words are turned around in place for the write and
// back before the result is looked at. Nothing is written for count 0.
// false with "fwrite : <system text>" when the stream reports an error,
// else "fwrite failed".
[[nodiscard]] bool write_words(FILE *out, void *words, size_t count, size_t width);

// The header of a tag of size bytes whose data the caller writes next;
// the position, or -1 with the tag writer's message.
int write_matrix_header(FILE *out, int kind, int type, int size);

}  // namespace fiff

#endif
