// Reads every data buffer of a raw data file, all channels calibrated, one
// buffer at a time with qav_read_raw_buffer: the benchmark's measure of the
// library's calibrated reading. Prints the samples read and a sum of them,
// so that no work can be left out.
//
// usage: bench_read_buffers RAW_FILE
#include <cstdio>

#include "base/checked.h"
#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_open.h"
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
  base::Owned<qavRawInfoRec, qav_free_raw_info> owned(info);
  fiff::FiffFilePtr in(fiff_open(argv[1]));
  if (!in) return fail();

  // Rows for one buffer: every buffer holds as many samples as the first,
  // the last one perhaps fewer.
  base::Owned<float *, qav_free_cmatrix> data(qav_cmatrix(info->buf_size, info->nchan));
  long long samples = 0;
  double sum = 0.0;
  for (int k = 0; k < info->ndir; k++) {
    const fiffDirEntryRec &e = info->rawDir[k];
    const int width = qav_raw_sample_bytes(e.type);
    if (e.kind != FIFF_DATA_BUFFER || width == 0) continue;
    // The sample count of the buffer, from its directory entry.
    int per_sample;
    if (!base::checked_mul(width, info->nchan, &per_sample)) {
      err_set_error("Too many channels in this file");
      return fail();
    }
    const int nsamp = e.size / per_sample;
    if (nsamp > info->buf_size) {
      err_printf_set_error("Data buffer at position %d holds more samples than the first (%d)",
                           e.pos, info->buf_size);
      return fail();
    }
    if (qav_read_raw_buffer(in.get(), &e, data.get(), info->nchan, nsamp, info->chInfo, nullptr,
                            0) != 0)
      return fail();
    if (nsamp > 0) sum += data.get()[0][0] + data.get()[nsamp - 1][info->nchan - 1];
    samples += nsamp;
  }
  std::printf("%lld samples of %d channels, sum %g\n", samples, info->nchan, sum);
  return 0;
}
