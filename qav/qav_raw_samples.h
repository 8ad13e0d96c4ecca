/*
 * Internal (C++ only, not installed): the samples of raw data buffers as
 * calibrated floats, for the library's calibrated buffers and the
 * converter's calibrated output alike.
 *
 * No state; thread-safe.
 */
#ifndef QAV_QAV_RAW_SAMPLES_H
#define QAV_QAV_RAW_SAMPLES_H

#include <optional>
#include <span>

namespace qav {

// The first of picks that is no channel of a buffer of nchan channels (not
// in 0 .. nchan - 1), or none.
std::optional<int> pick_outside(std::span<const int> picks, int nchan);

}  // namespace qav

#endif
