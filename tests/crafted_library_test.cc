// The crafted inputs of the library's readers (fuzz/crafted/transform_text
// and fuzz/crafted/raw_buffers, made by fuzz/make_crafted.py): each is
// refused with the message its NAME.expected holds ({FILE}: the input's
// path).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_open.h"
#include "qav/qav_allocs.h"
#include "qav/qav_coord_transforms.h"
#include "qav/qav_raw_routines.h"

namespace {

namespace fs = std::filesystem;
using Trans = base::MallocPtr<fiffCoordTransRec>;

// Runs each crafted input through the reader for its folder and compares the text that comes back
// with the message in the .expected file. A reader function returns the stored error of the first
// step that fails, or this marker when all steps succeed, so an input that is wrongly accepted
// shows up as an ordinary mismatch.
const char kAccepted[] = "<accepted>";

std::string stored() {
  const char *m = err_get_error();
  return m != nullptr ? m : "<none>";
}

std::string read_transform_text(const std::string &path) {
  Trans t(qav_read_transform_ascii(path.c_str(), FIFFV_COORD_HEAD, FIFFV_COORD_MRI));
  return t ? kAccepted : stored();
}

// The device-to-head transformation, then every data buffer with the sample
// count its directory entry claims.
std::string read_raw_buffers(const std::string &path) {
  Trans t(qav_read_meas_transform(path.c_str()));
  if (!t) return stored();
  qavRawInfo info = nullptr;
  if (qav_load_raw_info(path.c_str(), 1, &info) != 0) return stored();
  // Frees the info on every return below, including those from inside the loop.
  std::unique_ptr<qavRawInfoRec, void (*)(qavRawInfo)> owned(info, qav_free_raw_info);
  fiff::FiffFilePtr in(fiff_open(path.c_str()));
  if (!in) return stored();
  for (int k = 0; k < info->ndir; k++) {
    const fiffDirEntryRec &e = info->rawDir[k];
    if (e.kind != FIFF_DATA_BUFFER) continue;
    const int width = qav_raw_sample_bytes(e.type);
    // The count follows from the claimed size: 24 bytes of 2-byte samples in 3 channels make 4
    // samples. A type without a known width falls back to the file's buffer size.
    const int nsamp = width > 0 ? e.size / (width * info->nchan) : info->buf_size;
    // The claimed size may be negative or huge; the clamp bounds only this allocation, and the
    // reader still gets the unclamped count.
    float **data = qav_cmatrix(std::clamp(nsamp, 0, 1 << 20), info->nchan);
    const int res = qav_read_raw_buffer(in.get(), &e, data, info->nchan, nsamp, info->chInfo,
                                        nullptr, 0);
    qav_free_cmatrix(data);
    if (res != 0) return stored();
  }
  return kAccepted;
}

std::string expected_for(const fs::path &input) {
  fs::path exp = input;
  exp.replace_extension(".expected");
  std::ifstream in(exp);
  std::string text;
  // Only the first line counts. A missing file leaves the text empty, which the test reports as
  // having no message.
  std::getline(in, text);
  const std::string file = "{FILE}";
  // Each search restarts at the beginning, so the input's path must not contain {FILE} itself.
  for (size_t at; (at = text.find(file)) != std::string::npos;)
    text.replace(at, file.size(), input.string());
  return text;
}

TEST(CraftedInputs, RefusedWithTheirMessages) {
  const struct {
    const char *folder;
    const char *ext;
    std::function<std::string(const std::string &)> read;
  } sets[] = {
      {"transform_text", ".txt", read_transform_text},
      {"raw_buffers", ".fif", read_raw_buffers},
  };
  for (const auto &set : sets) {
    const fs::path folder = fs::path(QAV_CRAFTED_DIR) / set.folder;
    std::vector<fs::path> inputs;
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.path().extension() == set.ext) inputs.push_back(entry.path());
    // An empty folder would otherwise pass with nothing checked.
    EXPECT_FALSE(inputs.empty()) << folder;
    for (const fs::path &input : inputs) {
      const std::string expected = expected_for(input);
      ASSERT_FALSE(expected.empty()) << "no message for " << input;
      err_clear_error();
      EXPECT_EQ(set.read(input.string()), expected) << input;
    }
  }
}

}  // namespace
