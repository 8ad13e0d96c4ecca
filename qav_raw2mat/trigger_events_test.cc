// The events of a trigger channel: values fed in the recording's order,
// codes of float samples, columns of stored buffers, and the channel found
// by name.
#include "qav_raw2mat/trigger_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_kinds.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_types.h"

namespace {

using Events = std::vector<std::vector<double>>;

// Feeds TriggerEvents single values, skips and columns of stored buffers, and compares the
// resulting events as rows of sample, before and after. Plain vectors of doubles let the test
// library compare and print them. For the column tests, Buffer lays out big-endian samples from a
// value function and hands them out as the RawSamples view that add_column reads. Rounding of
// float codes and the search for a channel by name are checked apart from this.
Events rows(const TriggerEvents &t) {
  Events out;
  for (const TriggerEvent &e : t.events())
    out.push_back({static_cast<double>(e.sample), e.before, e.after});
  return out;
}

// A type of its own, so that the variant below can tell a skipped stretch of n samples from a fed
// value.
struct Zeros {
  int64_t n;
};

TEST(TriggerEvents, ChangesAfterTheFirstSampleFedAreEvents) {
  using Item = std::variant<double, Zeros>;
  struct Case {
    const char *what;
    int64_t first;
    std::vector<Item> fed;
    // Rows of sample, before, after. In the case of a skip's edges, 4 is sample 0, the zeros are
    // samples 1 to 3 and the second 4 is sample 4, so the changes fall at 1 and 4.
    Events want;
  } cases[] = {
      {"a value at the first sample is no event", 0, {5.0, 5.0, 0.0}, {{2, 5, 0}}},
      {"a pulse of one sample", 0, {0.0, 3.0, 0.0}, {{1, 0, 3}, {2, 3, 0}}},
      {"adjacent pulses", 0, {0.0, 1.0, 2.0, 2.0, 0.0}, {{1, 0, 1}, {2, 1, 2}, {4, 2, 0}}},
      {"counted from the first sample converted", 100, {7.0, 7.0, 8.0}, {{102, 7, 8}}},
      {"a skip's edges", 0, {4.0, Zeros{3}, 4.0}, {{1, 4, 0}, {4, 0, 4}}},
      {"a skip within zeros", 0, {0.0, Zeros{3}, 0.0, 1.0}, {{5, 0, 1}}},
      {"a skip first", 10, {Zeros{2}, 6.0}, {{12, 0, 6}}},
      {"an empty skip", 0, {1.0, Zeros{0}, 2.0}, {{1, 1, 2}}},
      {"negative and large codes", 0, {-1.0, 65535.0, -2147483648.0},
       {{1, -1, 65535}, {2, 65535, -2147483648.0}}},
      {"nothing fed", 0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TriggerEvents t(c.first);
    for (const Item &item : c.fed) {
      // Zeros{0} must feed nothing at all: a single 0 slipped in would turn the one change from 1
      // to 2 into two events.
      if (const double *v = std::get_if<double>(&item))
        t.add(*v);
      else
        t.add_zeros(std::get<Zeros>(item).n);
    }
    EXPECT_EQ(rows(t), c.want);
  }
}

TEST(TriggerEvents, FloatSamplesCountAsTheirNearestInteger) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float v;
    // The literal 16777217.0f has no exact float and is already 16777216 before trigger_code sees
    // it.
    double code;
  } cases[] = {
      {2.5f, 3},   {-2.5f, -3},  {2.4999f, 2}, {0.5f, 1},     {-0.5f, -1},       {3.0f, 3},
      {1e10f, 1e10}, {inf, HUGE_VAL}, {-inf, -HUGE_VAL}, {16777217.0f, 16777216},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(trigger_code(c.v), c.code);
  }
  EXPECT_EQ(trigger_code(std::numeric_limits<float>::quiet_NaN()), 0.0);
}

// A buffer of nchan channels in file order: sample j of channel k is
// value(j, k), stored big-endian as the type says.
struct Buffer {
  std::vector<unsigned char> bytes;
  // Its data pointer leads into bytes, so a copied Buffer would still point at the storage of the
  // one it was copied from.
  fiffTagRec tag{};

  Buffer(int type, size_t nchan, size_t nsamp, double (*value)(size_t, size_t)) {
    const size_t width = type == FIFFT_INT || type == FIFFT_FLOAT ? 4 : 2;
    bytes.resize(nchan * nsamp * width);
    for (size_t j = 0; j < nsamp; j++)
      for (size_t k = 0; k < nchan; k++) {
        // Samples are interleaved by channel: with 3 channels of 2 bytes, sample 2 of channel 1
        // starts at byte (2 * 3 + 1) * 2 = 14.
        unsigned char *p = bytes.data() + (j * nchan + k) * width;
        const double v = value(j, k);
        if (type == FIFFT_FLOAT) {
          const auto w = base::to_big_endian(static_cast<float>(v));
          std::memcpy(p, &w, 4);
        } else if (type == FIFFT_INT) {
          // The cast drops the fraction, so 1.5, 2.5 and -0.5 are stored as 1, 2 and 0, here and
          // in the 16-bit case.
          const auto w = base::to_big_endian(static_cast<int32_t>(v));
          std::memcpy(p, &w, 4);
        } else {
          const auto w = base::to_big_endian(static_cast<int16_t>(v));
          std::memcpy(p, &w, 2);
        }
      }
    // Filled in last, since the resize above may move the storage that the tag points to.
    tag = {FIFF_DATA_BUFFER, type, static_cast<fiff_int_t>(bytes.size()), 0, bytes.data()};
  }
  qav::RawSamples samples(size_t nchan) const {
    return {fiff::TagView::file_order(&tag, 64), tag.type, nchan};
  }
};

// Channel 1 of 3 holds the codes; the others change at every sample.
double codes(size_t j, size_t k) {
  // Channels 0 and 2 give 7j and 7j + 2, so reading the wrong column would show up as a change at
  // every sample.
  if (k != 1) return static_cast<double>(j * 7 + k);
  const double code[] = {-2, -2, 300, 300, 0, 1.5, 2.5, -0.5};
  return code[j % 8];
}

TEST(TriggerEvents, ColumnsOfStoredBuffersInEveryType) {
  for (int type : {FIFFT_SHORT, FIFFT_SAMPLE16, FIFFT_INT, FIFFT_FLOAT}) {
    SCOPED_TRACE(type);
    const Buffer buf(type, 3, 8, codes);
    const qav::RawSamples samples = buf.samples(3);
    // Samples 1 .. 7 of the buffer from sample 41 of the recording, then
    // the first two of the same buffer again, as a next buffer.
    TriggerEvents t(41);
    // Buffer samples 1 to 7 become recording samples 41 to 47. The first one, -2, has nothing
    // before it, so the first event is 300 at sample 42.
    ASSERT_TRUE(t.add_column(samples, 1, 1, 7));
    ASSERT_TRUE(t.add_column(samples, 1, 0, 2));
    const bool fl = type == FIFFT_FLOAT;
    // Integers hold the codes' whole parts as the buffer's writer put them.
    const double c5 = fl ? 2 : 1, c6 = fl ? 3 : 2, c7 = fl ? -1 : 0;
    Events want = {{42, -2, 300}, {44, 300, 0}, {45, 0, c5}, {46, c5, c6}, {47, c6, c7}};
    // The last value carries over between calls: the second column starts at sample 48 with -2,
    // and its repeat at 49 adds no event.
    if (c7 != -2) want.push_back({48, c7, -2});
    EXPECT_EQ(rows(t), want);
  }
}

TEST(TriggerEvents, SamplesBeyondTheBufferAreRefused) {
  const Buffer buf(FIFFT_SHORT, 3, 4, codes);
  TriggerEvents t(0);
  err_clear_error();
  // Asks for samples 2 to 4 of a buffer that ends at sample 3.
  EXPECT_FALSE(t.add_column(buf.samples(3), 1, 2, 3));
  EXPECT_NE(std::string(err_get_error()).find("too short"), std::string::npos)
      << err_get_error();
  // An empty request succeeds before the buffer's words are looked at, even from just past the
  // last sample.
  EXPECT_TRUE(t.add_column(buf.samples(3), 1, 4, 0));
}

TEST(TriggerEvents, ChannelByExactNameFirstThenInAnyCase) {
  fiffChInfoRec chs[4]{};
  const char *names[] = {"sti 014", "MEG 0001", "STI 014", "Trig"};
  for (int k = 0; k < 4; k++) std::strcpy(chs[k].ch_name, names[k]);
  qavRawInfoRec info{};
  info.nchan = 4;
  info.chInfo = chs;
  // The exact pass covers all channels before case is ignored, so "sti 014" at index 0 does not
  // win here. "Sti 014" has no exact match and takes the first one in any case, index 0.
  EXPECT_EQ(find_trigger_channel(info, "STI 014"), 2);
  EXPECT_EQ(find_trigger_channel(info, "sti 014"), 0);
  EXPECT_EQ(find_trigger_channel(info, "Sti 014"), 0);
  EXPECT_EQ(find_trigger_channel(info, "TRIG"), 3);
  EXPECT_EQ(find_trigger_channel(info, "Trig "), -1);
  EXPECT_EQ(find_trigger_channel(info, ""), -1);
}

}  // namespace
