/*
 * Channel information of a measurement, from the first
 * FIFFB_QAV_PARENT_MEAS_INFO block of a FIFF file or, when there is none,
 * its first FIFFB_MEAS_INFO block (that block's own tags only): as one
 * table in scan order, or split into MEG, MEG compensation and EEG channels
 * with the device-to-head transformation and the parent block's
 * identifier. A check that EEG channels have locations. The MEG and EEG
 * forward solutions of a forward calculation (FIFFB_QAV_FORWARD_SOLUTION
 * blocks, qav_kinds.h), each a named matrix with its source orientation and
 * coordinate frame.
 *
 * Every array, record, identifier and transformation handed out is new and
 * belongs to the caller, who releases it with free; an empty list is null
 * with a count of 0. Failures return -1 with one message in the error
 * store, and then no output is written.
 *
 * Threads: each call opens, reads and closes its own file; any may be
 * called from several threads at once.
 */
#ifndef QAV_READ_FORWARD_SOLUTION_H
#define QAV_READ_FORWARD_SOLUTION_H

#include "fiff/fiff_types.h"
#include "qav/qav_kinds.h"
#include "qav/qav_named_matrix.h"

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

/* The forward solutions of the file name: of the FIFFB_QAV_FORWARD_SOLUTION
 * blocks, the last one whose FIFF_QAV_METHOD is FIFFV_QAV_METHOD_MEG, and the
 * last FIFFV_QAV_METHOD_EEG one (blocks without the tag, or with another
 * method, are passed over). A block that is read must hold, among its own
 * tags, FIFF_QAV_SOURCE_ORIENTATION, FIFF_QAV_NSOURCE and FIFF_NCHAN (the
 * last two are not used, but without them the block is refused with the
 * lookup's "Desired tag (%s [%d]) not found"), and a named-matrix block
 * (qav_named_matrix.h) whose matrix is of kind FIFF_QAV_FORWARD_SOLUTION;
 * FIFF_QAV_COORD_FRAME is optional. For each of include_meg and include_eeg
 * that is set, the forward matrix (a named matrix, FIFF_QAV_FORWARD_SOLUTION)
 * of that block goes to *meg_forwardp or *eeg_forwardp (released with
 * qav_free_named_matrix), and its source orientation and coordinate frame
 * (FIFFV_COORD_HEAD when the block gives none) to *source_ori and
 * *coord_frame; with both, their row counts, orientations and frames must
 * agree. With neither, only the presence of a forward-solution block is
 * checked. A null output releases its item. 0, or -1 with a message and no
 * output written. */
int qav_read_forward_solution(const char *name, int include_meg, int include_eeg,
                              qavNamedMatrix *meg_forwardp, qavNamedMatrix *eeg_forwardp,
                              int *source_ori, int *coord_frame);

#ifdef __cplusplus
}
#endif
#endif
