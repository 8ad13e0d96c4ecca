/*
 * The zlib level and strategy of every compressed piece of a MAT file: the
 * variables of version 7 and the data chunks of version 7.3. Samples are
 * close to noise byte by byte, so deflate's search for repeats costs most of
 * the time and finds little; level 1 with run-length matching is both the
 * fastest and the smallest on measurement data (BENCHMARKS.md has the
 * figures). Not part of the public interface.
 */
#ifndef MATFILE_COMPRESSION_CHOICE_H
#define MATFILE_COMPRESSION_CHOICE_H

#include <zlib.h>

namespace matfile {

inline constexpr int kCompressionLevel = 1;
inline constexpr int kCompressionStrategy = Z_RLE;

}  // namespace matfile

#endif
