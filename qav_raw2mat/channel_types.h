/*
 * Private to the converter (C++): picking channels by type instead of by
 * name. A list of types is comma-separated lower-case words: meg (kind 1),
 * mag (kind 1 in T), grad (kind 1 in T/m), ref_meg (301), eeg (2), stim (3),
 * eog (202), emg (302), ecg (402), misc (502).
 */
#ifndef QAV_RAW2MAT_CHANNEL_TYPES_H
#define QAV_RAW2MAT_CHANNEL_TYPES_H

#include <string>
#include <vector>

#include "qav/qav_raw_routines.h"

// The words of a type list, one set per word.
struct ChannelTypes {
  std::vector<int> words;  // indices into the table of types
};

/* Reads the list text. true, or false with the first unknown word in
 * *unknown (an empty word is unknown too). */
bool parse_channel_types(const std::string &text, ChannelTypes *types, std::string *unknown);

/* The channels of info of any of the types, in the file's channel order,
 * each once. */
std::vector<int> channels_of_types(const qavRawInfoRec &info, const ChannelTypes &types);

#endif
