// Picking channels out of the raw data buffers: names mapped to channels,
// the pick report, the counting pass, then the output's own way of taking
// the data (raw_outputs.h) around the reading pass (raw_columns.h).
#include "qav_raw2mat/pick_save_raw_data.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "err/errors.h"
#include "qav_raw2mat/raw_columns.h"
#include "qav_raw2mat/raw_layout.h"
#include "qav_raw2mat/raw_mat_output_impl.h"
#include "qav_raw2mat/raw_outputs.h"
#include "qav_raw2mat/raw_request.h"
#include "qav_raw2mat/trigger_events.h"

namespace {

// Entry j of picks: the channel whose name is exactly name j; a name listed
// again takes the next channel of exactly that name while there is one (so
// that a selection reaches each of the channels that share a name), else
// the first. A name with no exact match takes the first channel whose name
// equals it regardless of case. The records come from the checked reader:
// their names are terminated. 0, or -1 naming the first name that matches
// none.
int map_names(const qavRawInfoRec &info, char **names, int npick, std::vector<int> &picks) {
  struct Exact {
    std::vector<int> channels;
    size_t listed = 0;
  };
  std::unordered_map<std::string_view, Exact> exact;
  for (int k = 0; k < info.nchan; k++) exact[info.chInfo[k].ch_name].channels.push_back(k);
  picks.assign(static_cast<size_t>(npick), -1);
  for (int j = 0; j < npick; j++) {
    const char *name = names[j] != nullptr ? names[j] : "";
    if (auto it = exact.find(name); it != exact.end()) {
      Exact &e = it->second;
      picks[j] = e.channels[e.listed < e.channels.size() ? e.listed : 0];
      e.listed++;
      continue;
    }
    for (int k = 0; k < info.nchan; k++)
      if (strcasecmp(name, info.chInfo[k].ch_name) == 0) {
        picks[j] = k;
        break;
      }
  }
  for (int j = 0; j < npick; j++)
    if (picks[j] < 0) {
      err_printf_set_error("Didn't find channel called %s", names[j] != nullptr ? names[j] : "");
      return -1;
    }
  return 0;
}

// The names are those listed, or with listed null the channels' own.
void report_picks(const qavRawInfoRec &info, const std::vector<int> &picks, char **listed) {
  const auto npick = static_cast<int>(picks.size());
  if (npick == info.nchan) {
    std::fprintf(stderr, "Pick raw data from all channels\n");
    return;
  }
  std::fprintf(stderr, "Pick raw data from channels:\n\t");
  for (int j = 0; j < npick; j++) {
    const char *name = listed == nullptr ? info.chInfo[picks[j]].ch_name : listed[j];
    std::fprintf(stderr, "<%s> ", name != nullptr ? name : "");
    if ((j + 1) % 8 == 0) std::fprintf(stderr, "\n\t");
  }
  std::fprintf(stderr, "\n");
}

// The factor of each output row, for calibrated output.
std::vector<float> row_factors(const qavRawInfoRec &info, const std::vector<int> &picks) {
  std::vector<float> factors;
  factors.reserve(picks.size());
  for (int p : picks) factors.push_back(channel_factor(info.chInfo[p]));
  return factors;
}

// The data: the output is made ready, the buffers are read into it, and it
// is written. 0, or -1 with the message.
int pick_data(fiffFile in, const OutputPlan &plan) {
  // Samples as stored go into one matrix, whose class the buffers read must
  // share; calibrated values are floats whatever each buffer holds.
  int stored = plan.lay.last_type;
  if (!plan.calibrated && read_type(*plan.info, plan.lay, plan.range, &stored) == -1) return -1;
  if (raw_matrix_class(plan.lay.last_type) == mxUNKNOWN_CLASS) {
    err_printf_set_error("Cannot handle raw data of type : %d", plan.lay.last_type);
    return -1;
  }
  const mxClassID cls = plan.calibrated ? mxSINGLE_CLASS : raw_matrix_class(stored);
  std::unique_ptr<DataOutput> out = open_data_output(plan, cls);
  if (!out) return -1;
  // An empty matrix has no elements to read into: no buffer is read.
  if (!plan.picks.empty() && plan.range.count > 0) {
    const auto width = static_cast<size_t>(qav_raw_sample_bytes(stored));
    const std::vector<float> factors =
        plan.calibrated ? row_factors(*plan.info, plan.picks) : std::vector<float>();
    const ColumnPlan columns{*plan.info, plan.picks, plan.lay, plan.range, width,
                             plan.calibrated ? factors.data() : nullptr, plan.trigger,
                             plan.events};
    if (read_columns(in, columns, out->columns()) == -1) return -1;
  }
  return out->finish();
}

// The description alone, with the events of the whole recording: every
// buffer is read for them, and its columns kept nowhere. 0, or -1 with the
// message.
int describe_with_events(fiffFile in, const OutputPlan &plan) {
  if (plan.range.count > 0) {
    NoColumns nowhere;
    // No column is made, so no width matters but one that is not 0.
    const ColumnPlan columns{*plan.info,  plan.picks,   plan.lay, plan.range, sizeof(float),
                             nullptr,     plan.trigger, plan.events};
    if (read_columns(in, columns, nowhere) == -1) return -1;
  }
  return write_description_only(plan);
}

int pick_save(fiffFile in, qavRawInfo info, char **pick_chs, int npick, const char *savename,
              const char *vartag, int output_data, const RawRequest &req) {
  if (npick < 0) npick = 0;
  std::vector<int> picks;
  if (req.channels != nullptr) {
    picks = *req.channels;
    if (check_picks(*info, picks) == -1) return -1;
  } else if (map_names(*info, pick_chs, npick, picks) == -1) {
    return -1;
  }
  int trigger = -1;
  if (req.events_channel != nullptr) {
    trigger = find_trigger_channel(*info, req.events_channel);
    if (trigger < 0) {
      err_printf_set_error("No trigger channel called %s in this file.", req.events_channel);
      return -1;
    }
  }
  report_picks(*info, picks, req.channels != nullptr ? nullptr : pick_chs);
  // A loaded description never has these; a buffer's samples could not be
  // counted without them.
  if (info->nchan <= 0) {
    err_set_error("No channels in this file.");
    return -1;
  }
  if (info->buf_size <= 0) {
    err_set_error("No raw data buffers available.");
    return -1;
  }
  RawLayout lay;
  if (count_raw_layout(in, *info, !output_data, lay) == -1) return -1;
  SampleRange range{0, lay.nsamp, false};
  const bool data = output_data != 0;
  if (data && req.window && window_range(*req.window, lay.nsamp, info->sfreq, &range) == -1)
    return -1;
  const bool calibrated = data && req.calibrated;
  std::optional<TriggerEvents> events;
  if (trigger >= 0) events.emplace(range.first);
  const OutputPlan plan{info,       picks,        lay,     range,
                        savename,   vartag,       req.max_matrix_bytes,
                        calibrated, req.mat_mode, trigger, events ? &*events : nullptr};
  if (data) return pick_data(in, plan);
  return events ? describe_with_events(in, plan) : write_description_only(plan);
}

}  // namespace

int pick_save_raw_request(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                          const char *savename, const char *vartag, int output_data,
                          const RawRequest &req) {
  // Every output file is discarded on the way out of a failure, this one
  // included.
  try {
    return pick_save(in, info, pick_chs, npick, savename, vartag, output_data, req);
  } catch (const std::bad_alloc &) {
    err_set_error("Cannot allocate memory for picking the raw data");
    return -1;
  }
}

int pick_save_raw_data_limited(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                               const char *savename, const char *vartag, int output_data,
                               uint64_t max_matrix_bytes) {
  RawRequest req;
  req.max_matrix_bytes = max_matrix_bytes;
  return pick_save_raw_request(in, info, pick_chs, npick, savename, vartag, output_data, req);
}

int pick_save_raw_data(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                       const char *savename, const char *vartag, int output_data) {
  return pick_save_raw_data_limited(in, info, pick_chs, npick, savename, vartag, output_data, 0);
}
