/*
 * Picking the selected channels out of the raw data buffers of a file into
 * one matrix (skipped stretches filled with zeros), and writing that matrix
 * and the description of the measurement into a MAT file as two structure
 * variables, <prefix>_raw and <prefix>_raw_info (raw_mat_output.h). The
 * matrix goes into the output file while the buffers are read, unless the
 * output is a device or pipe; it is held in memory only then. Progress goes
 * to standard error; failures return -1 with a message in the error store.
 */
#ifndef QAV_RAW2MAT_PICK_SAVE_RAW_DATA_H
#define QAV_RAW2MAT_PICK_SAVE_RAW_DATA_H

#include <stdint.h>

#include "fiff/fiff_types.h"
#include "qav/qav_raw_routines.h"
#include "qav_raw2mat/raw_mat_output.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Picks the channels named in pick_chs from every data buffer of in and,
 * when savename is set, writes them with the description. A name takes the
 * channel of exactly that name; a name listed again takes the next channel
 * of exactly that name while there is one, else the first; a name with no
 * exact match takes the first channel whose name differs only in letter
 * case. output_data 0 writes only the description and the buffer table. in,
 * info and the names stay the caller's. 0, or -1. */
int pick_save_raw_data(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                       const char *savename, const char *vartag, int output_data);

/* As pick_save_raw_data, refusing a data matrix of more than max_matrix_bytes
 * bytes (0: no limit beyond the MAT-file variable limit). */
int pick_save_raw_data_limited(fiffFile in, qavRawInfo info, char **pick_chs, int npick,
                               const char *savename, const char *vartag, int output_data,
                               uint64_t max_matrix_bytes);

#ifdef __cplusplus
}
#endif
#endif
