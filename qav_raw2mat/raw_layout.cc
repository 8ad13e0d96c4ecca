// The counting pass over the raw data directory.
#include "qav_raw2mat/raw_layout.h"

#include <algorithm>

#include "base/checked.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_kinds.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_view.h"

mxClassID raw_matrix_class(int type) {
  switch (type) {
    case FIFFT_SHORT:
    case FIFFT_SAMPLE16:
      return mxINT16_CLASS;
    case FIFFT_INT:
      return mxINT32_CLASS;
    case FIFFT_FLOAT:
      return mxSINGLE_CLASS;
    default:
      return mxUNKNOWN_CLASS;
  }
}

int count_raw_layout(fiffFile in, const qavRawInfoRec &info, bool buffer_table, RawLayout &lay) {
  const auto ndir = static_cast<size_t>(info.ndir > 0 ? info.ndir : 0);
  lay.rows.reserve(ndir);
  if (buffer_table) lay.bufs.reserve(ndir);
  fiff::OwnedTag skip;  // one record for every skip tag
  // Counts from the file are summed without wrapping: a total past any
  // int64 is as far out of range as one just past INT32_MAX.
  int64_t nsamp = 0, nskip = 0;
  int type = 0, nval = 0;
  for (size_t k = 0; k < ndir; k++) {
    const fiffDirEntryRec &e = info.rawDir[k];
    if (e.kind == FIFF_DATA_BUFFER) {
      type = e.type;
      // Each buffer is counted by its own type; whether the types of those
      // read can share one matrix is read_type's question.
      if (int bytes = qav_raw_sample_bytes(type); bytes > 0) {
        const int64_t per_sample = static_cast<int64_t>(info.nchan) * bytes;
        nval = e.size > 0 ? static_cast<int>(e.size / per_sample) : 0;
      } else if (!buffer_table) {
        // Its samples cannot be counted: it takes no columns here, and the
        // reading pass refuses it wherever its place would matter. The
        // table lists it with the count of the buffer before it.
        nval = 0;
      }
      nsamp = base::sat_add(nsamp, base::sat_mul<int64_t>(info.buf_size, nskip));
      if (buffer_table) {
        // The table lists the position of the buffer's data as stored; only
        // one that an int cannot hold is refused (nothing is read here).
        int data_pos;
        if (!base::checked_add(e.pos, fiff::kTagHeaderBytes, &data_pos)) {
          err_printf_set_error("Data buffer at position %d lies outside the file", e.pos);
          return -1;
        }
        // Past INT32_MAX the run fails below; the wrapped value is never used.
        lay.bufs.push_back({type, data_pos, static_cast<int>(nsamp), nval});
      }
      lay.rows.push_back({k, nsamp, nval});
      nsamp = base::sat_add<int64_t>(nsamp, nval);
      nskip = 0;
    } else if (e.kind == FIFF_DATA_SKIP && nsamp > 0) {
      fiff_int_t count = 0;
      if (fiff_read_this_tag(in->fd, e.pos, &skip) == -1) return -1;
      if (!fiff::TagView::host(&skip, e.pos).read(0, &count)) return -1;
      if (count < 0) {
        err_printf_set_error("Negative data skip count at position %d", e.pos);
        return -1;
      }
      nskip = base::sat_add<int64_t>(nskip, count);
    }
  }
  if (nsamp > INT32_MAX) {
    err_printf_set_error("Too many samples in this file (%lld)", static_cast<long long>(nsamp));
    return -1;
  }
  lay.nsamp = nsamp;
  lay.last_type = type;
  return 0;
}

bool reads_row(const RawBufferRow &row, const SampleRange &range) {
  if (!range.windowed) return true;
  const int64_t lo = std::max(row.first, range.first);
  const int64_t hi = std::min(row.first + row.nval, range.first + range.count);
  return hi > lo;
}

int read_type(const qavRawInfoRec &info, const RawLayout &lay, const SampleRange &range,
              int *type) {
  int first = 0;
  for (const RawBufferRow &row : lay.rows) {
    const int t = info.rawDir[row.entry].type;
    // A buffer that holds no samples is the reading pass's to refuse.
    if (raw_matrix_class(t) == mxUNKNOWN_CLASS || !reads_row(row, range)) continue;
    if (first == 0) {
      first = t;
    } else if (raw_matrix_class(t) != raw_matrix_class(first)) {
      err_printf_set_error("Raw data buffers of different types (%d and %d) cannot be combined",
                           first, t);
      return -1;
    }
  }
  *type = first != 0 ? first : lay.last_type;
  return 0;
}
