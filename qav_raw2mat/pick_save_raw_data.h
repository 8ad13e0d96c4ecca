/*
 * Picking the selected channels out of the raw data buffers of a file into
 * one matrix (skipped stretches filled with zeros), and writing that matrix
 * and the description of the measurement into a MAT file as two structure
 * variables, <prefix>_raw and <prefix>_raw_info. The matrix goes into the
 * output file while the buffers are read, unless the output is a device or
 * pipe; it is held in memory only then. Progress goes to standard error;
 * failures return -1 with a message in the error store.
 */
#ifndef QAV_RAW2MAT_PICK_SAVE_RAW_DATA_H
#define QAV_RAW2MAT_PICK_SAVE_RAW_DATA_H

#include <stdint.h>

#include "fiff/fiff_types.h"
#include "matfile/mat_file.h"
#include "qav/qav_raw_routines.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One data buffer, for the table written with --info. */
typedef struct {
  int type;  /* type code of its directory entry */
  int pos;   /* position of its data: the entry's pos + 16 */
  int samp;  /* first sample in the output, skips included */
  int nsamp; /* samples in the buffer */
} bufDefRec, *bufDef;

/* Picks the channels named in pick_chs (matched without regard to case) from
 * every data buffer of in and, when savename is set, writes them with the
 * description. output_data 0 writes only the description and the buffer
 * table. in, info and the names stay the caller's. 0, or -1. */
int pick_save_raw_data(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                       const char *savename, const char *vartag, int output_data);

/* As pick_save_raw_data, refusing a data matrix of more than max_matrix_bytes
 * bytes (0: no limit beyond the MAT-file variable limit). */
int pick_save_raw_data_limited(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                               const char *savename, const char *vartag, int output_data,
                               uint64_t max_matrix_bytes);

/* Writes the MAT file: the data variable (when raw is given) and the
 * description. Takes over raw whatever it returns. Leaves no file behind on
 * failure. 0, or -1. */
int write_raw_file(const char *name, const char *vartag, mxArray *raw, qavRawInfo info,
                   const int *picks, int npick, int nsamp, bufDef bufs, int nbuf);

#ifdef __cplusplus
}
#endif
#endif
