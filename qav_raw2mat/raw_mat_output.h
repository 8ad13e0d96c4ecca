/*
 * The converter's output file: a MAT file of two 1 x 1 structure variables,
 * <prefix>_raw with the field data (the picked channels by samples, as the
 * raw file stores them) and <prefix>_raw_info, the description of the
 * measurement for the picked channels (with the buffer table under --info).
 * The prefix is the variable tag, "QAV" when it is null or empty. Progress
 * goes to standard error. A run that fails leaves the output path as it was:
 * no partial file and no temporary file stays behind.
 */
#ifndef QAV_RAW2MAT_RAW_MAT_OUTPUT_H
#define QAV_RAW2MAT_RAW_MAT_OUTPUT_H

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

/* Writes the MAT file name: the data variable (when raw is given) and the
 * description of the channels picks[0 .. npick-1] of info, with nsamp
 * samples and, when bufs is given, its nbuf rows as the buffer table. Takes
 * over raw whatever it returns. 0, or -1 with the message. */
int write_raw_file(const char *name, const char *vartag, mxArray *raw, qavRawInfo info,
                   const int *picks, int npick, int nsamp, const bufDefRec *bufs, int nbuf);

#ifdef __cplusplus
}
#endif
#endif
