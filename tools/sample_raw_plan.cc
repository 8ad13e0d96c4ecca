#include "tools/sample_raw_plan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

std::string skip_text(const SampleRawSkip &s) {
  return "--skip " + std::to_string(s.after) + ":" + std::to_string(s.count);
}

// Orders the skips in time and counts the slots they replace; -1 when one
// starts inside another or past the end of the recording.
int place_skips(SampleRawPlan *p, std::string *error) {
  std::stable_sort(p->skips.begin(), p->skips.end(),
                   [](const SampleRawSkip &a, const SampleRawSkip &b) { return a.after < b.after; });
  long long at = 0, covered = 0;
  bool last_covered = false;
  for (const SampleRawSkip &s : p->skips) {
    if (s.after < at) {
      *error = skip_text(s) + ": starts inside an earlier skip";
      return -1;
    }
    if (s.after > p->nslots && s.after > at) {
      *error = skip_text(s) + ": the recording has only " + std::to_string(p->nslots) + " buffers";
      return -1;
    }
    long long end = static_cast<long long>(s.after) + s.count;
    covered += std::max(0LL, std::min(end, p->nslots) - s.after);
    if (s.after < p->nslots && end >= p->nslots) last_covered = true;
    at = end;
  }
  p->nwritten = p->nslots - covered;
  if (p->nwritten < 1) {
    *error = "the skips leave no data buffer";
    return -1;
  }
  p->last_written = !last_covered;
  return 0;
}

}  // namespace

int plan_sample_raw(const SampleRawOptions &o, SampleRawPlan *plan, std::string *error) {
  SampleRawPlan p;
  long long nchan = 0;
  for (int n : {o.meg, o.ref_meg, o.eeg, o.eog, o.emg, o.ecg, o.misc, o.stim}) nchan += n;
  if (nchan < 1 || nchan > INT32_MAX) {
    *error = "the file needs at least one channel";
    return -1;
  }
  p.nchan = static_cast<int>(nchan);
  p.bps = (o.type == 3 || o.type == 4) ? 4 : 2;

  double nsamp = o.seconds * o.sfreq;
  if (!(nsamp >= 0.5) || nsamp > INT32_MAX) {
    *error = "--seconds and --sfreq give no samples, or too many";
    return -1;
  }
  p.nsamp = std::llround(nsamp);
  p.nslots = (p.nsamp + o.bufsize - 1) / o.bufsize;
  p.last_len = p.nsamp - (p.nslots - 1) * o.bufsize;
  p.skips = o.skips;
  if (place_skips(&p, error) != 0) return -1;

  // One buffer's bytes must fit the tag's size field.
  long long longest = p.nslots > 1 ? o.bufsize : p.last_len;
  long long per_sample = static_cast<long long>(p.nchan) * p.bps;
  if (longest > INT32_MAX / per_sample) {
    *error = "a data buffer would exceed 2147483647 bytes";
    return -1;
  }
  long long full = static_cast<long long>(o.bufsize) * per_sample;
  // A skip in the final slot's place makes every data buffer a full one.
  long long data = p.last_written ? (p.nwritten - 1) * full + p.last_len * per_sample
                                  : p.nwritten * full;
  long long tags = 64 + p.nchan + p.nwritten + static_cast<long long>(p.skips.size());
  // Header, data and a directory entry per tag, with the records' own bytes.
  p.file_bytes = data + tags * 2 * 16 + static_cast<long long>(p.nchan) * 96 + 1024;
  if (p.file_bytes > INT32_MAX) {
    *error = "the file would exceed 2147483647 bytes, the largest the format can address";
    return -1;
  }
  *plan = std::move(p);
  return 0;
}
