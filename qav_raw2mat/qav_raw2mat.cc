// The converter's entry: options, banner, and the run (open the file, load
// the description, build the pick list, pick and save).
#include "qav_raw2mat/qav_raw2mat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_open.h"
#include "matfile/output_file.h"
#include "qav/qav_handles.h"
#include "qav/qav_process_bads.h"
#include "qav/qav_raw_routines.h"
#include "qav/qav_raw_routines_internal.h"
#include "qav/qav_version.h"
#include "qav_raw2mat/channel_types.h"
#include "qav_raw2mat/raw_request.h"
#include "qav_raw2mat/sample_window.h"

namespace {

// Longest name MATLAB loads; the longer of our two variable names is the
// prefix + "_raw_info".
constexpr size_t MAX_VAR_NAME = 63;
constexpr char INFO_SUFFIX[] = "_raw_info";

// Reset at every run: the run function may be called many times in a process.
struct Settings {
  std::optional<std::string> rawname;
  std::optional<std::string> selname;
  std::optional<std::string> matname;
  std::optional<std::string> vartag;
  bool info_only = false;  // --info: the description alone
  TimeWindow window;                // --from and --to as typed, and their times
  std::optional<std::string> pick;  // --pick as typed
  bool calibrated = false;
  // --events, or the channel named with --events-channel (which implies it).
  bool events = false;
  std::optional<std::string> events_channel;
  std::optional<std::string> mat_version;  // --mat-version as typed
  bool nocompression = false;
  // Read from the pick above once the whole line was scanned.
  ChannelTypes types;
};

enum class Scan { go_on, exit_ok, exit_fail };

void usage(const char *name) {
  std::fprintf(stderr, "usage : %s [options]\n", name);
  std::fprintf(stderr, "\t--raw     file      specify the input raw data file\n");
  std::fprintf(stderr, "\t--sel     file      specify the channel selection file\n");
  std::fprintf(stderr,
               "\t--info              output the info only. Deactivates the --sel option\n");
  std::fprintf(stderr, "\t--mat     file      specify the output mat file\n");
  std::fprintf(stderr,
               "\t--mat-version VER   MAT-file version: 6 (uncompressed, the default), 7 "
               "(compressed) or 7.3 (HDF5, no size limit, compressed)\n");
  std::fprintf(stderr,
               "\t--nocompression     with --mat-version 7.3: write the data uncompressed\n");
  std::fprintf(stderr, "\t--tag     name      use this as a prefix for Matlab variables\n");
  std::fprintf(stderr,
               "\t--from    sec       convert from this time on (seconds from the first sample)\n");
  std::fprintf(stderr,
               "\t--to      sec       convert up to this time (seconds from the first sample)\n");
  std::fprintf(stderr,
               "\t--pick    types     pick channels of these types "
               "(meg,mag,grad,ref_meg,eeg,stim,eog,emg,ecg,misc)\n");
  std::fprintf(stderr,
               "\t--calibrated        output calibrated data (physical units, single precision)\n");
  std::fprintf(stderr,
               "\t--events            list the changes of the trigger channel (STI 014)\n");
  std::fprintf(stderr,
               "\t--events-channel name  find the events on this channel instead\n");
  std::fprintf(stderr, "\t--help              print this info.\n");
  std::fprintf(stderr, "\t--version           print version info.\n\n");
}

void print_version(const char *name) {
  qav_print_version_info(stderr, name, QAV_RAW2MAT_VERSION, __DATE__, __TIME__);
}

// Walks the arguments, removing every recognised option and its value from
// args; what is left is unrecognised. --version and --help act at once.
Scan check_args(std::vector<char *> &args, Settings &s) {
  struct ValueOption {
    const char *name;
    std::optional<std::string> *target;
  };
  const ValueOption value_options[] = {{"--raw", &s.rawname},      {"--sel", &s.selname},
                                       {"--mat", &s.matname},      {"--tag", &s.vartag},
                                       {"--from", &s.window.from}, {"--to", &s.window.to},
                                       {"--pick", &s.pick},
                                       {"--events-channel", &s.events_channel},
                                       {"--mat-version", &s.mat_version}};
  // Options without a value.
  const struct {
    const char *name;
    bool *target;
  } flag_options[] = {{"--info", &s.info_only},
                      {"--calibrated", &s.calibrated},
                      {"--events", &s.events},
                      {"--nocompression", &s.nocompression}};
  size_t k = 1;
  while (k < args.size()) {
    const char *arg = args[k];
    if (std::strcmp(arg, "--version") == 0) {
      print_version(args[0]);
      return Scan::exit_ok;
    }
    if (std::strcmp(arg, "--help") == 0) {
      usage(args[0]);
      return Scan::exit_fail;
    }
    bool flag = false;
    for (const auto &opt : flag_options) {
      if (std::strcmp(arg, opt.name) != 0) continue;
      *opt.target = flag = true;
      args.erase(args.begin() + static_cast<long>(k));
      break;
    }
    if (flag) continue;
    bool matched = false;
    for (const ValueOption &opt : value_options) {
      if (std::strcmp(arg, opt.name) != 0) continue;
      if (k + 1 >= args.size()) {
        err_printf_set_error("%s: argument required.", opt.name);
        err_print_error();
        return Scan::exit_fail;
      }
      *opt.target = std::string(args[k + 1]);
      args.erase(args.begin() + static_cast<long>(k), args.begin() + static_cast<long>(k) + 2);
      matched = true;
      break;
    }
    if (!matched) k++;
  }
  return Scan::go_on;
}

Scan check_unrecognized_args(const std::vector<char *> &args) {
  if (args.size() <= 1) return Scan::go_on;
  std::fprintf(stderr, "Unrecognized arguments : ");
  for (size_t k = 1; k < args.size(); k++) std::fprintf(stderr, "%s ", args[k]);
  std::fprintf(stderr, "\n");
  err_set_error("Check the command line.");
  err_print_error();
  return Scan::exit_fail;
}

// A prefix that would give a variable name MATLAB cannot load is refused
// here rather than producing a file nobody can read.
bool valid_prefix(const std::string &tag) {
  if (tag.empty()) return true;  // the default prefix
  if (tag.size() + std::strlen(INFO_SUFFIX) > MAX_VAR_NAME) return false;
  auto c0 = static_cast<unsigned char>(tag[0]);
  if (!std::isalpha(c0) || c0 > 127) return false;
  for (char ch : tag) {
    auto c = static_cast<unsigned char>(ch);
    if (c > 127 || !(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

// Prints the stored message of a faulty command line.
Scan fail_command_line() {
  err_print_error();
  return Scan::exit_fail;
}

bool version73(const Settings &s) { return s.mat_version && *s.mat_version == "7.3"; }

// --mat-version and --nocompression, which only a version 7.3 file knows.
Scan check_mat_version(const Settings &s) {
  if (s.mat_version && *s.mat_version != "6" && *s.mat_version != "7" &&
      *s.mat_version != "7.3") {
    err_printf_set_error("--mat-version: 6, 7 or 7.3, not %s", s.mat_version->c_str());
    return fail_command_line();
  }
  if (s.nocompression && !version73(s)) {
    err_set_error("--nocompression needs --mat-version 7.3.");
    return fail_command_line();
  }
  return Scan::go_on;
}

// matOpen's mode for the version asked for.
const char *mat_mode(const Settings &s) {
  if (version73(s)) return s.nocompression ? "w7.3n" : "w7.3";
  return s.mat_version == "7" ? "wz" : "w";
}

Scan check_tag(const Settings &s) {
  if (!s.vartag || valid_prefix(*s.vartag)) return Scan::go_on;
  err_printf_set_error("--tag: %s is not a valid variable name prefix (a letter, then letters, "
                       "digits and underscores, at most %zu characters).",
                       s.vartag->c_str(), MAX_VAR_NAME - std::strlen(INFO_SUFFIX));
  return fail_command_line();
}

// The values of --from, --to and --pick, and how they go together; their
// refusals are command-line failures, whatever else the line asks.
Scan check_selection(Settings &s) {
  const struct {
    const char *name;
    const std::optional<std::string> &text;
    double *value;
  } times[] = {{"--from", s.window.from, &s.window.from_sec},
                {"--to", s.window.to, &s.window.to_sec}};
  for (const auto &t : times)
    if (t.text && !parse_seconds(t.text->c_str(), t.value)) {
      err_printf_set_error("%s: %s is not a time in seconds.", t.name, t.text->c_str());
      return fail_command_line();
    }
  if (s.window.from && s.window.to && !(s.window.to_sec > s.window.from_sec)) {
    err_set_error("--to must be later than --from.");
    return fail_command_line();
  }
  std::string unknown;
  if (s.pick && !parse_channel_types(*s.pick, &s.types, &unknown)) {
    // An empty word would be invisible in the other message.
    if (unknown.empty())
      err_printf_set_error("--pick: empty channel type in \"%s\"", s.pick->c_str());
    else
      err_printf_set_error("--pick: unknown channel type %s.", unknown.c_str());
    return fail_command_line();
  }
  if (s.pick && s.selname) {
    err_set_error("--pick and --sel cannot be used together.");
    return fail_command_line();
  }
  return Scan::go_on;
}

void banner(const char *progname, const Settings &s) {
  std::fprintf(stderr, "\n");
  print_version(progname);
  std::fprintf(stderr, "convert selected channels from a raw data file into a matlab mat file\n\n");
  std::fprintf(stderr, "raw data file          = %s\n", s.rawname->c_str());
  if (s.selname)
    std::fprintf(stderr, "channel selection file = %s\n", s.selname->c_str());
  else if (s.pick)
    std::fprintf(stderr, "select channels of types %s\n", s.pick->c_str());
  else
    std::fprintf(stderr, "select all channels\n");
  if (s.matname) std::fprintf(stderr, "matlab output file     = %s\n", s.matname->c_str());
  if (s.mat_version)
    std::fprintf(stderr, "MAT-file version       = %s%s\n", s.mat_version->c_str(),
                 s.nocompression ? ", uncompressed" : "");
  const TimeWindow &w = s.window;
  if (w.from && w.to)
    std::fprintf(stderr, "Output samples from %s s to %s s.\n", w.from->c_str(), w.to->c_str());
  else if (w.from)
    std::fprintf(stderr, "Output samples from %s s to the end.\n", w.from->c_str());
  else if (w.to)
    std::fprintf(stderr, "Output samples from the start to %s s.\n", w.to->c_str());
  else
    std::fprintf(stderr, "Output all samples.\n");
  if (s.calibrated) std::fprintf(stderr, "Output calibrated data.\n");
  if (s.events) std::fprintf(stderr, "Find events on channel %s.\n", s.events_channel->c_str());
}

// Every channel, in scanning order.
std::vector<int> all_channels(const qavRawInfoRec &info) {
  std::vector<int> channels(static_cast<size_t>(info.nchan > 0 ? info.nchan : 0));
  std::iota(channels.begin(), channels.end(), 0);
  return channels;
}

// An output path that names the raw file or the selection file in use
// would replace it with the output once the run succeeds: refused before
// anything is read or written. 0, or -1 with the message.
int check_output_path(const Settings &s) {
  if (!s.matname) return 0;
  for (const std::optional<std::string> *other : {&s.rawname, &s.selname})
    if (*other && matfile::would_replace(s.matname->c_str(), (*other)->c_str())) {
      err_printf_set_error("Output file %s is the same file as %s", s.matname->c_str(),
                           (*other)->c_str());
      return -1;
    }
  // The HDF5 library writes a version 7.3 file back and forth.
  if (version73(s) && !matfile::can_replace_whole(s.matname->c_str())) {
    err_printf_set_error("MAT-file version 7.3 must be written to a file that can seek: %s",
                         s.matname->c_str());
    return -1;
  }
  return 0;
}

const char *opt_c_str(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

// Open, load, pick list, pick and save. 0 or -1 with the message in the
// error store.
int run(const Settings &s, uint64_t max_matrix_bytes) {
  // One open serves the description and the buffers.
  const fiff::FiffFilePtr in(fiff_open(s.rawname->c_str()));
  if (!in) return -1;
  qavRawInfo loaded = nullptr;
  if (qav::load_raw_info(in.get(), s.rawname->c_str(), 0, &loaded) == -1) return -1;
  const qav::RawInfoPtr info(loaded);
  std::fprintf(stderr, "Raw data info read\n");

  RawRequest req;
  req.max_matrix_bytes = max_matrix_bytes;
  req.calibrated = s.calibrated;
  if (s.events) req.events_channel = s.events_channel->c_str();
  req.mat_mode = mat_mode(s);
  if (s.window.from || s.window.to) req.window = s.window;
  std::vector<int> channels;
  qav::NameList picks;
  if (s.pick) {
    channels = channels_of_types(*info, s.types);
    if (channels.empty()) {
      err_printf_set_error("No channels of the types %s in this file.", s.pick->c_str());
      return -1;
    }
    req.channels = &channels;
  } else if (s.selname) {
    if (qav_read_channel_selection(s.selname->c_str(), &picks.names, &picks.count) == -1)
      return -1;
    if (picks.count <= 0) {
      err_printf_set_error("No channels selected in %s", s.selname->c_str());
      return -1;
    }
    std::fprintf(stderr, "%d channels read from %s\n", picks.count, s.selname->c_str());
  } else {
    channels = all_channels(*info);
    req.channels = &channels;
  }
  return pick_save_raw_request(in.get(), info.get(), picks.names, picks.count,
                               opt_c_str(s.matname), opt_c_str(s.vartag), s.info_only ? 0 : 1, req);
}

// The whole command: options, banner, the check of the output path, the
// run. The exit status.
int run_command(int argc, char **argv, uint64_t max_matrix_bytes) {
  // The caller's vector stays as it is: the scan removes options from a copy.
  std::vector<char *> args;
  static char default_name[] = "qav_raw2mat";
  args.push_back(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : default_name);
  for (int k = 1; k < argc; k++)
    if (argv[k] != nullptr) args.push_back(argv[k]);
  const char *progname = args[0];

  Settings s;
  Scan scan = check_args(args, s);
  if (scan != Scan::go_on) return scan == Scan::exit_ok ? 0 : 1;
  if (check_unrecognized_args(args) == Scan::exit_fail) return 1;
  if (check_tag(s) == Scan::exit_fail) return 1;
  if (check_mat_version(s) == Scan::exit_fail) return 1;
  if (check_selection(s) == Scan::exit_fail) return 1;
  if (!s.rawname) {
    usage(progname);
    return 1;
  }
  if (s.info_only) {
    // The description alone: every channel, the whole recording, as stored.
    s.selname.reset();
    s.pick.reset();
    s.window = TimeWindow();
    s.calibrated = false;
  }
  if (s.vartag && s.vartag->empty()) s.vartag.reset();
  if (s.events_channel)
    s.events = true;
  else if (s.events)
    s.events_channel = "STI 014";  // the trigger channel's customary name

  banner(progname, s);
  if (check_output_path(s) != 0 || run(s, max_matrix_bytes) != 0) {
    err_print_error();
    return 1;
  }
  return 0;
}

}  // namespace

int qav_raw2mat_run(int argc, char **argv, uint64_t max_matrix_bytes) {
  // Nothing throws across the C interface: memory running out anywhere in
  // the run is a failure with its message (every file the run opened for
  // writing is discarded on the way out).
  try {
    return run_command(argc, argv, max_matrix_bytes);
  } catch (const std::bad_alloc &) {
    err_set_error("Cannot allocate memory for the conversion");
    err_print_error();
    return 1;
  }
}
