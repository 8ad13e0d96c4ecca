/*
 * Turns the command line into a SampleRawOptions. The parse loop sends each option that needs a
 * value through a name table and then to one dispatcher, which hands the text to small converters
 * that demand a complete, in-range value. Settings gather in a local object that replaces the
 * caller's only when the whole line has been accepted. Defaults that depend on another option are
 * worked out after the loop, so options may come in any order.
 */
#include "tools/sample_raw_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a decimal integer that must fill the whole string and lie in lo..hi; *v is written only on
// success. The empty string is refused up front because strtoll would read it as 0 with end at the
// terminator, which looks like a full parse.
bool to_long(const char *s, long long lo, long long hi, long long *v) {
  if (*s == '\0') return false;
  char *end;
  // strtoll reports overflow through errno but never clears it, so a leftover value from an
  // earlier call would look like a failure here.
  errno = 0;
  long long x = std::strtoll(s, &end, 10);
  if (errno != 0 || *end != '\0' || x < lo || x > hi) return false;
  *v = x;
  return true;
}

// The bounds are ints, so a value that to_long accepts fits the narrowing cast unchanged.
bool to_int(const char *s, int lo, int hi, int *v) {
  long long x;
  if (!to_long(s, lo, hi, &x)) return false;
  *v = static_cast<int>(x);
  return true;
}

bool to_double(const char *s, double *v) {
  if (*s == '\0') return false;
  char *end;
  errno = 0;
  double x = std::strtod(s, &end);
  // strtod accepts "inf" and "nan" without setting errno, so they need the separate isfinite test.
  if (errno != 0 || *end != '\0' || !std::isfinite(x)) return false;
  *v = x;
  return true;
}

// strtoull would accept "-1" and wrap it to the largest value, hence the test for a minus sign.
// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" give the same seed.
bool to_seed(const char *s, uint64_t *v) {
  if (*s == '\0' || *s == '-') return false;
  char *end;
  errno = 0;
  unsigned long long x = std::strtoull(s, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *v = x;
  return true;
}

// "3:2" gives after 3 and count 2. A further colon, as in "3:2:1", fails because to_int finds text
// left over after the 2.
bool to_skip(const char *s, SampleRawSkip *skip) {
  const char *colon = std::strchr(s, ':');
  if (colon == nullptr) return false;
  std::string after(s, colon);
  return to_int(after.c_str(), 0, INT_MAX, &skip->after) &&
         to_int(colon + 1, 0, INT_MAX, &skip->count);
}

// AT:CODE or AT:CODE:LENGTH (length 1 when not given).
bool to_pulse(const char *s, SampleRawPulse *pulse) {
  const char *colon = std::strchr(s, ':');
  if (colon == nullptr) return false;
  const char *colon2 = std::strchr(colon + 1, ':');
  const std::string at(s, colon);
  const std::string code = colon2 != nullptr ? std::string(colon + 1, colon2) : colon + 1;
  // Set before parsing, since to_long is not called for the length when there is no second colon.
  // "500:3" gives one sample, "500:3:20" twenty; "500:3:" fails on its empty length.
  pulse->length = 1;
  // Codes stay where a float holds every integer, so that each sample type
  // can hold them.
  return to_long(at.c_str(), 0, INT_MAX, &pulse->at) && to_double(code.c_str(), &pulse->code) &&
         std::fabs(pulse->code) <= 16777216.0 &&
         (colon2 == nullptr || to_long(colon2 + 1, 1, INT_MAX, &pulse->length));
}

// Stores val in the field that opt names and returns false if it is malformed or out of range. A
// field may already have been overwritten by then, so the caller must discard *o after a failure.
bool take_value(const std::string &opt, const char *val, SampleRawOptions *o) {
  if (opt == "--out") {
    o->out = val;
    return !o->out.empty();
  }
  if (opt == "--meg") return to_int(val, 0, INT_MAX, &o->meg);
  if (opt == "--eeg") return to_int(val, 0, INT_MAX, &o->eeg);
  if (opt == "--stim") return to_int(val, 0, INT_MAX, &o->stim);
  if (opt == "--ref-meg") return to_int(val, 0, INT_MAX, &o->ref_meg);
  if (opt == "--eog") return to_int(val, 0, INT_MAX, &o->eog);
  if (opt == "--emg") return to_int(val, 0, INT_MAX, &o->emg);
  if (opt == "--ecg") return to_int(val, 0, INT_MAX, &o->ecg);
  if (opt == "--misc") return to_int(val, 0, INT_MAX, &o->misc);
  if (opt == "--seconds") return to_double(val, &o->seconds) && o->seconds > 0;
  if (opt == "--sfreq") return to_double(val, &o->sfreq) && o->sfreq > 0;
  if (opt == "--bufsize") return to_int(val, 1, INT_MAX, &o->bufsize);
  if (opt == "--type")
    return to_int(val, 0, 16, &o->type) &&
           (o->type == 2 || o->type == 3 || o->type == 4 || o->type == 16);
  if (opt == "--skip") {
    SampleRawSkip s;
    if (!to_skip(val, &s)) return false;
    o->skips.push_back(s);
    return true;
  }
  if (opt == "--pulse") {
    SampleRawPulse p;
    if (!to_pulse(val, &p)) return false;
    // Command-line order is kept because it decides overlaps: SampleRawSignal::stim_value searches
    // from the back, so the later pulse wins.
    o->pulses.push_back(p);
    return true;
  }
  if (opt == "--trigger-name") {
    // A channel name holds at most 15 characters and its terminator.
    o->trigger_name = val;
    return !o->trigger_name.empty() && o->trigger_name.size() <= 15;
  }
  if (opt == "--directory") {
    if (std::strcmp(val, "stored") == 0) {
      o->stored_dir = true;
      return true;
    }
    if (std::strcmp(val, "none") == 0) {
      o->stored_dir = false;
      return true;
    }
    return false;
  }
  if (opt == "--lowpass") {
    // Records that a value was given, so that an explicit 0 is not mistaken for the unset default.
    o->lowpass_set = true;
    return to_double(val, &o->lowpass) && o->lowpass >= 0;
  }
  if (opt == "--highpass") return to_double(val, &o->highpass) && o->highpass >= 0;
  if (opt == "--seed") return to_seed(val, &o->seed);
  return false;
}

// Must name the same options as take_value. One absent here is reported as unknown even if
// take_value handles it; one absent there is reported as having a bad value.
const char *const kValued[] = {"--out",     "--meg",     "--eeg",     "--stim",    "--ref-meg",
                               "--eog",     "--emg",     "--ecg",     "--misc",    "--seconds",
                               "--sfreq",   "--bufsize", "--type",    "--skip",    "--directory",
                               "--lowpass", "--highpass", "--seed",    "--pulse",
                               "--trigger-name"};

bool is_valued(const std::string &opt) {
  for (const char *v : kValued)
    if (opt == v) return true;
  return false;
}

}  // namespace

// The defaults in parentheses are plain text, so they have to be changed together with the
// initializers in SampleRawOptions.
const char *sample_raw_usage() {
  return "usage: qav_make_sample_raw --out FILE [options]\n"
         "  --meg N            MEG channels (306)\n"
         "  --eeg N            EEG channels (60)\n"
         "  --stim N           stimulus channels (1), the first the trigger channel\n"
         "  --trigger-name S   name of the trigger channel, 1 to 15 characters (STI 014)\n"
         "  --pulse AT:CODE[:LEN]  the trigger channel holds CODE from sample AT (from\n"
         "                     the first sample, skipped buffers counted) for LEN\n"
         "                     samples (1); repeatable, a later pulse over an earlier\n"
         "                     one, 0 elsewhere. Without it, a pulse of codes 1 to 4\n"
         "                     at the start of every second. CODE, at most 2^24 in\n"
         "                     size, is rounded to an integer unless the samples\n"
         "                     are floats (--type 4)\n"
         "  --ref-meg N        MEG reference magnetometers (0)\n"
         "  --eog N            EOG channels (0)\n"
         "  --emg N            EMG channels (0)\n"
         "  --ecg N            ECG channels (0)\n"
         "  --misc N           miscellaneous channels (0)\n"
         "  --realistic-meg    MEG calibrations for realistic fields: magnetometers\n"
         "                     0.05-5 pT, gradiometers 1-100 pT/m\n"
         "  --seconds S        length of the recording (10)\n"
         "  --sfreq F          sampling frequency in Hz (1000)\n"
         "  --bufsize N        samples per data buffer (1000)\n"
         "  --type 2|3|4|16    sample type: short, int, float, 16-bit sample (2)\n"
         "  --skip B:N         N buffers skipped after the first B (repeatable)\n"
         "  --directory stored|none  a stored directory, or none (stored)\n"
         "  --no-trans         no device-to-head transformation\n"
         "  --lowpass F        lowpass corner in Hz (sfreq / 3)\n"
         "  --highpass F       highpass corner in Hz (0.1)\n"
         "  --seed N           seed of the sample values (1)\n";
}

int parse_sample_raw_options(int argc, char **argv, SampleRawOptions *opts, std::string *error) {
  SampleRawOptions o;
  for (int k = 1; k < argc; k++) {
    std::string opt = argv[k];
    if (opt == "--help") {
      // Parsing goes on after --help, so a bad option later in the line still makes the call fail.
      o.help = true;
      continue;
    }
    if (opt == "--no-trans") {
      o.trans = false;
      continue;
    }
    if (opt == "--realistic-meg") {
      o.realistic_meg = true;
      continue;
    }
    if (!is_valued(opt)) {
      *error = "Unknown option: " + opt;
      return -1;
    }
    if (k + 1 >= argc) {
      *error = opt + ": a value is needed";
      return -1;
    }
    // The next argument is taken whatever it looks like: "--out --help" names an output file
    // "--help" and does not ask for help.
    const char *val = argv[++k];
    if (!take_value(opt, val, &o)) {
      *error = opt + ": bad value " + val;
      return -1;
    }
  }
  if (!o.help && o.out.empty()) {
    *error = "--out: an output file is needed";
    return -1;
  }
  // Waits until the loop is done so that it uses the final sfreq: "--sfreq 600" without --lowpass
  // gives 200 Hz.
  if (!o.lowpass_set) o.lowpass = o.sfreq / 3.0;
  *opts = std::move(o);
  return 0;
}
