/*
 * Text for character matrices: bytes of unknown encoding to UTF-16 code
 * units.
 */
#ifndef MATFILE_UTF16_H
#define MATFILE_UTF16_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace matfile {

// Each well-formed UTF-8 sequence (shortest form, no surrogates, at most
// U+10FFFF) becomes its code point, one unit or a surrogate pair; every other
// byte is taken as a Latin-1 character on its own, so that names written by
// older systems in Latin-1 still read right.
std::vector<uint16_t> decode_to_utf16(std::string_view text);

}  // namespace matfile

#endif
