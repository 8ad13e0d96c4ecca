// The whole conversion through the converter's run function: in data mode,
// with --info, with a selection of channels taken from the input itself
// (a subset, out of order, one name repeated in other letter case, written
// with or without a byte-order mark and carriage returns), so that picking
// is exercised too, and with a time window, channels picked by type and
// calibrated output, steered by bytes of the input. The data matrix is
// capped, so that mutated skip counts do not turn into gigabytes of zeros.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input_file.h"
#include "qav/qav_raw_routines.h"
#include "qav_raw2mat/qav_raw2mat.h"

namespace {

constexpr uint64_t kMaxMatrixBytes = 64ull << 20;

// The selection file's text: which channels, in which order, is steered by
// one byte of the input. Empty when the input does not load. Names of a
// loaded description are terminated.
std::string selection(const std::string &in, uint8_t steer) {
  qavRawInfo info = nullptr;
  if (qav_load_raw_info(in.c_str(), 0, &info) != 0) return "";
  const std::string eol = (steer & 0x20) ? "\r\n" : "\n";
  std::string text = (steer & 0x20) ? "\xEF\xBB\xBF" : "";
  for (int k = info->nchan - 1; k >= 0; k--)
    if ((k * 7 + steer) % 3 != 0) text += std::string(info->chInfo[k].ch_name) + eol;
  if (info->nchan > 0) {
    std::string first = info->chInfo[0].ch_name;
    for (char &c : first) c = (char)std::tolower((unsigned char)c);
    text += first + eol;
  }
  if (steer & 0x80) text += "NO SUCH CHANNEL" + eol;
  qav_free_raw_info(info);
  return text;
}

int run(std::vector<std::string> owned) {
  std::string prog = "qav_raw2mat";
  std::vector<char *> argv{prog.data()};
  for (std::string &a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  return qav_raw2mat_run((int)argv.size() - 1, argv.data(), kMaxMatrixBytes);
}

// A window (either end may be missing, and it may lie past the end), a
// pick by type and calibration, chosen by one byte of the input.
std::vector<std::string> steered_options(const std::string &in, const std::string &out,
                                         uint8_t steer) {
  static const char *const kTypes[] = {"meg",  "mag,eeg", "grad,stim", "ref_meg,eog,emg,ecg,misc",
                                       "eeg",  "stim",    "mag",       "meg,eeg,stim"};
  std::vector<std::string> args = {"--raw", in, "--mat", out};
  char from[32], to[32];
  std::snprintf(from, sizeof from, "%.4f", (steer & 7) * 0.0137);
  std::snprintf(to, sizeof to, "%.4f", (steer & 7) * 0.0137 + ((steer >> 3) & 3) * 0.05 + 0.001);
  if (steer & 0x01) args.insert(args.end(), {"--from", from});
  if (steer & 0x02) args.insert(args.end(), {"--to", to});
  if (steer & 0x40) args.insert(args.end(), {"--pick", kTypes[(steer >> 3) & 7]});
  if (steer & 0x80) args.push_back("--calibrated");
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in = fuzz::write_input("in.fif", data, size);
  std::string out = fuzz::work_dir() + "/out.mat";
  run({"--raw", in, "--mat", out});
  run({"--raw", in, "--info", "--mat", out});
  std::string sel = selection(in, size > 0 ? data[size - 1] : 0);
  if (!sel.empty()) {
    std::string sel_path = fuzz::write_input("sel.txt", (const uint8_t *)sel.data(), sel.size());
    run({"--raw", in, "--sel", sel_path, "--mat", out});
  }
  run(steered_options(in, out, size > 1 ? data[size - 2] : 0));
  std::remove(out.c_str());
  return 0;
}
