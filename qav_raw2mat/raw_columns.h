/*
 * Private to the converter (C++): the reading pass. Each data buffer is read
 * once, as the file has it, and the picked channels of its samples become
 * columns of the output (npick values each, in host order); skipped
 * stretches become columns of zeros. Where the columns go is a ColumnSink:
 * nowhere, into a matrix in memory, or out to the data variable of an open
 * MAT file in pieces.
 */
#ifndef QAV_RAW2MAT_RAW_COLUMNS_H
#define QAV_RAW2MAT_RAW_COLUMNS_H

#include <cstddef>
#include <span>
#include <vector>

#include "fiff/fiff_types.h"
#include "matfile/mat_file.h"
#include "qav/qav_raw_routines.h"
#include "qav_raw2mat/raw_layout.h"
#include "qav_raw2mat/sample_window.h"
#include "qav_raw2mat/trigger_events.h"

// Where the reading pass puts the columns it makes.
class ColumnSink {
 public:
  virtual ~ColumnSink() = default;
  // Room for the next nbytes of columns; null when the columns are not kept.
  virtual char *room(size_t nbytes) = 0;
  // The room last handed out holds its nbytes.
  virtual void filled(size_t nbytes) = 0;
  // True when the sink can pass on columns made elsewhere (take) without
  // their being copied into its room.
  virtual bool takes_columns() const { return false; }
  virtual void take(std::span<const std::byte>) {}
  // The next nbytes of columns are zeros.
  virtual void add_zeros(size_t nbytes);
  // 0 while the columns are kept; -1 with the message once they can no
  // longer be (a write to the output failed).
  virtual int check() { return 0; }
};

// The buffers are only read and checked.
class NoColumns : public ColumnSink {
 public:
  char *room(size_t) override { return nullptr; }
  void filled(size_t) override {}
};

// Into the element storage of a matrix of the counted size.
class MatrixColumns : public ColumnSink {
 public:
  explicit MatrixColumns(void *storage) : next_(static_cast<char *>(storage)) {}
  char *room(size_t) override { return next_; }
  void filled(size_t nbytes) override { next_ += nbytes; }

 private:
  char *next_;
};

// To the data variable of an open file (matBeginStructVariable done),
// through one small, reused piece of memory. The file remembers a failed
// write; check() reports it as "Could not write file %s : %s" with name.
class FileColumns : public ColumnSink {
 public:
  FileColumns(MATFile *mfp, const char *name) : mfp_(mfp), name_(name) {}
  char *room(size_t nbytes) override;
  void filled(size_t nbytes) override;
  bool takes_columns() const override { return true; }
  void take(std::span<const std::byte> columns) override;
  void add_zeros(size_t nbytes) override;
  int check() override;

 private:
  MATFile *mfp_;
  const char *name_;
  std::vector<char> piece_;
};

// What the reading pass needs besides the file: the description, the
// channel of each output row, the layout of the counting pass and the
// samples it converts of it.
struct ColumnPlan {
  const qavRawInfoRec &info;
  const std::vector<int> &picks;  // each in 0 .. info.nchan - 1
  const RawLayout &lay;
  const SampleRange &range;       // within 0 .. lay.nsamp
  // Bytes of one sample of the output as stored, when not calibrated: the
  // width of every buffer read. A buffer is decoded by its own type.
  size_t width;
  // Calibrated output: one factor per output row, the columns being floats
  // of the stored samples times it; null: the samples as stored.
  const float *factors = nullptr;
  // With events: the trigger channel (0 .. info.nchan - 1, picked or not),
  // whose values in the range are fed to them from each buffer read and as
  // the zeros of each skip.
  int trigger = -1;
  TriggerEvents *events = nullptr;
};

/* Prints "Reading data", a dot per buffer read, "[done]" and the count of
 * samples converted, and puts every column of the range into sink. With a
 * window only the buffers that hold a sample of it are read. 0, or -1 with
 * the message (a buffer that is not what its directory entry promised, or
 * of a type that holds no samples reached before the range's last sample,
 * or the sink's failure, which stops the reading after the dots of the
 * buffers read). Throws std::bad_alloc. */
int read_columns(fiffFile in, const ColumnPlan &plan, ColumnSink &sink);

#endif
