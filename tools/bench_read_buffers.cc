// Reads every data buffer of a raw data file, all channels calibrated, one
// buffer at a time with qav_read_raw_buffer: the benchmark's measure of the
// library's calibrated reading. Prints the samples read and a sum of them,
// so that no work can be left out.
//
// usage: bench_read_buffers RAW_FILE
#include <cstdio>
#include <memory>

#include "err/errors.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_view.h"
#include "qav/qav_allocs.h"
#include "qav/qav_raw_routines.h"

namespace {

int fail() {
  const char *mess = err_get_error();
  std::fprintf(stderr, "bench_read_buffers: %s\n", mess != nullptr ? mess : "failed");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_read_buffers RAW_FILE\n");
    return 1;
  }
  qavRawInfo info = nullptr;
  if (qav_load_raw_info(argv[1], 0, &info) != 0) return fail();
  std::unique_ptr<qavRawInfoRec, void (*)(qavRawInfo)> owned(info, qav_free_raw_info);
  fiff::FiffFilePtr in(fiff_open(argv[1]));
  if (!in) return fail();

  int rows = info->buf_size;
  float **data = qav_cmatrix(rows, info->nchan);
  long long samples = 0;
  double sum = 0.0;
  for (int k = 0; k < info->ndir; k++) {
    const fiffDirEntryRec &e = info->rawDir[k];
    const int width = qav_raw_sample_bytes(e.type);
    if (e.kind != FIFF_DATA_BUFFER || width == 0) continue;
    // The sample count of each buffer (the last one may be short).
    const int nsamp = e.size / (width * info->nchan);
    if (nsamp > rows) {
      qav_free_cmatrix(data);
      rows = nsamp;
      data = qav_cmatrix(rows, info->nchan);
    }
    if (qav_read_raw_buffer(in.get(), &e, data, info->nchan, nsamp, info->chInfo, nullptr, 0) != 0) {
      qav_free_cmatrix(data);
      return fail();
    }
    if (nsamp > 0) sum += data[0][0] + data[nsamp - 1][info->nchan - 1];
    samples += nsamp;
  }
  qav_free_cmatrix(data);
  std::printf("%lld samples of %d channels, sum %g\n", samples, info->nchan, sum);
  return 0;
}
