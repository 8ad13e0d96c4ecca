/*
 * Internal (C++ only, not installed): the 16-byte header of a tag.
 */
#ifndef FIFF_FIFF_TAG_HEADER_H
#define FIFF_FIFF_TAG_HEADER_H

namespace fiff {

// Every tag starts with a header of four 32-bit words: kind, type, size, next.
inline constexpr int kTagHeaderBytes = 16;

}  // namespace fiff

#endif
