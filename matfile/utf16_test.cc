/*
 * Runs decode_to_utf16 over a table of byte strings and compares the whole result, so a missing,
 * extra or misplaced unit fails the case.
 */
#include "matfile/utf16.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The text in what is printed when the comparison fails. Each bytes value is built from a plain
// literal, so it would end at an embedded NUL.
struct DecodeCase {
  const char *what;
  std::string bytes;
  std::vector<uint16_t> units;
};

class DecodeToUtf16 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeToUtf16, GivesTheseCodeUnits) {
  EXPECT_EQ(matfile::decode_to_utf16(GetParam().bytes), GetParam().units) << GetParam().what;
}

// In the overlong, surrogate and cut-off rows the decoder moves on by one byte after the failed
// lead, and the continuation bytes then stand alone too: x E2 82 gives three units.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeToUtf16,
    testing::Values(
        DecodeCase{"ASCII", "MEG 0113", {'M', 'E', 'G', ' ', '0', '1', '1', '3'}},
        DecodeCase{"empty", "", {}},
        DecodeCase{"UTF-8 two bytes", "Str\xC3\xB6m", {'S', 't', 'r', 0xF6, 'm'}},
        DecodeCase{"Latin-1 byte", "Str\xF6m", {'S', 't', 'r', 0xF6, 'm'}},
        DecodeCase{"UTF-8 three bytes", "\xE2\x82\xAC", {0x20AC}},
        DecodeCase{"UTF-8 four bytes as a surrogate pair", "a\xF0\x9F\x98\x80", {'a', 0xD83D, 0xDE00}},
        DecodeCase{"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        DecodeCase{"overlong form", "\xC0\xAF", {0xC0, 0xAF}},
        DecodeCase{"overlong three bytes", "\xE0\x80\xAF", {0xE0, 0x80, 0xAF}},
        DecodeCase{"encoded surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x80}},
        DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},
        DecodeCase{"sequence cut at the end", "x\xE2\x82", {'x', 0xE2, 0x82}},
        DecodeCase{"lead byte before ASCII", "caf\xE9 au lait",
                   {'c', 'a', 'f', 0xE9, ' ', 'a', 'u', ' ', 'l', 'a', 'i', 't'}},
        DecodeCase{"lone continuation byte", "\x80", {0x80}},
        DecodeCase{"valid and invalid in one text", "\xC3\xA9\xFF", {0xE9, 0xFF}}));

}  // namespace
