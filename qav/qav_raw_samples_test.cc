// The sample decoder: stored samples of every type into calibrated floats,
// against bytes written out by hand, in the file's byte order and in the
// host's alike.
#include "qav/qav_raw_samples.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_types.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two samples of three channels, big-endian: 16-bit 0x0102 0x0304 0x0506 |
// 0x0708 0x090a 0x0b0c.
const Bytes kFile16 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};

// A buffer's data in one byte order: as the file has them, or each word of
// width bytes turned around, as the tag readers leave them.
struct Buffer {
  Bytes bytes;
  fiffTagRec tag;

  Buffer(const Bytes &file, int type, bool host_order)
      : bytes(file), tag{FIFF_DATA_BUFFER, type, static_cast<int>(file.size()), 0, nullptr} {
    const size_t width = type == FIFFT_INT || type == FIFFT_FLOAT ? 4 : 2;
    if (host_order)
      for (size_t k = 0; k + width <= bytes.size(); k += width)
        for (size_t b = 0; b < width / 2; b++) std::swap(bytes[k + b], bytes[k + width - 1 - b]);
    tag.data = bytes.data();
  }
  fiff::TagView view(bool host_order) const {
    return host_order ? fiff::TagView::host(&tag, 64) : fiff::TagView::file_order(&tag, 64);
  }
};

class Decoder : public testing::TestWithParam<bool> {
 protected:
  bool host_order() const { return GetParam(); }
};

// The stored sample in single precision times the channel's factor.
TEST_P(Decoder, CalibratedValuesOfEveryType) {
  struct Case {
    const char *what;
    Bytes file;
    int type;
    size_t nchan;
    std::vector<int> picks;  // empty: all channels in order
    std::vector<float> factors;
    std::vector<float> want;
  } cases[] = {
      {"16-bit, all", kFile16, FIFFT_SHORT, 3, {}, {0.5f, 2.0f, -1.0f},
       {129.0f, 1544.0f, -1286.0f, 900.0f, 4628.0f, -2828.0f}},
      {"16-bit sample type, picked with a repeat", kFile16, FIFFT_SAMPLE16, 3, {2, 0, 2},
       {0.25f, 3.0f, 1.0f}, {321.5f, 774.0f, 1286.0f, 707.0f, 5400.0f, 2828.0f}},
      {"-2 counts at 3e-13", {0xff, 0xfe}, FIFFT_SHORT, 1, {}, {3e-13f}, {-2.0f * 3e-13f}},
      // 2^24 + 1 is 2^24 in single precision before it is multiplied.
      {"32-bit", {0x01, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0xfe}, FIFFT_INT, 2, {},
       {3.0f, 1.5f}, {50331648.0f, -3.0f}},
      {"32-bit picked", {0x01, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0xfe}, FIFFT_INT, 2, {1},
       {1.5f}, {-3.0f}},
      {"float", {0x3f, 0x80, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00}, FIFFT_FLOAT, 2, {},
       {1e-13f, 0.5f}, {1e-13f, -1.0f}},
      {"float picked", {0x3f, 0x80, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00}, FIFFT_FLOAT, 2,
       {1, 0}, {0.5f, 2.0f}, {-1.0f, 2.0f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Buffer buf(c.file, c.type, host_order());
    const qav::RawSamples samples(buf.view(host_order()), c.type, c.nchan);
    const size_t npick = c.picks.empty() ? c.nchan : c.picks.size();
    const size_t nsamp = c.want.size() / npick;
    ASSERT_EQ(samples.count(), nsamp);
    std::vector<float> out(c.want.size() + 1, 7.0f);
    ASSERT_TRUE(qav::calibrate_samples(samples, 0, nsamp, {c.picks, c.factors}, out));
    EXPECT_EQ(std::vector<float>(out.begin(), out.end() - 1), c.want);
    EXPECT_EQ(out.back(), 7.0f);  // nothing beyond the samples
  }
}

// Many channels go through the vector loops and their tails; each value as
// one multiplication in single precision.
TEST_P(Decoder, CalibratedLongRunsMatchOneMultiplicationEach) {
  const size_t nchan = 37, nsamp = 5;
  Bytes file(nchan * nsamp * 2);
  for (size_t k = 0; k < file.size(); k++) file[k] = static_cast<uint8_t>(k * 29 + 3);
  std::vector<float> factors(nchan);
  for (size_t k = 0; k < nchan; k++) factors[k] = 1.0e-13f * static_cast<float>(k + 1) / 3.0f;
  const Buffer buf(file, FIFFT_SHORT, host_order());
  const qav::RawSamples samples(buf.view(host_order()), FIFFT_SHORT, nchan);
  std::vector<float> out(nchan * nsamp);
  ASSERT_TRUE(qav::calibrate_samples(samples, 0, nsamp, {{}, factors}, out));
  for (size_t k = 0; k < out.size(); k++) {
    const auto v = static_cast<int16_t>(file[2 * k] << 8 | file[2 * k + 1]);
    ASSERT_EQ(out[k], static_cast<float>(v) * factors[k % nchan]) << k;
  }
}

// Samples are counted whole; a run starts at its sample and may not pass
// the last one.
TEST_P(Decoder, RunsOfSamplesStayInsideTheData) {
  Bytes file = kFile16;
  file.push_back(0x7f);  // a byte short of another sample
  const Buffer buf(file, FIFFT_SHORT, host_order());
  const qav::RawSamples samples(buf.view(host_order()), FIFFT_SHORT, 3);
  EXPECT_EQ(samples.count(), 2u);
  const std::vector<float> ones(3, 1.0f);
  std::vector<float> out(6);
  ASSERT_TRUE(qav::calibrate_samples(samples, 1, 1, {{}, ones}, out));
  EXPECT_EQ(out[0], 1800.0f);  // 0x0708
  err_clear_error();
  EXPECT_FALSE(qav::calibrate_samples(samples, 1, 2, {{}, ones}, out));
  EXPECT_EQ(std::string(err_get_error()), "Tag of kind 300 at position 64 is too short (13 bytes)");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Decoder, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) {
                           return p.param ? "HostOrder" : "FileOrder";
                         });

TEST(PickOutside, FirstPickThatIsNoChannel) {
  const std::vector<int> good = {0, 2, 2, 1};
  EXPECT_EQ(qav::pick_outside(good, 3), std::nullopt);
  EXPECT_EQ(qav::pick_outside(std::vector<int>{1, 3, -1}, 3), 3);
  EXPECT_EQ(qav::pick_outside(std::vector<int>{1, -1, 3}, 3), -1);
  EXPECT_EQ(qav::pick_outside({}, 0), std::nullopt);
}

}  // namespace
