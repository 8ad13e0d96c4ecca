/*
 * Private to the converter (C++): where the picked data go, one unit per way
 * of writing them. Each gives the sink for the reading pass and writes what
 * it holds once every buffer was read, so that the messages come in one
 * order whatever the way: the reading's progress, then "Writing %s..." and
 * the variables (or the failure to make the file).
 *
 * - no output file: the buffers are read and checked, nothing is kept;
 * - a regular file (or nothing yet) at the path: written through a
 *   temporary file, the data variable streamed into it while the buffers
 *   are read (a write that fails stops the reading, with the system's
 *   reason); a version 7.3 file is always written so, its data in chunks of
 *   whole buffers;
 * - a device or pipe, which cannot take back what it was given: the data
 *   are gathered in a matrix in memory and written only once all were read;
 * - a path where no file can be made: the buffers are read as without an
 *   output, then "Could not create file %s : %s" is reported with the
 *   system's reason.
 *
 * The description alone (--info) is a unit of its own: no data are read.
 * Every open output is discarded on any way out but a complete write.
 */
#ifndef QAV_RAW2MAT_RAW_OUTPUTS_H
#define QAV_RAW2MAT_RAW_OUTPUTS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "qav/qav_raw_routines.h"
#include "qav_raw2mat/raw_columns.h"
#include "qav_raw2mat/raw_layout.h"
#include "qav_raw2mat/sample_window.h"

// What every output needs to know of the run.
struct OutputPlan {
  qavRawInfo info;
  const std::vector<int> &picks;
  const RawLayout &lay;
  const SampleRange &range;  // the samples converted
  const char *savename;      // null: no output file
  const char *vartag;
  uint64_t max_matrix_bytes;  // 0: only the MAT-file variable limit
  bool calibrated = false;    // floats in physical units
  // of matOpen: "w" version 6, "wz" version 7, "w7.3" or "w7.3n" version 7.3
  const char *mat_mode = "w";
  // With events: the trigger channel, and the events the reading pass
  // finds on it, which the description lists.
  int trigger = -1;
  TriggerEvents *events = nullptr;
};

class DataOutput {
 public:
  virtual ~DataOutput() = default;
  // Where the reading pass puts its columns.
  virtual ColumnSink &columns() = 0;
  // After the reading: writes the output. 0, or -1 with the message.
  virtual int finish() = 0;
};

/* The output for data of the class cls, ready for the reading pass: null
 * with the message when the data cannot fit one (too large for a MAT file
 * variable or for the caller's limit, or no matrix for them in memory).
 * Opens the output file. Throws std::bad_alloc. */
std::unique_ptr<DataOutput> open_data_output(const OutputPlan &plan, mxClassID cls);

/* --info: the description and the buffer table into the output file, when
 * there is one. 0, or -1 with the message. Throws nothing. */
int write_description_only(const OutputPlan &plan);

#endif
