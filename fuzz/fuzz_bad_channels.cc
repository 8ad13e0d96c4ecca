// Replacing the bad-channel list of an arbitrary file in place. The input
// is copied into the harness's private folder and updated three times: a
// list of two names, one name, none. After each update the file must open
// with the new list; after a refusal it must be as it was or, when update
// mode got to change it, open with its earlier list. Names that the list
// cannot hold are refused before anything is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fiff/fiff_handles.h"
#include "fiff/fiff_open.h"
#include "fuzz_input_file.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_process_bads.h"
#include "qav/qav_read_forward_solution.h"

namespace {

using fuzz::expect;
using Bytes = std::vector<char>;
using Names = std::vector<std::string>;

Bytes contents(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool opens(const char *path) { return fiff::FiffFilePtr(fiff_open(path)) != nullptr; }

Names read_list(const char *path) {
  char **list = nullptr;
  int n = 0;
  if (qav_read_bad_channel_list(path, &list, &n) != 0) return {"<unreadable>"};
  Names names(list, list + n);
  qav_free_name_list(list, n);
  return names;
}

// A name that comes back from the text form as it went in.
bool plain(const char *name) { return *name != '\0' && std::strchr(name, ':') == nullptr; }

// Names the update accepts: the first MEG and the first EEG channel of the
// file, or any names when it has none. When every channel name is empty or
// holds a colon, the first is taken and *exact is false: the list cannot
// hold it.
Names channel_names(const char *path, bool *exact) {
  fiffChInfo meg = nullptr, eeg = nullptr;
  int nmeg = 0, neeg = 0;
  Names names;
  *exact = true;
  if (qav_read_meg_eeg_ch_info(path, &meg, &nmeg, &eeg, &neeg, nullptr, nullptr) == 0) {
    for (int k = 0; k < nmeg && names.empty(); k++)
      if (plain(meg[k].ch_name)) names.push_back(meg[k].ch_name);
    for (int k = 0; k < neeg && names.size() < 2; k++)
      if (plain(eeg[k].ch_name)) names.push_back(eeg[k].ch_name);
    if (names.empty() && nmeg + neeg > 0) {
      names.push_back(nmeg > 0 ? meg[0].ch_name : eeg[0].ch_name);
      *exact = false;
    }
    std::free(meg);
    std::free(eeg);
  }
  if (names.empty()) names = {"MEG 0111", "EEG 001"};
  return names;
}

void update(const char *path, Names names, bool exact) {
  const Bytes before = contents(path);
  const bool opened = opens(path);
  const Names earlier = opened ? read_list(path) : Names{};
  std::vector<char *> list;
  for (std::string &n : names) list.push_back(n.data());
  const int res = qav_add_replace_bad_channel_list(path, list.data(), (int)list.size());
  if (res == 0) {
    expect(exact, "a name the list cannot hold is refused");
    expect(opened, "only a file that opens is updated");
    expect(opens(path), "an updated file opens");
    expect(read_list(path) == names, "an updated file holds the new list");
  } else if (!exact) {
    expect(contents(path) == before, "a name the list cannot hold changes nothing");
  } else if (contents(path) != before) {
    expect(opened, "a file that does not open is not changed");
    expect(opens(path), "a file changed by a failed update opens");
    expect(read_list(path) == earlier, "a failed update leaves the earlier list");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = fuzz::write_input("in.fif", data, size);
  bool exact;
  const Names names = channel_names(path.c_str(), &exact);
  update(path.c_str(), names, exact);
  update(path.c_str(), Names(names.begin(), names.begin() + 1), exact);
  update(path.c_str(), {}, true);
  return 0;
}
