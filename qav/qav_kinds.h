/*
 * The block and tag kinds of the measurement-data library's own items in
 * FIFF files: named matrices, bad-channel lists, channel information copied
 * from a parent measurement, and forward solutions.
 */
#ifndef QAV_KINDS_H
#define QAV_KINDS_H

/* Blocks. */
#define FIFFB_QAV_FORWARD_SOLUTION 352
#define FIFFB_QAV_PARENT_MEAS_INFO 354
#define FIFFB_QAV_NAMED_MATRIX 357
#define FIFFB_QAV_BAD_CHANNELS 359

/* Tags. */
#define FIFF_QAV_ROW_NAMES 3502         /* names of the rows of a named matrix, colon-joined */
#define FIFF_QAV_COL_NAMES 3503         /* names of its columns */
#define FIFF_QAV_NROW 3504              /* its number of rows */
#define FIFF_QAV_NCOL 3505              /* its number of columns */
#define FIFF_QAV_COORD_FRAME 3506       /* coordinate frame of a forward calculation */
#define FIFF_QAV_BAD_CHANNEL_NAMES 3507 /* a bad-channel list, colon-joined */
#define FIFF_QAV_NSOURCE 3512           /* number of source points */
#define FIFF_QAV_FORWARD_SOLUTION 3520  /* the forward matrix (in a named matrix) */
#define FIFF_QAV_SOURCE_ORIENTATION 3521 /* source orientation constraint */
#define FIFF_QAV_METHOD 3522            /* which channels a forward solution is for */

/* Values of FIFF_QAV_METHOD. */
#define FIFFV_QAV_METHOD_MEG 1
#define FIFFV_QAV_METHOD_EEG 2

#endif
