/*
 * Walks the text once, trying a UTF-8 sequence at each byte of 0x80 or more and falling back to
 * that single byte when none fits, so no input is rejected.
 */
#include "matfile/utf16.h"

#include <cstddef>

namespace matfile {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at text[i] and its code point, or
// 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t &code_point) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, smallest = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, smallest = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, smallest = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(b)) return 0;
    code_point = (code_point << 6) | (b & 0x3F);
  }
  // The lead ranges already shut out C0, C1 and F5 upwards; this catches what they let through: E0
  // 80 AF gives 0x2F, below 0x800, and F4 90 80 80 gives 0x110000.
  if (code_point < smallest || code_point > 0x10FFFF) return 0;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
  return length;
}

}  // namespace

std::vector<uint16_t> decode_to_utf16(std::string_view text) {
  std::vector<uint16_t> units;
  // One unit per byte is the most, as four bytes give two, so nothing reallocates later.
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t length = b < 0x80 ? 0 : utf8_sequence(text, i, cp);
    if (length == 0) {
      units.push_back(b);  // ASCII, or a Latin-1 byte
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten 0x200 give D83D DE00.
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
    i += length;
  }
  return units;
}

}  // namespace matfile
