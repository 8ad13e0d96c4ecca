/*
 * The description of a raw data file: channels, sampling, filters, the
 * device-to-head transformation, the samples per buffer, and a copy of the
 * raw data block's own directory entries, so that buffers can be read without
 * searching the file again. Every pointer in the record is owned by it.
 */
#ifndef QAV_RAW_ROUTINES_H
#define QAV_RAW_ROUTINES_H

#include "fiff/fiff_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  char *filename;        /* the name given to qav_load_raw_info */
  fiffId id;             /* of the measurement block, or null */
  int nchan;
  fiffChInfo chInfo;     /* nchan records in scanning order */
  int coord_frame;       /* FIFFV_COORD_DEVICE */
  fiffCoordTrans trans;  /* device to head, or null */
  float sfreq;
  float lowpass;
  float highpass;
  fiffTimeRec start_time;
  int buf_size;          /* samples in one data buffer, from the first */
  int zandri_data;       /* 1 when read from FIFFB_ZANDRI_RAW_DATA */
  fiffDirEntry rawDir;   /* the raw data block's own entries, in file order */
  int ndir;
} qavRawInfoRec, *qavRawInfo;

/* 0 and a new record in *infop; -1 with a message, *infop untouched. A file
 * with only the alternative raw data block loads only with allow_zandri. */
int qav_load_raw_info(const char *name, int allow_zandri, qavRawInfo *infop);
/* Releases the record and all it owns; null is ignored. */
void qav_free_raw_info(qavRawInfo info);
/* Bytes of one channel's sample in a data buffer of the type: 2 for
 * FIFFT_SHORT and FIFFT_SAMPLE16, 4 for FIFFT_INT and FIFFT_FLOAT, 0 for any
 * type that holds no raw samples. */
int qav_raw_sample_bytes(int type);
/* 1 with a raw data or continuous data block, 0 without, -1 when the file
 * cannot be opened. */
int qav_is_raw_data_file(const char *name);

#ifdef __cplusplus
}
#endif
#endif
