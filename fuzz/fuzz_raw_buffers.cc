// Finding transformations in a FIFF file, in the whole file and block by
// block, and reading every data buffer of its raw data description,
// calibrated, in both layouts, with all channels and with picks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fiff/fiff_open.h"
#include "fuzz_input_file.h"
#include "qav/qav_allocs.h"
#include "qav/qav_coord_transforms.h"
#include "qav/qav_raw_routines.h"

namespace {

void find_in_blocks(fiffFile in, fiffDirNode node) {
  std::free(qav_read_transform_from_node(in, node, FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD));
  for (int k = 0; k < node->nchild; k++) find_in_blocks(in, node->children[k]);
}

// Reads the buffer of e expecting nsamp samples. The rows have room for no
// more samples than the input could hold: a reader that accepted more would
// write past them.
void read_buffer(fiffFile in, const qavRawInfoRec &info, const fiffDirEntryRec &e, int nsamp,
                 size_t input_size) {
  const int nchan = info.nchan;
  const auto bound = static_cast<int>(std::min<size_t>(input_size / (2 * (size_t)nchan), 1 << 20));
  const int nrow = std::clamp(nsamp, 0, bound);
  const int picks[] = {nchan - 1, 0, nchan - 1};

  float **data = qav_cmatrix(nrow, nchan);
  qav_read_raw_buffer(in, &e, data, nchan, nsamp, info.chInfo, nullptr, 0);
  qav_free_cmatrix(data);
  data = qav_cmatrix(nrow, 3);
  qav_read_raw_buffer(in, &e, data, nchan, nsamp, info.chInfo, picks, 3);
  qav_free_cmatrix(data);
  data = qav_cmatrix(nchan, nrow);
  qav_read_raw_buffer_t(in, &e, data, nchan, nsamp, info.chInfo, nullptr, 0);
  qav_free_cmatrix(data);
  data = qav_cmatrix(3, nrow);
  qav_read_raw_buffer_t(in, &e, data, nchan, nsamp, info.chInfo, picks, 3);
  qav_free_cmatrix(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = fuzz::write_input("in.fif", data, size);
  const int frames[][2] = {{FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD},
                           {FIFFV_COORD_HEAD, FIFFV_COORD_DEVICE},
                           {FIFFV_COORD_MRI, FIFFV_COORD_HEAD},
                           {FIFFV_COORD_HEAD, FIFFV_COORD_HEAD}};
  for (const auto &f : frames) std::free(qav_read_transform(path.c_str(), f[0], f[1]));

  fiffFile in = fiff_open(path.c_str());
  if (in == nullptr) return 0;
  find_in_blocks(in, in->dirtree);
  qavRawInfo info = nullptr;
  if (qav_load_raw_info(path.c_str(), 1, &info) == 0) {
    for (int k = 0; k < info->ndir; k++) {
      const fiffDirEntryRec &e = info->rawDir[k];
      if (e.kind != FIFF_DATA_BUFFER) continue;
      // The count the entry claims, and the description's.
      const int64_t width = std::max(qav_raw_sample_bytes(e.type), 2);
      read_buffer(in, *info, e, static_cast<int>(e.size / (width * info->nchan)), size);
      read_buffer(in, *info, e, info->buf_size, size);
    }
    qav_free_raw_info(info);
  }
  fiff_close(in);
  return 0;
}
