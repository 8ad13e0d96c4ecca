/*
 * Holds the byte-order helpers against bytes written out by hand, so that an error made alike in
 * both directions cannot cancel out. Two numbers, -123456 and 0.1, are checked by going there and
 * back instead. Bytes next to the converted words are compared too, which shows that nothing
 * outside them is written.
 */
#include "base/byte_order.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BigEndianWords, ThirtyTwoBitsAtAnyAddress) {
  // The 0xaa in front must survive a write that starts one byte later.
  uint8_t b[5] = {0xaa, 0, 0, 0, 0};
  base::put_be32(b + 1, 0x80010203u);
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{0xaa, 0x80, 0x01, 0x02, 0x03}));
  EXPECT_EQ(base::get_be32(b + 1), 0x80010203u);
}

// Each number as a big-endian file stores it, and back.
TEST(BigEndianWords, NumbersOfEveryWidth) {
  // Looks at the stored integer's memory, not its value: 1.5f has the bits 0x3fc00000 and must lie
  // in memory as 3f c0 00 00.
  auto stored = [](auto v) {
    const auto s = base::to_big_endian(v);
    const auto *p = reinterpret_cast<const uint8_t *>(&s);
    return Bytes(p, p + sizeof(s));
  };
  EXPECT_EQ(stored(int16_t{-2}), (Bytes{0xff, 0xfe}));
  EXPECT_EQ(stored(int32_t{0x01020304}), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(stored(1.5f), (Bytes{0x3f, 0xc0, 0, 0}));
  EXPECT_EQ(stored(-2.0), (Bytes{0xc0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stored(uint8_t{7}), Bytes{7});
  EXPECT_EQ(base::from_big_endian<int32_t>(base::to_big_endian(int32_t{-123456})), -123456);
  EXPECT_EQ(base::from_big_endian<double>(base::to_big_endian(0.1)), 0.1);
}

TEST(BigEndianWords, StoredWordsGiveTheirValues) {
  const uint8_t b[8] = {0x80, 0x00, 0x7f, 0xff, 0xbf, 0x80, 0x00, 0x00};
  base::BigEndian<int16_t> s[2];
  // Four bytes fill both 16-bit words: 80 00 is the minimum and 7f ff the maximum.
  std::memcpy(s, b, 4);
  EXPECT_EQ(s[0].value(), INT16_MIN);
  EXPECT_EQ(s[1].value(), INT16_MAX);
  base::BigEndian<float> f;
  std::memcpy(&f, b + 4, 4);
  EXPECT_EQ(f.value(), -1.0f);
  static_assert(sizeof(base::BigEndian<double>) == 8 && alignof(base::BigEndian<double>) == 8);
}

TEST(BigEndianWords, ReverseWordsTurnsEachWordInPlace) {
  struct Case {
    size_t width, count;
    Bytes after;
  } cases[] = {
      {2, 4, {2, 1, 4, 3, 6, 5, 8, 7, 9}},
      {4, 2, {4, 3, 2, 1, 8, 7, 6, 5, 9}},
      {8, 1, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
      {3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}},  // no such width: left alone
      {4, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  // Width times count is at most 8, so the ninth byte has to stay 9.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    Bytes b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    base::reverse_words(b.data(), c.count, c.width);
    EXPECT_EQ(b, c.after);
  }
  Bytes odd = {0, 1, 2, 3, 4};  // words need not be aligned
  base::reverse_words(odd.data() + 1, 1, 4);
  EXPECT_EQ(odd, (Bytes{0, 4, 3, 2, 1}));
}

}  // namespace
