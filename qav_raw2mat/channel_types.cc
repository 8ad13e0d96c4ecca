// Channel types by name, and the channels of a description that have them.
#include "qav_raw2mat/channel_types.h"

#include <cstddef>
#include <iterator>
#include <utility>

#include "fiff/fiff_types.h"

namespace {

// A type is a channel kind, narrowed by the unit where kinds share one.
struct TypeDef {
  const char *word;
  int kind;
  int unit;  // 0: any unit
};

constexpr int kAnyUnit = 0;
// ChannelTypes::words holds positions in this table, so "mag,eeg" is kept as 1, 4. The unit
// separates mag from grad, while meg takes both.
constexpr TypeDef kTypes[] = {
    {"meg", FIFFV_MEG_CH, kAnyUnit},
    {"mag", FIFFV_MEG_CH, FIFF_UNIT_T},
    {"grad", FIFFV_MEG_CH, FIFF_UNIT_T_M},
    {"ref_meg", FIFFV_MEG_COMP_CH, kAnyUnit},
    {"eeg", FIFFV_EEG_CH, kAnyUnit},
    {"stim", FIFFV_STIM_CH, kAnyUnit},
    {"eog", FIFFV_EOG_CH, kAnyUnit},
    {"emg", FIFFV_EMG_CH, kAnyUnit},
    {"ecg", FIFFV_ECG_CH, kAnyUnit},
    {"misc", FIFFV_MISC_CH, kAnyUnit},
};

bool is_of(const fiffChInfoRec &ch, const TypeDef &t) {
  return ch.kind == t.kind && (t.unit == kAnyUnit || ch.unit == t.unit);
}

}  // namespace

// Exactly one output is set: *types on success, *unknown on failure. The result is built in a
// local, so a bad word late in the list leaves *types as it was.
bool parse_channel_types(const std::string &text, ChannelTypes *types, std::string *unknown) {
  ChannelTypes parsed;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string word =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t k = 0;
    while (k < std::size(kTypes) && word != kTypes[k].word) k++;
    if (k == std::size(kTypes)) {
      *unknown = word;
      return false;
    }
    // Repeats are kept: "eeg,eeg" gives 4, 4.
    parsed.words.push_back(static_cast<int>(k));
    if (comma == std::string::npos) break;
    // After a trailing comma start equals the text's length, where substr still yields an empty
    // word, which is then refused.
    start = comma + 1;
  }
  *types = std::move(parsed);
  return true;
}

std::vector<int> channels_of_types(const qavRawInfoRec &info, const ChannelTypes &types) {
  std::vector<int> picked;
  for (int c = 0; c < info.nchan; c++)
    for (int w : types.words)
      if (is_of(info.chInfo[c], kTypes[w])) {
        picked.push_back(c);
        // One match is enough; going on would add the channel again for "meg,mag" or a repeated
        // word.
        break;
      }
  return picked;
}
