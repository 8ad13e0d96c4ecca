/*
 * Settings of the sample raw file generator and their command line.
 */
#ifndef TOOLS_SAMPLE_RAW_OPTIONS_H
#define TOOLS_SAMPLE_RAW_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

struct SampleRawSkip {
  int after;  // buffers of the recording before the skip; 0: before the first
  int count;  // buffers it takes the place of
};

// A trigger pulse: the trigger channel holds code from sample at (counted
// from the first sample of the recording, skipped buffers included) for
// length samples.
struct SampleRawPulse {
  long long at;
  double code;  // a whole number, or with float samples any finite value
  long long length;
};

struct SampleRawOptions {
  std::string out;
  int meg = 306;
  int eeg = 60;
  int stim = 1;
  int ref_meg = 0;  // MEG reference magnetometers
  int eog = 0;
  int emg = 0;
  int ecg = 0;
  int misc = 0;
  // MEG calibrations that give realistic fields: magnetometers about
  // 0.05 to 5 pT, gradiometers about 1 to 100 pT/m.
  bool realistic_meg = false;
  double seconds = 10.0;
  double sfreq = 1000.0;
  int bufsize = 1000;
  int type = 2;  // FIFFT_SHORT, FIFFT_INT, FIFFT_FLOAT or FIFFT_SAMPLE16
  std::vector<SampleRawSkip> skips;
  // With pulses the trigger channel holds 0 but for them, a later pulse
  // over an earlier one; without, a pulse at the start of every second.
  std::vector<SampleRawPulse> pulses;
  std::string trigger_name = "STI 014";  // the name of the first stimulus channel
  bool stored_dir = true;
  bool trans = true;
  bool lowpass_set = false;
  double lowpass = 0.0;  // sfreq / 3 unless set
  double highpass = 0.1;
  uint64_t seed = 1;
  bool help = false;
};

/* Fills *opts from argv. 0, or -1 with the reason in *error. Only the form
 * of each value is checked here; its fit to the others is the writer's. */
int parse_sample_raw_options(int argc, char **argv, SampleRawOptions *opts, std::string *error);

/* The usage text, one option a line. */
const char *sample_raw_usage();

#endif
