// Samples of raw data buffers from file order to host order: in place,
// copied and picked, against bytes written out by hand.
#include "fiff/fiff_samples.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two samples of three channels, big-endian: 16-bit 0x0102 0x0304 0x0506 |
// 0x0708 0x090a 0x0b0c, and 32-bit 1.0f, -2, 0x01020304 | 0.5f, 7, -1.
const Bytes kFile16 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
const Bytes kFile32 = {0x3f, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff, 0xfe, 0x01, 0x02, 0x03, 0x04,
                       0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xff, 0xff, 0xff, 0xff};

// The words of b as the view hands them out.
template <typename U>
std::vector<base::BigEndian<U>> stored(const Bytes &b) {
  std::vector<base::BigEndian<U>> v(b.size() / sizeof(U));
  std::memcpy(v.data(), b.data(), b.size());
  return v;
}

template <typename U>
std::vector<U> as_vector(std::span<const U> s) {
  return std::vector<U>(s.begin(), s.end());
}

TEST(Samples, InPlaceAndCopiedGiveTheHostValues) {
  const std::vector<uint16_t> want16 = {0x0102, 0x0304, 0x0506, 0x0708, 0x090a, 0x0b0c};
  const std::vector<uint32_t> want32 = {0x3f800000, 0xfffffffe, 0x01020304,
                                        0x3f000000, 0x00000007, 0xffffffff};
  std::vector<base::BigEndian<uint16_t>> s16 = stored<uint16_t>(kFile16);
  std::vector<uint16_t> c16(6);
  fiff::copy_samples_to_host<uint16_t>(s16, c16);
  EXPECT_EQ(as_vector(fiff::samples_to_host<uint16_t>(s16)), want16);
  EXPECT_EQ(c16, want16);

  std::vector<base::BigEndian<uint32_t>> s32 = stored<uint32_t>(kFile32);
  std::vector<uint32_t> c32(6);
  fiff::copy_samples_to_host<uint32_t>(s32, c32);
  const std::span<const uint32_t> h32 = fiff::samples_to_host<uint32_t>(s32);
  EXPECT_EQ(as_vector(h32), want32);
  EXPECT_EQ(c32, want32);
  float f;
  std::memcpy(&f, &h32[3], 4);
  EXPECT_EQ(f, 0.5f);
}

TEST(Samples, PickedChannelsInPickOrderWithRepeats) {
  const std::vector<int> picks = {2, 0, 2};
  std::vector<uint16_t> out16(6);
  fiff::pick_samples_to_host<uint16_t>(stored<uint16_t>(kFile16), 3, picks, out16);
  EXPECT_EQ(out16, (std::vector<uint16_t>{0x0506, 0x0102, 0x0506, 0x0b0c, 0x0708, 0x0b0c}));

  std::vector<uint32_t> out32(6);
  fiff::pick_samples_to_host<uint32_t>(stored<uint32_t>(kFile32), 3, picks, out32);
  EXPECT_EQ(out32, (std::vector<uint32_t>{0x01020304, 0x3f800000, 0x01020304, 0xffffffff,
                                          0x3f000000, 0xffffffff}));
}

// Long runs go through the vector loops and their tails: every sample of
// an odd count, and nothing behind it.
TEST(Samples, LongRunsEveryValueAndNothingBeyond) {
  auto check = []<typename U>(U) {
    const size_t width = sizeof(U);
    SCOPED_TRACE(width);
    const size_t count = 1027;
    Bytes file((count + 1) * width);
    for (size_t k = 0; k < file.size(); k++) file[k] = static_cast<uint8_t>(k * 7 + 1);
    std::vector<base::BigEndian<U>> words = stored<U>(file);
    std::vector<U> copied_words(count + 1);
    std::memset(copied_words.data(), 0xee, (count + 1) * width);
    fiff::copy_samples_to_host<U>(std::span(words).first(count), copied_words);
    fiff::samples_to_host<U>(std::span(words).first(count));
    Bytes in_place(file.size()), copied(file.size());
    std::memcpy(in_place.data(), words.data(), file.size());
    std::memcpy(copied.data(), copied_words.data(), file.size());
    for (size_t k = 0; k < count; k++)
      for (size_t b = 0; b < width; b++) {
        ASSERT_EQ(in_place[k * width + b], file[k * width + width - 1 - b]) << k;
        ASSERT_EQ(copied[k * width + b], file[k * width + width - 1 - b]) << k;
      }
    for (size_t b = count * width; b < file.size(); b++) {
      EXPECT_EQ(in_place[b], file[b]);
      EXPECT_EQ(copied[b], 0xee);
    }
  };
  check(uint16_t{});
  check(uint32_t{});
}

}  // namespace
