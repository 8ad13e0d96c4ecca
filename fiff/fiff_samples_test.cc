// Samples of raw data buffers from file order to host order: in place,
// copied and picked, against bytes written out by hand.
#include "fiff/fiff_samples.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Two samples of three channels, big-endian: 16-bit 0x0102 0x0304 0x0506 |
// 0x0708 0x090a 0x0b0c, and 32-bit 1.0f, -2, 0x01020304 | 0.5f, 7, -1.
const Bytes kFile16 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};
const Bytes kFile32 = {0x3f, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff, 0xfe, 0x01, 0x02, 0x03, 0x04,
                       0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xff, 0xff, 0xff, 0xff};

template <typename T>
std::vector<T> values(const Bytes &b) {
  std::vector<T> v(b.size() / sizeof(T));
  std::memcpy(v.data(), b.data(), b.size());
  return v;
}

TEST(Samples, InPlaceAndCopiedGiveTheHostValues) {
  const std::vector<uint16_t> want16 = {0x0102, 0x0304, 0x0506, 0x0708, 0x090a, 0x0b0c};
  const std::vector<uint32_t> want32 = {0x3f800000, 0xfffffffe, 0x01020304,
                                        0x3f000000, 0x00000007, 0xffffffff};
  std::vector<uint16_t> s16 = values<uint16_t>(kFile16), c16(6);
  fiff::copy_samples_to_host(s16.data(), c16.data(), 6, 2);
  fiff::samples_to_host(s16.data(), 6, 2);
  EXPECT_EQ(s16, want16);
  EXPECT_EQ(c16, want16);

  std::vector<uint32_t> s32 = values<uint32_t>(kFile32), c32(6);
  fiff::copy_samples_to_host(s32.data(), c32.data(), 6, 4);
  fiff::samples_to_host(s32.data(), 6, 4);
  EXPECT_EQ(s32, want32);
  EXPECT_EQ(c32, want32);
  float f;
  std::memcpy(&f, &s32[3], 4);
  EXPECT_EQ(f, 0.5f);
}

TEST(Samples, PickedChannelsInPickOrderWithRepeats) {
  const int picks[3] = {2, 0, 2};
  std::vector<uint16_t> in16 = values<uint16_t>(kFile16), out16(6);
  fiff::pick_samples_to_host(in16.data(), 3, picks, 3, 2, 2, out16.data());
  EXPECT_EQ(out16, (std::vector<uint16_t>{0x0506, 0x0102, 0x0506, 0x0b0c, 0x0708, 0x0b0c}));

  std::vector<uint32_t> in32 = values<uint32_t>(kFile32), out32(6);
  fiff::pick_samples_to_host(in32.data(), 3, picks, 3, 2, 4, out32.data());
  EXPECT_EQ(out32, (std::vector<uint32_t>{0x01020304, 0x3f800000, 0x01020304, 0xffffffff,
                                          0x3f000000, 0xffffffff}));
}

// Long runs go through the vector loops and their tails: every sample of
// an odd count, and nothing behind it.
TEST(Samples, LongRunsEveryValueAndNothingBeyond) {
  for (size_t width : {size_t{2}, size_t{4}}) {
    SCOPED_TRACE(width);
    const size_t count = 1027;
    Bytes file((count + 1) * width);
    for (size_t k = 0; k < file.size(); k++) file[k] = static_cast<uint8_t>(k * 7 + 1);
    Bytes in_place = file, copied(file.size(), 0xee);
    fiff::samples_to_host(in_place.data(), count, width);
    fiff::copy_samples_to_host(file.data(), copied.data(), count, width);
    for (size_t k = 0; k < count; k++)
      for (size_t b = 0; b < width; b++) {
        ASSERT_EQ(in_place[k * width + b], file[k * width + width - 1 - b]) << k;
        ASSERT_EQ(copied[k * width + b], file[k * width + width - 1 - b]) << k;
      }
    for (size_t b = count * width; b < file.size(); b++) {
      EXPECT_EQ(in_place[b], file[b]);
      EXPECT_EQ(copied[b], 0xee);
    }
  }
}

}  // namespace
