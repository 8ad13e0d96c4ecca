// The changes of a trigger channel, fed column by column.
#include "qav_raw2mat/trigger_events.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <span>

#include "base/byte_order.h"
#include "fiff/fiff_types.h"

double trigger_code(float v) {
  if (std::isnan(v)) return 0.0;
  return std::round(static_cast<double>(v));  // halves away from zero
}

void TriggerEvents::add_zeros(int64_t n) {
  if (n <= 0) return;
  add(0.0);
  next_ += n - 1;  // the rest repeat the first
}

namespace {

template <typename T>
T host_value(const base::BigEndian<T> &w) {
  return w.value();
}
template <typename T>
T host_value(const T &w) {
  return w;
}

// The channel's values in the samples' words of Word, each turned into
// its code by code(value).
template <typename Word, typename Code>
bool add_words(const qav::RawSamples &buffer, size_t channel, size_t first, size_t n,
               TriggerEvents &events, Code code) {
  std::span<const Word> words;
  if (!buffer.words(first, n, &words)) return false;
  const size_t nchan = buffer.nchan();
  for (size_t j = 0; j < n; j++) events.add(code(host_value(words[j * nchan + channel])));
  return true;
}

// Samples of T, in the byte order of the buffer's view.
template <typename T, typename Code>
bool add_typed(const qav::RawSamples &buffer, size_t channel, size_t first, size_t n,
               TriggerEvents &events, Code code) {
  if (buffer.file_order())
    return add_words<base::BigEndian<T>>(buffer, channel, first, n, events, code);
  return add_words<T>(buffer, channel, first, n, events, code);
}

}  // namespace

bool TriggerEvents::add_column(const qav::RawSamples &buffer, size_t channel, size_t first,
                               size_t n) {
  if (n == 0) return true;
  auto exact = [](auto v) { return static_cast<double>(v); };
  switch (buffer.type()) {
    case FIFFT_INT:
      return add_typed<int32_t>(buffer, channel, first, n, *this, exact);
    case FIFFT_FLOAT:
      return add_typed<float>(buffer, channel, first, n, *this, trigger_code);
    default:  // 16-bit samples
      return add_typed<int16_t>(buffer, channel, first, n, *this, exact);
  }
}

int find_trigger_channel(const qavRawInfoRec &info, const char *name) {
  // The records come from the checked reader: their names are terminated.
  for (int k = 0; k < info.nchan; k++)
    if (std::strcmp(info.chInfo[k].ch_name, name) == 0) return k;
  for (int k = 0; k < info.nchan; k++)
    if (strcasecmp(info.chInfo[k].ch_name, name) == 0) return k;
  return -1;
}
