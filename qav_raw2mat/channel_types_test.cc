// Type lists of --pick, and the channels of a description they pick.
#include "qav_raw2mat/channel_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ChannelTypes, ListsAreLowerCaseWordsBetweenCommas) {
  // Empty words are tried alone, at the end, at the start and in the middle. In "meg,foo,bar" the
  // first bad word is reported, and blanks are part of a word.
  struct Case {
    const char *text;
    const char *unknown;  // null: the list is read
  } cases[] = {
      {"meg", nullptr},       {"mag,grad,ref_meg,eeg,stim,eog,emg,ecg,misc", nullptr},
      {"eeg,eeg", nullptr},   {"EEG", "EEG"},
      {"", ""},               {"meg,", ""},
      {",meg", ""},           {"meg,,eeg", ""},
      {"meg,foo,bar", "foo"}, {"meg eeg", "meg eeg"},
      {"ref-meg", "ref-meg"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ChannelTypes types;
    // A marker value, which shows that a list that is read leaves the output alone.
    std::string unknown = "untouched";
    EXPECT_EQ(parse_channel_types(c.text, &types, &unknown), c.unknown == nullptr);
    EXPECT_EQ(unknown, c.unknown ? c.unknown : "untouched");
  }
}

TEST(ChannelTypes, ChannelsOfAnyTypeInFileOrderEachOnce) {
  // kind, unit of each channel
  const int chans[][2] = {{2, 107}, {1, 201}, {1, 112}, {3, 107}, {301, 112}, {202, 107},
                          {302, 107}, {402, 107}, {502, 107}, {1, 0},    {999, 107}};
  // Channel 9 has kind 1 but unit 0, so only meg picks it. Channel 4 shares unit 112 with channel
  // 2, yet its kind keeps it out of mag. Channel 10 has a kind outside the table and is never
  // picked.
  std::vector<fiffChInfoRec> recs(std::size(chans));
  for (size_t k = 0; k < recs.size(); k++) {
    std::memset(&recs[k], 0, sizeof recs[k]);
    recs[k].kind = chans[k][0];
    recs[k].unit = chans[k][1];
  }
  qavRawInfoRec info{};
  info.nchan = static_cast<int>(recs.size());
  // The description only borrows the records, so recs must not be resized from here on.
  info.chInfo = recs.data();
  struct Case {
    const char *text;
    std::vector<int> picked;
  } cases[] = {
      {"meg", {1, 2, 9}},  {"mag", {2}},      {"grad", {1}},   {"ref_meg", {4}},
      {"eeg", {0}},        {"stim", {3}},     {"eog", {5}},    {"emg", {6}},
      {"ecg", {7}},        {"misc", {8}},     {"stim,eeg", {0, 3}},
      {"grad,meg,mag", {1, 2, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ChannelTypes types;
    std::string unknown;
    ASSERT_TRUE(parse_channel_types(c.text, &types, &unknown));
    // Order counts in this comparison: "stim,eeg" has to give 0, 3, although stim, channel 3, is
    // named first.
    EXPECT_EQ(channels_of_types(info, types), c.picked);
  }
}

}  // namespace
