/*
 * The description of a raw data file: channels, sampling, filters, the
 * device-to-head transformation, the samples per buffer, and a copy of the
 * raw data block's own directory entries, so that buffers can be read without
 * searching the file again. Every pointer in the record is owned by it.
 * Single data buffers are read from those entries, calibrated, into rows the
 * caller owns.
 *
 * Threads: no state is kept; different files and records may be used from
 * different threads at once, an open file by one thread at a time.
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

/* One data buffer, calibrated: the samples of the picked channels as floats,
 * each the stored sample (a 32-bit integer loses its low bits beyond 24
 * significant ones) times range * cal of its channel, in single precision.
 * ent is the buffer's directory entry (its type says how the samples are
 * stored), nchan the channels of the buffer and of chs, pickno the npick
 * channel indices to deliver (npick 0: all nchan in their own order, pickno
 * unused). The buffer must hold exactly nsamp samples of all channels, by
 * the size of its tag as read (bytes beyond the last whole sample are
 * ignored): the short last buffer of a file is read with its own count.
 * qav_read_raw_buffer fills nsamp rows of npick floats, sample by sample;
 * qav_read_raw_buffer_t npick rows of nsamp floats, channel by channel; the
 * caller provides the rows (qav_cmatrix). 0, or -1 with a message and
 * nothing written into data: "We are not prepared to handle raw data type:
 * %d", "Incorrect number of samples in buffer." (also for nchan <= 0), a
 * pick outside the buffer, or the tag reader's message. */
int qav_read_raw_buffer(fiffFile in, const fiffDirEntryRec *ent, float **data, int nchan,
                        int nsamp, const fiffChInfoRec *chs, const int *pickno, int npick);
int qav_read_raw_buffer_t(fiffFile in, const fiffDirEntryRec *ent, float **data, int nchan,
                          int nsamp, const fiffChInfoRec *chs, const int *pickno, int npick);

#ifdef __cplusplus
}
#endif
#endif
