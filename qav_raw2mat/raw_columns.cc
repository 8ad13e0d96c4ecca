// The reading pass: data buffers into columns, skips into zeros.
#include "qav_raw2mat/raw_columns.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_samples.h"
#include "fiff/fiff_tag_read.h"
#include "fiff/fiff_tag_view.h"
#include "qav/qav_raw_samples.h"
#include "qav_raw2mat/raw_mat_output_impl.h"
#include "qav_raw2mat/read_progress.h"

namespace {

// Columns are made in pieces of at most this size, small enough to stay in
// the processor's cache between being made and being written.
constexpr size_t kPieceBytes = size_t{1} << 20;
// Zeros go out in smaller pieces: one small block, written again and again,
// costs less than first touching the memory of a large one (a short window
// may read few buffers but still cross a skip).
constexpr size_t kZeroPieceBytes = size_t{64} << 10;

}  // namespace

void ColumnSink::add_zeros(size_t nbytes) {
  for (size_t left = nbytes; left > 0;) {
    const size_t n = std::min(left, kZeroPieceBytes);
    char *to = room(n);
    if (to == nullptr) return;
    std::memset(to, 0, n);
    filled(n);
    left -= n;
  }
}

char *FileColumns::room(size_t nbytes) {
  if (piece_.size() < nbytes) piece_.resize(nbytes);
  return piece_.data();
}

void FileColumns::filled(size_t nbytes) { matWriteVariableData(mfp_, piece_.data(), nbytes); }

void FileColumns::take(std::span<const std::byte> columns) {
  matWriteVariableData(mfp_, columns.data(), columns.size());
}

// The piece is cleared once and written as often as the zeros need.
void FileColumns::add_zeros(size_t nbytes) {
  if (nbytes == 0) return;
  const size_t piece = std::min(nbytes, kZeroPieceBytes);
  std::memset(room(piece), 0, piece);
  for (size_t left = nbytes; left > 0;) {
    const size_t n = std::min(left, piece);
    matWriteVariableData(mfp_, piece_.data(), n);
    left -= n;
  }
}

int FileColumns::check() { return file_write_failed(mfp_, name_) ? -1 : 0; }

namespace {

bool all_in_order(const std::vector<int> &picks, int nchan) {
  if (picks.size() != static_cast<size_t>(nchan)) return false;
  for (size_t k = 0; k < picks.size(); k++)
    if (picks[k] != static_cast<int>(k)) return false;
  return true;
}

class Copier {
 public:
  explicit Copier(const ColumnPlan &plan)
      : plan_(plan),
        nchan_(static_cast<size_t>(plan.info.nchan)),
        column_(plan.picks.size() * (plan.factors != nullptr ? sizeof(float) : plan.width)),
        all_in_order_(all_in_order(plan.picks, plan.info.nchan)),
        calibrated_{all_in_order_ ? std::span<const int>() : std::span<const int>(plan.picks),
                    {plan.factors, plan.factors != nullptr ? plan.picks.size() : 0}} {}

  // add_zeroes: ncols columns of zeros (of floats too: all bits clear).
  void add_zeroes(int64_t ncols, ColumnSink &sink) const {
    sink.add_zeros(static_cast<size_t>(ncols) * column_);
  }

  // add_buffer: reads the buffer of entry e and makes the columns of its
  // samples first .. end - 1. nval is what the directory promised, and what
  // the buffer must hold.
  int add_buffer(fiffFile in, const fiffDirEntryRec &e, int nval, size_t first, size_t end,
                 fiff::OwnedTag &buf, ColumnSink &sink) const {
    // The data stay in file order; only what is copied gets converted.
    if (fiff::read_this_tag_raw(in->fd, e.pos, &buf) == -1) return -1;
    // Each buffer is counted and decoded by its own type.
    const qav::MutableRawSamples samples(fiff::MutableTagView::file_order(&buf, e.pos), e.type,
                                         nchan_);
    if (buf.type != e.type || samples.count() != static_cast<size_t>(nval)) {
      err_printf_set_error("Data buffer at position %d does not match its directory entry", e.pos);
      return -1;
    }
    const size_t count = end - first;
    // Before the columns: a buffer taken whole is turned where it lies.
    if (plan_.events != nullptr &&
        !plan_.events->add_column(samples.read_only(), static_cast<size_t>(plan_.trigger), first,
                                  count))
      return -1;
    if (plan_.factors != nullptr) {
      const qav::RawSamples stored = samples.read_only();
      return add_pieces(count, sink, [&](size_t j, size_t n, char *to) {
        return qav::calibrate_samples(stored, first + j, n, calibrated_,
                                      {reinterpret_cast<float *>(to), n * plan_.picks.size()});
      });
    }
    // Samples as stored: every buffer read has the matrix's width.
    if (plan_.width == 2) return add_stored<uint16_t>(samples, first, count, sink);
    return add_stored<uint32_t>(samples, first, count, sink);
  }

 private:
  // The columns of samples first .. first + count - 1 as stored, each
  // sample's words of U turned to host order.
  template <typename U>
  int add_stored(const qav::MutableRawSamples &samples, size_t first, size_t count,
                 ColumnSink &sink) const {
    // All channels in their own order are the buffer itself: it is turned to
    // host order where it lies, while it is still in the processor's cache,
    // and written from there.
    if (all_in_order_ && sink.takes_columns()) {
      std::span<base::BigEndian<U>> words;
      if (!samples.words(first, count, &words)) return -1;
      sink.take(std::as_bytes(fiff::samples_to_host(words)));
      return 0;
    }
    return add_pieces(count, sink, [&](size_t j, size_t n, char *to) {
      std::span<const base::BigEndian<U>> words;
      if (!samples.words(first + j, n, &words)) return false;
      const std::span<U> columns(reinterpret_cast<U *>(to), n * plan_.picks.size());
      if (all_in_order_)
        fiff::copy_samples_to_host(words, columns);
      else
        fiff::pick_samples_to_host(words, nchan_, plan_.picks, columns);
      return true;
    });
  }

  // The columns of count samples in pieces of the sink's room: fill(j, n,
  // to) makes those of samples j .. j + n - 1 (counted from the first) at
  // to, or fails with the message. 0, or -1.
  template <typename Fill>
  int add_pieces(size_t count, ColumnSink &sink, Fill fill) const {
    const size_t per_piece = std::max<size_t>(1, kPieceBytes / column_);
    for (size_t j = 0; j < count; j += per_piece) {
      const size_t n = std::min(per_piece, count - j);
      char *to = sink.room(n * column_);
      if (to == nullptr) return 0;
      if (!fill(j, n, to)) return -1;
      sink.filled(n * column_);
    }
    return 0;
  }

  const ColumnPlan &plan_;
  size_t nchan_;
  size_t column_;  // bytes of one output column
  bool all_in_order_;
  qav::PickedFactors calibrated_;  // the channels and factors of calibrated output
};

}  // namespace

int read_columns(fiffFile in, const ColumnPlan &plan, ColumnSink &sink) {
  const qavRawInfoRec &info = plan.info;
  const RawLayout &lay = plan.lay;
  const SampleRange &range = plan.range;
  const int64_t lo = range.first, hi = range.first + range.count;
  // The part of the columns at .. at + n - 1 that lies in the range.
  auto overlap = [lo, hi](int64_t at, int64_t n) {
    return std::max<int64_t>(0, std::min(at + n, hi) - std::max(at, lo));
  };
  const Copier copier(plan);
  // What the progress counts: the buffers to read and their bytes, as the
  // directory gives them (a buffer that holds less fails when read).
  auto bytes_of = [&info](const RawBufferRow &row) {
    return static_cast<uint64_t>(std::max(info.rawDir[row.entry].size, 0));
  };
  size_t nbuf = 0;
  uint64_t nbytes = 0;
  for (const RawBufferRow &row : lay.rows)
    if (reads_row(row, range)) {
      nbuf++;
      nbytes += bytes_of(row);  // below 2^31 bytes each, fewer than 2^31 of them
    }
  ReadProgress progress(nbuf, nbytes);
  fiff::OwnedTag buf;  // the one buffer in memory
  int64_t at = 0;  // columns made so far
  // Without a window every buffer is read and checked; with one, the
  // reading ends where the window does.
  for (const RawBufferRow &row : lay.rows) {
    if (range.windowed && at >= hi) break;
    const fiffDirEntryRec &e = info.rawDir[row.entry];
    if (row.first > at) {  // the zeros of the skips before it
      copier.add_zeroes(overlap(at, row.first - at), sink);
      if (plan.events != nullptr) plan.events->add_zeros(overlap(at, row.first - at));
      if (sink.check() == -1) return -1;
      at = row.first;
    }
    // A buffer whose samples cannot be counted leaves the columns of all
    // after it unknown: it is refused unless the window ends before it
    // (also inside the zeros just made).
    if (qav_raw_sample_bytes(e.type) == 0 && (!range.windowed || at < hi)) {
      err_printf_set_error("Cannot process buffers of data type: %d", e.type);
      return -1;
    }
    if (reads_row(row, range)) {
      progress.add(bytes_of(row));
      const auto first = static_cast<size_t>(std::max<int64_t>(0, lo - at));
      const auto end = static_cast<size_t>(std::min<int64_t>(row.nval, hi - at));
      if (copier.add_buffer(in, e, row.nval, first, end, buf, sink) == -1 ||
          sink.check() == -1)
        return -1;
    }
    at += row.nval;
  }
  progress.done();
  std::fprintf(stderr, "%d samples (including skips) read\n", static_cast<int>(range.count));
  return 0;
}
