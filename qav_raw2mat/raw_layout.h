/*
 * Private to the converter (C++): the first pass over the raw data
 * directory of a description, which counts the samples of every data buffer
 * and the buffers that skips leave out, before anything is read or made.
 * The reading pass follows its numbers instead of reading the skips again,
 * so both agree by construction and the columns it makes are exactly the
 * ones counted here.
 */
#ifndef QAV_RAW2MAT_RAW_LAYOUT_H
#define QAV_RAW2MAT_RAW_LAYOUT_H

#include <cstdint>
#include <vector>

#include "fiff/fiff_types.h"
#include "qav/qav_raw_routines.h"
#include "qav_raw2mat/raw_mat_output.h"
#include "qav_raw2mat/sample_window.h"

// A data buffer of the directory and the columns its samples fill.
struct RawBufferRow {
  size_t entry;   // index into info.rawDir
  int64_t first;  // its first column: the samples and skips before it
  int nval;       // samples the buffer promises
};

struct RawLayout {
  int64_t nsamp = 0;               // columns, skips included; at most INT32_MAX
  int last_type = 0;               // type of the last data buffer
  std::vector<RawBufferRow> rows;  // one per data buffer, in file order
  std::vector<bufDefRec> bufs;     // with a buffer table: one row per data buffer
};

/* The class of the data matrix for buffers of the type; mxUNKNOWN_CLASS for
 * a type that holds no raw samples. */
mxClassID raw_matrix_class(int type);

/* Walks info.rawDir once, reading only the skip tags (from in), and counts
 * each buffer by its own type. With buffer_table the table of --info is
 * made, listing each buffer with its type. info has channels and a buffer
 * size. 0, or -1 with the message. Throws std::bad_alloc. */
int count_raw_layout(fiffFile in, const qavRawInfoRec &info, bool buffer_table, RawLayout &lay);

/* True when the reading pass reads the buffer of row: every buffer without
 * a window, with one those that hold a sample of it. */
bool reads_row(const RawBufferRow &row, const SampleRange &range);

/* The type of the samples as stored, for a matrix that holds them: that of
 * the first buffer read that holds samples (the last buffer's when none
 * is read). 0, or -1 with "Raw data buffers of different types (%d and %d)
 * cannot be combined" when the buffers read need two matrix classes. */
int read_type(const qavRawInfoRec &info, const RawLayout &lay, const SampleRange &range,
              int *type);

#endif
