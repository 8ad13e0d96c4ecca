// Channel information of a measurement: one table in scan order, or lists
// by channel kind with the device-to-head transformation and the parent
// block's identifier; the location check of EEG channels; the MEG and EEG
// forward solutions of a forward calculation.
#include "qav/qav_read_forward_solution.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/handles.h"
#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_data.h"
#include "fiff/fiff_tag_header.h"
#include "qav/qav_coord_transforms.h"
#include "qav/qav_handles.h"
#include "qav/qav_internal.h"

namespace {

using fiff::FiffFilePtr;
using base::MallocPtr;
using fiff::OwnedTag;
using qav::copy_of;
using qav::first_block;

const char *const kNoMemory = "Cannot allocate memory for the channel information.";

// What the channel block tells; owned here until handed out.
struct ChannelBlock {
  MallocPtr<fiffChInfoRec> chs;  // nchan entries, null for none
  int nchan = 0;
  bool have_id = false;
  fiffIdRec id{};
  bool have_trans = false;
  fiffCoordTransRec trans{};
};

fiffDirNode channel_block(fiffDirNode tree) {
  if (fiffDirNode parent = first_block(tree, FIFFB_QAV_PARENT_MEAS_INFO)) return parent;
  return first_block(tree, FIFFB_MEAS_INFO);
}

// A new table of n entries, all unfilled (scan number -1). Every channel
// needs a tag of at least an old record, so a count that the file cannot
// hold is refused before anything is allocated; file_size is -1 when the
// length of the file cannot be known.
int start_table(ChannelBlock *cb, const fiffTagRec &tag, long pos, long long file_size) {
  fiff_int_t n;
  if (fiff_tag_get_int(&tag, pos, &n) != 0) return -1;
  const long long min_record = FIFF_OLD_CH_INFO_SIZE + fiff::kTagHeaderBytes;
  if (n < 0 || (file_size >= 0 && n > file_size / min_record)) {
    err_printf_set_error("FIFF_NCHAN : invalid number of channels %d", n);
    return -1;
  }
  MallocPtr<fiffChInfoRec> chs;
  if (n > 0) {
    chs.reset(static_cast<fiffChInfoRec *>(std::calloc((size_t)n, sizeof(fiffChInfoRec))));
    if (!chs) {
      err_set_error(kNoMemory);
      return -1;
    }
    for (size_t k = 0; k < (size_t)n; k++) chs.get()[k].scanNo = -1;
  }
  cb->chs = std::move(chs);  // a table of an earlier count is dropped
  cb->nchan = n;
  return 0;
}

int place_channel(ChannelBlock *cb, const fiffTagRec &tag, long pos) {
  fiffChInfoRec ch;
  if (fiff_tag_get_ch_info(&tag, pos, &ch) != 0) return -1;
  if (ch.scanNo < 1 || ch.scanNo > cb->nchan) {
    err_printf_set_error("FIFF_CH_INFO : scan # out of range %d (%d)!", ch.scanNo, cb->nchan);
    return -1;
  }
  cb->chs.get()[ch.scanNo - 1] = ch;
  return 0;
}

int take_transform(ChannelBlock *cb, const fiffTagRec &tag, long pos) {
  fiffCoordTransRec t;
  if (fiff_tag_get_coord_trans(&tag, pos, &t) != 0) return -1;
  // The last transformation of the block decides, whichever way it goes.
  cb->have_trans = t.from == FIFFV_COORD_DEVICE && t.to == FIFFV_COORD_HEAD;
  if (cb->have_trans) cb->trans = t;
  return 0;
}

bool wanted(int kind, bool split) {
  if (kind == FIFF_NCHAN || kind == FIFF_CH_INFO) return true;
  return split && (kind == FIFF_PARENT_BID || kind == FIFF_TRANSFORM);
}

// The channel block's own tags, in file order; with split also its
// identifier and transformation.
int read_channel_block(fiffFile file, bool split, ChannelBlock *cb) {
  fiffDirNode block = channel_block(file->dirtree);
  if (block == nullptr) {
    err_set_error("Could not find the channel information.");
    return -1;
  }
  const long long file_size = base::stream_length(file->fd);
  OwnedTag tag;
  for (int k = 0; k < block->nent; k++) {
    const fiffDirEntryRec &e = block->dir[k];
    if (!wanted(e.kind, split)) continue;
    if (fiff_read_this_tag(file->fd, e.pos, &tag) < 0) return -1;
    int res = 0;
    switch (e.kind) {
      case FIFF_NCHAN:
        res = start_table(cb, tag, e.pos, file_size);
        break;
      case FIFF_CH_INFO:
        res = place_channel(cb, tag, e.pos);
        break;
      case FIFF_PARENT_BID:
        res = fiff_tag_get_id(&tag, e.pos, &cb->id);
        cb->have_id = res == 0;
        break;
      default:
        res = take_transform(cb, tag, e.pos);
        break;
    }
    if (res != 0) return -1;
  }
  // Filled entries are counted, not tags: a repeated scan number leaves
  // another entry unfilled.
  for (int k = 0; k < cb->nchan; k++) {
    if (cb->chs.get()[k].scanNo < 1) {
      err_set_error("Some of the channel information was missing.");
      return -1;
    }
  }
  return 0;
}

// The channels of one kind, in scan order; null for none.
struct KindList {
  MallocPtr<fiffChInfoRec> chs;
  int n = 0;
};

int pick_kind(const ChannelBlock &cb, int kind, KindList *out) {
  int n = 0;
  for (int k = 0; k < cb.nchan; k++) n += cb.chs.get()[k].kind == kind;
  if (n == 0) return 0;
  out->chs.reset(static_cast<fiffChInfoRec *>(std::malloc((size_t)n * sizeof(fiffChInfoRec))));
  if (!out->chs) {
    err_set_error(kNoMemory);
    return -1;
  }
  for (int k = 0, j = 0; k < cb.nchan; k++)
    if (cb.chs.get()[k].kind == kind) out->chs.get()[j++] = cb.chs.get()[k];
  out->n = n;
  return 0;
}

void hand_out(KindList *list, fiffChInfo *chsp, int *np) {
  if (chsp == nullptr) return;
  *chsp = list->chs.release();
  if (np != nullptr) *np = list->n;
}

}  // namespace

int qav_read_all_ch_info(const char *name, fiffChInfo *chsp, int *nchanp) {
  FiffFilePtr file(fiff_open(name));
  if (!file) return -1;
  ChannelBlock cb;
  if (read_channel_block(file.get(), false, &cb) != 0) return -1;
  file.reset();
  if (chsp != nullptr) *chsp = cb.chs.release();
  if (nchanp != nullptr) *nchanp = cb.nchan;
  return 0;
}

int qav_read_meg_comp_eeg_ch_info(const char *name, fiffChInfo *megp, int *nmegp,
                                  fiffChInfo *meg_compp, int *nmeg_compp, fiffChInfo *eegp,
                                  int *neegp, fiffCoordTrans *meg_head_t, fiffId *idp) {
  FiffFilePtr file(fiff_open(name));
  if (!file) return -1;
  ChannelBlock cb;
  if (read_channel_block(file.get(), true, &cb) != 0) return -1;

  MallocPtr<fiffCoordTransRec> trans;
  if (meg_head_t != nullptr) {
    if (cb.have_trans) {
      trans = copy_of(&cb.trans, 1);
      if (!trans) {
        err_set_error(kNoMemory);
        return -1;
      }
    } else {
      // The inverse of a head-to-device transformation serves too.
      trans.reset(qav_read_meas_transform(name));
      if (!trans) {
        err_set_error("MEG -> head coordinate transformation not found.");
        return -1;
      }
    }
  }
  MallocPtr<fiffIdRec> id;
  if (idp != nullptr && cb.have_id) {
    id = copy_of(&cb.id, 1);
    if (!id) {
      err_set_error(kNoMemory);
      return -1;
    }
  }
  KindList meg, comp, eeg;
  if (pick_kind(cb, FIFFV_MEG_CH, &meg) != 0 ||
      (meg_compp != nullptr && pick_kind(cb, FIFFV_MEG_COMP_CH, &comp) != 0) ||
      pick_kind(cb, FIFFV_EEG_CH, &eeg) != 0)
    return -1;
  file.reset();

  hand_out(&meg, megp, nmegp);
  hand_out(&comp, meg_compp, nmeg_compp);
  hand_out(&eeg, eegp, neegp);
  if (meg_head_t != nullptr) *meg_head_t = trans.release();
  if (idp != nullptr) *idp = id.release();
  return 0;
}

int qav_read_meg_eeg_ch_info(const char *name, fiffChInfo *megp, int *nmegp, fiffChInfo *eegp,
                             int *neegp, fiffCoordTrans *meg_head_t, fiffId *idp) {
  return qav_read_meg_comp_eeg_ch_info(name, megp, nmegp, nullptr, nullptr, eegp, neegp,
                                       meg_head_t, idp);
}

int qav_check_chinfo(const fiffChInfoRec *chs, int nch) {
  for (int k = 0; k < nch; k++) {
    if (chs[k].kind != FIFFV_EEG_CH) continue;
    const float *r = chs[k].chpos.r0;
    // The sum in single precision, its root in double; a NaN compares false.
    const float sum = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (std::sqrt((double)sum) < 0.02f) {
      err_set_error("Some EEG channels do not have locations assigned.");
      return -1;
    }
  }
  return 0;
}

// ---- Forward solutions --------------------------------------------------------

namespace {

bool has_kind(fiffDirNode block, int kind) { return qav::entry_of(block, kind) != nullptr; }

// Position of the block's first tag of kind, for messages.
long block_entry_pos(fiffDirNode block, int kind) {
  const fiffDirEntryRec *e = qav::entry_of(block, kind);
  return e != nullptr ? e->pos : -1;
}

using fiff::TagPtr;
using qav::NamedMatrixPtr;

// The first integer of the block's tag of kind; -1 with the lookup's or the
// reader's message.
int block_int(fiffFile file, fiffDirNode block, int kind, int *value) {
  TagPtr tag(fiff_dir_tree_get_tag(file, block, kind));
  if (!tag) return -1;
  return fiff_tag_get_int(tag.get(), block_entry_pos(block, kind), value);
}

// The method a block is for, or 0 when it gives none that can be read: such
// a block is passed over.
int block_method(fiffFile file, fiffDirNode block) {
  if (!has_kind(block, FIFF_QAV_METHOD)) return 0;
  int method = 0;
  return block_int(file, block, FIFF_QAV_METHOD, &method) == 0 ? method : 0;
}

struct Forward {
  NamedMatrixPtr matrix;
  int source_ori = 0;
  int coord_frame = FIFFV_COORD_HEAD;
};

int read_forward(fiffFile file, fiffDirNode block, const char *missing_matrix, Forward *out) {
  int unused;
  if (block_int(file, block, FIFF_QAV_SOURCE_ORIENTATION, &out->source_ori) != 0) return -1;
  if (has_kind(block, FIFF_QAV_COORD_FRAME) &&
      block_int(file, block, FIFF_QAV_COORD_FRAME, &out->coord_frame) != 0)
    return -1;
  if (block_int(file, block, FIFF_QAV_NSOURCE, &unused) != 0 ||
      block_int(file, block, FIFF_NCHAN, &unused) != 0)
    return -1;
  out->matrix.reset(qav_read_named_matrix(file, block, FIFF_QAV_FORWARD_SOLUTION));
  if (!out->matrix) {
    err_set_error(missing_matrix);
    return -1;
  }
  return 0;
}

void hand_out(Forward *f, qavNamedMatrix *matrixp, int *source_ori, int *coord_frame) {
  if (matrixp != nullptr) *matrixp = f->matrix.release();
  if (source_ori != nullptr) *source_ori = f->source_ori;
  if (coord_frame != nullptr) *coord_frame = f->coord_frame;
}

}  // namespace

int qav_read_forward_solution(const char *name, int include_meg, int include_eeg,
                              qavNamedMatrix *meg_forwardp, qavNamedMatrix *eeg_forwardp,
                              int *source_ori, int *coord_frame) {
  FiffFilePtr file(fiff_open(name));
  if (!file) return -1;
  MallocPtr<fiffDirNode> blocks(fiff_dir_tree_find(file->dirtree, FIFFB_QAV_FORWARD_SOLUTION));
  if (!blocks) return -1;
  if (blocks.get()[0] == nullptr) {
    err_set_error("Could not find any forward solutions.");
    return -1;
  }
  // A later block of a method replaces an earlier one.
  fiffDirNode meg_block = nullptr, eeg_block = nullptr;
  for (fiffDirNode *b = blocks.get(); *b != nullptr; b++) {
    const int method = block_method(file.get(), *b);
    if (method == FIFFV_QAV_METHOD_MEG) meg_block = *b;
    if (method == FIFFV_QAV_METHOD_EEG) eeg_block = *b;
  }
  if (include_meg && meg_block == nullptr) {
    err_set_error("MEG forward solution not found.");
    return -1;
  }
  if (include_eeg && eeg_block == nullptr) {
    err_set_error("EEG forward solution not found.");
    return -1;
  }
  Forward meg, eeg;
  if (include_meg &&
      read_forward(file.get(), meg_block, "MEG forward solution matrix not found", &meg) != 0)
    return -1;
  if (include_eeg &&
      read_forward(file.get(), eeg_block, "EEG forward solution matrix not found", &eeg) != 0)
    return -1;
  if (include_meg && include_eeg) {
    if (meg.matrix->nrow != eeg.matrix->nrow) {
      err_set_error("Number of source points does not match in the MEG and EEG forward matrices.");
      return -1;
    }
    if (meg.source_ori != eeg.source_ori) {
      err_set_error("Source orientation constraints do not match between MEG and EEG");
      return -1;
    }
    if (meg.coord_frame != eeg.coord_frame) {
      err_set_error("Forward calculation coordinate frames do not match between MEG and EEG");
      return -1;
    }
  }
  file.reset();
  if (include_meg) hand_out(&meg, meg_forwardp, source_ori, coord_frame);
  if (include_eeg) hand_out(&eeg, eeg_forwardp, source_ori, coord_frame);
  return 0;
}
