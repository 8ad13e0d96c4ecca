/*
 * Internal (C++ only, not installed): the samples of raw data buffers as the
 * file has them, stored big-endian words handed out by the view
 * (fiff_tag_view.h), turned to host order. A caller that reads a buffer
 * with read_this_tag_raw (fiff_tag_read.h) converts only what it uses: the
 * words where they lie, a copy of them, or the picked channels of each
 * sample.
 *
 * U is the unsigned integer of the sample's width: uint16_t (FIFFT_SHORT,
 * FIFFT_SAMPLE16) or uint32_t (FIFFT_INT, FIFFT_FLOAT; a float is turned as
 * its bits). Copies do not overlap their source. The loops are also built
 * for processors with wider vector units and chosen when the program
 * starts. No state.
 */
#ifndef FIFF_FIFF_SAMPLES_H
#define FIFF_FIFF_SAMPLES_H

#include <cstddef>
#include <span>

#include "base/byte_order.h"

namespace fiff {

// The words turned to host order where they lie; the same memory, as the
// host's values.
template <typename U>
std::span<const U> samples_to_host(std::span<base::BigEndian<U>> words);

// The words of from, turned, into the first from.size() elements of to,
// which must hold them.
template <typename U>
void copy_samples_to_host(std::span<const base::BigEndian<U>> from, std::span<U> to);

// The samples of a buffer of nchan interleaved channels (the value of
// channel k at sample j at word j * nchan + k) into columns of the picks:
// element l of column j is channel picks[l] of sample j, turned. Every pick
// lies in 0 .. nchan - 1; to must hold a column for every whole sample.
template <typename U>
void pick_samples_to_host(std::span<const base::BigEndian<U>> samples, size_t nchan,
                          std::span<const int> picks, std::span<U> columns);

}  // namespace fiff

#endif
