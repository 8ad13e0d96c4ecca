/*
 * Channel information of a measurement, from the first
 * FIFFB_QAV_PARENT_MEAS_INFO block of a FIFF file or, when there is none,
 * its first FIFFB_MEAS_INFO block (that block's own tags only): as one
 * table in scan order, or split into MEG, MEG compensation and EEG channels
 * with the device-to-head transformation and the parent block's
 * identifier. A check that EEG channels have locations. The blocks of a
 * forward calculation are described by the kinds below.
 *
 * Every array, record, identifier and transformation handed out is new and
 * belongs to the caller, who releases it with free; an empty list is null
 * with a count of 0. Failures return -1 with one message in the error
 * store, and then no output is written.
 */
#ifndef QAV_READ_FORWARD_SOLUTION_H
#define QAV_READ_FORWARD_SOLUTION_H

#include "fiff/fiff_types.h"
#include "qav/qav_kinds.h"


#ifdef __cplusplus
extern "C" {
#endif

/* The channels of the file name, entry k holding scan number k + 1. A
 * FIFF_NCHAN starts a new table; each entry must be filled by one
 * FIFF_CH_INFO. 0, or -1 with a message. */
int qav_read_all_ch_info(const char *name, fiffChInfo *chsp, int *nchanp);

/* The channels of kind FIFFV_MEG_CH, FIFFV_MEG_COMP_CH and FIFFV_EEG_CH, each
 * list in scan order (channels of other kinds are left out); the
 * identifier of the last FIFF_PARENT_BID (null when none); and the
 * device-to-head transformation: that of the block's last FIFF_TRANSFORM, or,
 * when it gives none, the one found among all tags of the file (searched
 * only when meg_head_t is given; finding none is a failure). Any output may
 * be null: that item is then released. 0, or -1 with a message. */
int qav_read_meg_comp_eeg_ch_info(const char *name, fiffChInfo *megp, int *nmegp,
                                  fiffChInfo *meg_compp, int *nmeg_compp, fiffChInfo *eegp,
                                  int *neegp, fiffCoordTrans *meg_head_t, fiffId *idp);
/* The same without the compensation channels. */
int qav_read_meg_eeg_ch_info(const char *name, fiffChInfo *megp, int *nmegp, fiffChInfo *eegp,
                             int *neegp, fiffCoordTrans *meg_head_t, fiffId *idp);

/* 0 when every EEG channel of chs lies at least 2 cm from the origin (a NaN
 * location passes); -1 with a message. */
int qav_check_chinfo(const fiffChInfoRec *chs, int nch);

#ifdef __cplusplus
}
#endif
#endif
