/*
 * Internal to the FIFF library (C++ only, not installed): what the dense and
 * the sparse matrix readers and writers share.
 *
 * - tag_matrix_trailer: the trailer of a matrix tag read into memory, with
 *   the checks and messages of fiff_get_matrix_dims.
 * - dims_array: a decoded trailer as the dimension array handed to callers.
 * - write_words: one run of the caller's words written in file order,
 *   turned around in place and back, so that the caller's data are in host
 *   order again on every way out.
 */
#ifndef FIFF_FIFF_MATRIX_WORDS_H
#define FIFF_FIFF_MATRIX_WORDS_H

#include <cstddef>
#include <cstdio>

#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_types.h"

namespace fiff {

// The decoded trailer of the tag's data, or false with the message of
// fiff_get_matrix_dims. A tag of size 0 or below holds no data of its own
// (a reader leaves an earlier buffer in place) and is too small.
[[nodiscard]] bool tag_matrix_trailer(const fiffTagRec *tag, MatrixTrailer *out);

// A new array (free): N, the N dimensions as stored, and nz last for the
// sparse codings. Null with a message when memory runs out.
fiff_int_t *dims_array(const MatrixTrailer &t);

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
