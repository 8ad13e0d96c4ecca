#include "qav_raw_routines.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "base/checked.h"
#include "base/handles.h"
#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_view.h"
#include "qav/qav_internal.h"
#include "qav/qav_misc.h"
#include "qav/qav_raw_routines_internal.h"
#include "qav/qav_raw_samples.h"

namespace {

using base::MallocPtr;
using fiff::OwnedTag;
using fiff::TagView;
using FilePtr = fiff::FiffFilePtr;
using qav::copy_of;
using qav::first_block;

const char *const kNchanRange = "FIFF_NCHAN : channel count out of range!";

fiffDirNode find_raw(fiffFile file) {
  if (fiffDirNode raw = first_block(file->dirtree, FIFFB_RAW_DATA)) return raw;
  return first_block(file->dirtree, FIFFB_CONT_DATA);
}

fiffDirNode find_zandri(fiffFile file) {
  return first_block(file->dirtree, FIFFB_ZANDRI_RAW_DATA);
}

fiffDirNode find_meas(fiffDirNode raw) {
  for (fiffDirNode n = raw; n != nullptr; n = n->parent)
    if (n->type == FIFFB_MEASUREMENT) return n;
  return nullptr;
}

fiffDirNode find_meas_info(fiffDirNode meas) {
  for (int k = 0; k < meas->nchild; k++)
    if (meas->children[k]->type == FIFFB_MEAS_INFO) return meas->children[k];
  return nullptr;
}

// What the measurement info block tells; pointers owned here until handed to
// the record.
struct MeasInfo {
  int nchan = 0;
  MallocPtr<fiffChInfoRec> chs;
  float sfreq = 0.0f;
  float lowpass = -1.0f;
  float highpass = -1.0f;
  bool have_trans = false;
  fiffCoordTransRec trans{};
  bool have_date = false;
  fiffTimeRec date{};
  // Items still missing: channel count, sampling frequency, both filters,
  // and one per channel record once the count is known. Repeated tags can
  // drive it far in either direction, hence the width.
  int64_t to_find = 4;
};

bool is_dev_head(const fiffCoordTransRec &t) {
  return t.from == FIFFV_COORD_DEVICE && t.to == FIFFV_COORD_HEAD;
}

// Every channel record needs a tag of at least the old record's size, so a
// count that the file cannot hold is refused before anything is allocated.
// file_size is -1 when the length of the file cannot be known.
int set_nchan(MeasInfo *mi, fiff_int_t nchan, long long file_size) {
  const long long min_record = FIFF_OLD_CH_INFO_SIZE + fiff::kTagHeaderBytes;
  if (nchan < 0 || (file_size >= 0 && nchan > file_size / min_record)) {
    err_set_error(kNchanRange);
    return -1;
  }
  // calloc: a record no FIFF_CH_INFO fills stays zero, scanNo aside.
  MallocPtr<fiffChInfoRec> chs(
      static_cast<fiffChInfoRec *>(std::calloc(nchan > 0 ? nchan : 1, sizeof(fiffChInfoRec))));
  if (!chs) {
    err_set_error("qav_load_raw_info: memory allocation failed.");
    return -1;
  }
  for (int k = 0; k < nchan; k++) chs.get()[k].scanNo = -1;
  mi->chs = std::move(chs);  // a repeated count releases the earlier table
  mi->nchan = nchan;
  mi->to_find += nchan - 1;
  return 0;
}

int take_ch_info(MeasInfo *mi, const TagView &tag) {
  fiffChInfoRec ch;
  if (!tag.ch_info(0, &ch)) return -1;
  if (ch.scanNo < 1 || ch.scanNo > mi->nchan) {
    err_set_error("FIFF_CH_INFO : scan # out of range!");
    return -1;
  }
  mi->chs.get()[ch.scanNo - 1] = ch;
  mi->to_find--;
  return 0;
}

int take_date(MeasInfo *mi, const TagView &tag) {
  if (!tag.read(0, &mi->date)) return -1;
  mi->have_date = true;
  return 0;
}

// Only the kinds that carry the description are read: the others would cost
// a read, and memory, for nothing.
bool wanted_in_meas_info(int kind) {
  switch (kind) {
    case FIFF_NCHAN:
    case FIFF_SFREQ:
    case FIFF_CH_INFO:
    case FIFF_DATE:
    case FIFF_LOWPASS:
    case FIFF_TRANSFORM:
    case FIFF_HIGHPASS:
      return true;
    default:
      return false;
  }
}

// kind is the directory entry's, which chose the tag.
int take_meas_info_tag(MeasInfo *mi, int kind, const TagView &tag, long long file_size) {
  switch (kind) {
    case FIFF_NCHAN: {
      fiff_int_t n;
      if (!tag.read(0, &n)) return -1;
      return set_nchan(mi, n, file_size);
    }
    case FIFF_SFREQ:
      if (!tag.read(0, &mi->sfreq)) return -1;
      mi->to_find--;
      return 0;
    case FIFF_CH_INFO:
      return take_ch_info(mi, tag);
    case FIFF_DATE:
      return take_date(mi, tag);
    case FIFF_LOWPASS:
      if (!tag.read(0, &mi->lowpass)) return -1;
      mi->to_find--;
      return 0;
    case FIFF_TRANSFORM: {
      fiffCoordTransRec t;
      if (!tag.read(0, &t)) return -1;
      if (is_dev_head(t)) {
        mi->trans = t;
        mi->have_trans = true;
      }
      return 0;
    }
    case FIFF_HIGHPASS:
      if (!tag.read(0, &mi->highpass)) return -1;
      mi->to_find--;
      return 0;
    default:
      return 0;
  }
}

// The device-to-head transformation of the first HPI result block inside the
// measurement info block, used when the block's own level has none.
int find_hpi_trans(fiffFile file, fiffDirNode meas_info, fiffTag tag, MeasInfo *mi) {
  fiffDirNode hpi = first_block(meas_info, FIFFB_HPI_RESULT);
  if (hpi == nullptr) return 0;
  for (int k = 0; k < hpi->nent; k++) {
    const fiffDirEntryRec &e = hpi->dir[k];
    if (e.kind != FIFF_TRANSFORM) continue;
    if (fiff_read_this_tag(file->fd, e.pos, tag) == -1) return -1;
    fiffCoordTransRec t;
    if (!TagView::host(tag, e.pos).read(0, &t)) return -1;
    if (is_dev_head(t)) {
      mi->trans = t;
      mi->have_trans = true;
      return 0;
    }
  }
  return 0;
}

int get_meas_info(fiffFile file, fiffDirNode meas_info, fiffTag tag, long long file_size,
                  MeasInfo *mi) {
  for (int k = 0; k < meas_info->nent; k++) {
    const fiffDirEntryRec &e = meas_info->dir[k];
    if (!wanted_in_meas_info(e.kind)) continue;
    if (fiff_read_this_tag(file->fd, e.pos, tag) == -1) return -1;
    if (take_meas_info_tag(mi, e.kind, TagView::host(tag, e.pos), file_size) != 0) return -1;
  }
  if (!mi->have_trans && find_hpi_trans(file, meas_info, tag, mi) != 0) return -1;
  // With at most two items missing, absent filters get their defaults; a
  // negative stored value is treated as absent but has already been counted.
  if (mi->to_find <= 2) {
    if (mi->lowpass < 0) {
      mi->lowpass = 0.5f * mi->sfreq;
      mi->to_find--;
    }
    if (mi->highpass < 0) {
      mi->highpass = 0.0f;
      mi->to_find--;
    }
  }
  if (mi->to_find != 0) {
    err_set_error("Not all essential tags were found!");
    return -1;
  }
  return 0;
}

// Samples per buffer from the first data buffer; -1 with a message.
int get_buf_size(const fiffDirEntryRec *dir, int ndir, int nchan, int *buf_size) {
  *buf_size = 0;
  for (int k = 0; k < ndir; k++) {
    if (dir[k].kind != FIFF_DATA_BUFFER) continue;
    int bps = qav_raw_sample_bytes(dir[k].type);
    if (bps == 0) {
      err_printf_set_error("We are not prepared to handle raw data type: %d", dir[k].type);
      return -1;
    }
    if (nchan == 0) {
      err_set_error("No channels in this file.");
      return -1;
    }
    int per_sample;
    if (!base::checked_mul(nchan, bps, &per_sample)) {
      err_set_error(kNchanRange);
      return -1;
    }
    *buf_size = dir[k].size / per_sample;
    break;
  }
  if (*buf_size <= 0) {
    err_set_error("No raw data buffers available.");
    return -1;
  }
  return 0;
}

}  // namespace

int qav::load_raw_info(fiffFile file, const char *name, int allow_zandri, qavRawInfo *infop) {
  int zandri = 0;
  fiffDirNode raw = find_raw(file);
  if (raw == nullptr && allow_zandri) {
    raw = find_zandri(file);
    zandri = raw != nullptr;
  }
  if (raw == nullptr) {
    err_set_error("No raw data in this file.");
    return -1;
  }
  fiffDirNode meas = find_meas(raw);
  if (meas == nullptr) {
    err_set_error("Meas. block not found!");
    return -1;
  }
  fiffDirNode meas_info = find_meas_info(meas);
  if (meas_info == nullptr) {
    err_set_error("Meas. info not found!");
    return -1;
  }

  // The bound on the channel count; a block device has a length too, though
  // it reports no file size.
  const long long file_size = base::stream_length(file->fd);

  OwnedTag tag;
  MeasInfo mi;
  if (get_meas_info(file, meas_info, &tag, file_size, &mi) != 0) return -1;

  int buf_size;
  if (get_buf_size(raw->dir, raw->nent, mi.nchan, &buf_size) != 0) return -1;

  MallocPtr<qavRawInfoRec> info(
      static_cast<qavRawInfoRec *>(std::calloc(1, sizeof(qavRawInfoRec))));
  MallocPtr<char> filename(qav_strdup(name));
  MallocPtr<fiffIdRec> id(meas->id ? copy_of(meas->id, 1) : nullptr);
  MallocPtr<fiffCoordTransRec> trans(mi.have_trans ? copy_of(&mi.trans, 1) : nullptr);
  MallocPtr<fiffDirEntryRec> raw_dir(copy_of(raw->dir, static_cast<size_t>(raw->nent)));
  if (!info || !filename || (meas->id && !id) || (mi.have_trans && !trans) || !raw_dir) {
    err_set_error("qav_load_raw_info: memory allocation failed.");
    return -1;
  }

  qavRawInfo r = info.get();
  r->nchan = mi.nchan;
  r->coord_frame = FIFFV_COORD_DEVICE;
  r->sfreq = mi.sfreq;
  r->lowpass = mi.lowpass;
  r->highpass = mi.highpass;
  if (mi.have_date)
    r->start_time = mi.date;
  else if (meas->id)
    r->start_time = meas->id->time;
  r->buf_size = buf_size;
  r->zandri_data = zandri;
  r->ndir = raw->nent;
  r->filename = filename.release();
  r->id = id.release();
  r->trans = trans.release();
  r->chInfo = mi.chs.release();
  r->rawDir = raw_dir.release();
  *infop = info.release();
  return 0;
}

int qav_load_raw_info(const char *name, int allow_zandri, qavRawInfo *infop) {
  FilePtr file(fiff_open(name));
  if (!file) return -1;
  return qav::load_raw_info(file.get(), name, allow_zandri, infop);
}

void qav_free_raw_info(qavRawInfo info) {
  if (info == nullptr) return;
  std::free(info->filename);
  std::free(info->chInfo);
  std::free(info->trans);
  std::free(info->rawDir);
  std::free(info->id);
  std::free(info);
}

int qav_is_raw_data_file(const char *name) {
  FilePtr file(fiff_open(name));
  if (!file) return -1;
  return find_raw(file.get()) != nullptr ? 1 : 0;
}

int qav_raw_sample_bytes(int type) {
  switch (type) {
    case FIFFT_SHORT:
    case FIFFT_SAMPLE16:
      return 2;
    case FIFFT_INT:
    case FIFFT_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// ---- Calibrated buffers -------------------------------------------------------

namespace {

const char *const kIncorrectSamples = "Incorrect number of samples in buffer.";

// The decoded samples into data: row s for sample s, or transposed, column s
// of the rows. row holds one decoded sample (n floats). false with the
// view's message.
bool fill_rows(const qav::RawSamples &samples, const qav::PickedFactors &pick, size_t n,
               float **data, bool transposed, float *row) {
  const size_t nsamp = samples.count();
  if (transposed) {
    for (size_t s = 0; s < nsamp; s++) {
      if (!qav::calibrate_samples(samples, s, 1, pick, {row, n})) return false;
      for (size_t p = 0; p < n; p++) data[p][s] = row[p];
    }
    return true;
  }
  // Rows that follow one another in memory, as qav_cmatrix makes them, are
  // decoded in one go.
  for (size_t s = 0; s < nsamp;) {
    size_t run = 1;
    while (s + run < nsamp && data[s + run] == data[s + run - 1] + n) run++;
    if (!qav::calibrate_samples(samples, s, run, pick, {data[s], run * n})) return false;
    s += run;
  }
  return true;
}

int read_raw_buffer(fiffFile in, const fiffDirEntryRec *ent, float **data, int nchan, int nsamp,
                    const fiffChInfoRec *chs, const int *pickno, int npick, bool transposed) {
  if (nchan <= 0) {
    err_set_error(kIncorrectSamples);
    return -1;
  }
  if (npick < 0) {
    err_printf_set_error("Incorrect number of channels to pick: %d", npick);
    return -1;
  }
  // With npick 0 the picks are all channels in their own order.
  const std::span<const int> picks(npick > 0 ? pickno : nullptr, static_cast<size_t>(npick));
  const auto n = static_cast<size_t>(npick > 0 ? npick : nchan);
  if (const std::optional<int> bad = qav::pick_outside(picks, nchan)) {
    err_printf_set_error("Picked channel %d is not in the buffer (%d channels)", *bad, nchan);
    return -1;
  }
  // The factors, then room for one decoded sample.
  MallocPtr<float> scratch(static_cast<float *>(std::malloc(2 * n * sizeof(float))));
  if (!scratch) {
    err_set_error("qav_read_raw_buffer: memory allocation failed.");
    return -1;
  }
  float *const factors = scratch.get();
  for (size_t p = 0; p < n; p++) {
    const fiffChInfoRec &ch = chs[picks.empty() ? p : static_cast<size_t>(picks[p])];
    factors[p] = ch.range * ch.cal;
  }

  if (qav_raw_sample_bytes(ent->type) == 0) {
    err_printf_set_error("We are not prepared to handle raw data type: %d", ent->type);
    return -1;
  }
  // One read, which turns the samples to host order where they lie.
  OwnedTag tag;
  if (fiff_read_this_tag(in->fd, ent->pos, &tag) == -1) return -1;
  // Samples are taken as the entry's type says: a tag of another type would
  // have been converted another way.
  if (tag.type != ent->type) {
    err_printf_set_error("Data buffer at position %d does not match its directory entry",
                         ent->pos);
    return -1;
  }
  // The count is what the tag holds, whatever its directory entry claims.
  const qav::RawSamples samples(TagView::host(&tag, ent->pos), ent->type,
                                static_cast<size_t>(nchan));
  if (nsamp < 0 || samples.count() != static_cast<size_t>(nsamp)) {
    err_set_error(kIncorrectSamples);
    return -1;
  }
  const qav::PickedFactors pick{picks, {factors, n}};
  return fill_rows(samples, pick, n, data, transposed, factors + n) ? 0 : -1;
}

}  // namespace

int qav_read_raw_buffer(fiffFile in, const fiffDirEntryRec *ent, float **data, int nchan,
                        int nsamp, const fiffChInfoRec *chs, const int *pickno, int npick) {
  return read_raw_buffer(in, ent, data, nchan, nsamp, chs, pickno, npick, false);
}

int qav_read_raw_buffer_t(fiffFile in, const fiffDirEntryRec *ent, float **data, int nchan,
                          int nsamp, const fiffChInfoRec *chs, const int *pickno, int npick) {
  return read_raw_buffer(in, ent, data, nchan, nsamp, chs, pickno, npick, true);
}
