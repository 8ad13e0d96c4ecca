/*
 * Internal (C++ only, not installed): the samples of raw data buffers, read
 * as the file has them (big-endian), turned to host order. A caller that
 * reads a buffer with read_this_tag_raw (fiff_tag_view.h) converts only what
 * it uses: the whole buffer where it lies, a copy of it, or the picked
 * channels of each sample.
 *
 * A sample is 2 bytes wide (FIFFT_SHORT, FIFFT_SAMPLE16) or 4 bytes wide
 * (FIFFT_INT, FIFFT_FLOAT; a float is turned as its bits). Buffers are
 * aligned for their width (malloc'ed tag data, offsets that are multiples of
 * it); copies do not overlap their source. The loops are also built for
 * processors with wider vector units and chosen when the program starts. No
 * state; nothing is checked here: the caller has sized the buffers.
 */
#ifndef FIFF_FIFF_SAMPLES_H
#define FIFF_FIFF_SAMPLES_H

#include <cstddef>

namespace fiff {

// count samples of width bytes (2 or 4) at data, turned where they lie.
void samples_to_host(void *data, size_t count, size_t width);

// count samples of width bytes from `from`, turned, into `to`.
void copy_samples_to_host(const void *from, void *to, size_t count, size_t width);

// nsamp samples of a buffer of nchan interleaved channels (the value of
// channel k at sample j at index j * nchan + k) into nsamp columns of npick
// values: element l of column j is channel picks[l] of sample j, turned.
// Every pick lies in 0 .. nchan - 1.
void pick_samples_to_host(const void *buffer, size_t nchan, const int *picks, size_t npick,
                          size_t nsamp, size_t width, void *columns);

}  // namespace fiff

#endif
