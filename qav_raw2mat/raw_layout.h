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

/* Walks info.rawDir once, reading only the skip tags (from in). With
 * buffer_table the table of --info is made, listing each buffer with its
 * own type; without it the buffers must all suit one matrix class. info
 * has channels and a buffer size. 0, or -1 with the message. Throws
 * std::bad_alloc. */
int count_raw_layout(fiffFile in, const qavRawInfoRec &info, bool buffer_table, RawLayout &lay);

#endif
