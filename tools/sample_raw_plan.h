/*
 * The shape of a sample raw file worked out from its settings before a byte
 * is written: channel count, samples, the buffers of the recording in time
 * ("slots"), which of them skips replace, and the checks that keep every size
 * within the format.
 *
 * A skip B:N stands after the first B slots of the recording and takes the
 * place of the N slots that follow; slots past the end extend the recording.
 */
#ifndef TOOLS_SAMPLE_RAW_PLAN_H
#define TOOLS_SAMPLE_RAW_PLAN_H

#include <string>
#include <vector>

#include "tools/sample_raw_options.h"

struct SampleRawPlan {
  int nchan = 0;
  int bps = 0;              // bytes per sample
  long long nsamp = 0;      // samples of the recording without the skips
  long long nslots = 0;     // buffers of bufsize samples covering nsamp
  long long last_len = 0;   // samples in the final slot
  bool last_written = true; // false when a skip takes the final slot's place
  long long nwritten = 0;   // slots written as data buffers
  std::vector<SampleRawSkip> skips;  // in time order
  long long file_bytes = 0; // an upper bound of the file's size
};

/* 0, or -1 with the reason in *error. */
int plan_sample_raw(const SampleRawOptions &opts, SampleRawPlan *plan, std::string *error);

#endif
