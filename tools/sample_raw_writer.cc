/*
 * Plans a recording, opens the output and writes it front to back as a chain of FIFF tags.
 * write_sample_raw owns the stream and its buffer; write_all drives the head, measurement info and
 * raw data steps in file order through one Writer, which gathers a directory entry for each tag as
 * it goes. Steps return false on failure and are chained with &&, so the first failure stops the
 * writing and the partial file is removed. The gathered directory can go in only after the chain
 * has been ended.
 */
#include "tools/sample_raw_writer.h"

#include <cstdio>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_writes.h"
#include "tools/sample_raw_channels.h"
#include "tools/sample_raw_plan.h"
#include "tools/sample_raw_signal.h"

namespace {

// Fixed, so that the same settings give the same bytes: 2010-01-01 10:00 UTC.
const fiffTimeRec kMeasDate = {1262340000, 0};
const fiff_int_t kMachId[2] = {0x00a0b1c2, 0x0d0e0f10};

// The stream and the directory of the file being written.
class Writer {
 public:
  // The stream is borrowed: the caller opens it, and closes it after the Writer is done.
  explicit Writer(FILE *fp) : fp_(fp) {}

  // Keeps the directory entry of a tag that a writer put at pos.
  bool note(int pos, int kind, int type, int size) {
    // A negative position means the write failed, so no entry is kept and the false ends the
    // caller's && chain.
    if (pos < 0) return false;
    dir_.push_back({kind, type, size, pos});
    return true;
  }
  bool int_tag(int kind, fiff_int_t v) {
    return note(fiff_write_int_tag(fp_, kind, v), kind, FIFFT_INT, 4);
  }
  bool float_tag(int kind, float v) {
    return note(fiff_write_float_tag(fp_, kind, v), kind, FIFFT_FLOAT, 4);
  }
  bool tag(int kind, int type, int size, void *data) {
    fiffTagRec t{kind, type, size, FIFFV_NEXT_SEQ, data};
    return note(fiff_write_tag(fp_, &t), kind, type, size);
  }
  bool start_block(int kind) {
    return note(fiff_start_block(fp_, kind), FIFF_BLOCK_START, FIFFT_INT, 4);
  }
  bool end_block(int kind) {
    return note(fiff_end_block(fp_, kind), FIFF_BLOCK_END, FIFFT_INT, 4);
  }

  // The header through the library, the data already in file order in one write.
  bool data_buffer(int type, const std::vector<unsigned char> &bytes, size_t n) {
    // The header announces n bytes and the payload must follow at once, with nothing written in
    // between. n may be less than bytes.size(), as for a short last buffer.
    fiffTagRec t{FIFF_DATA_BUFFER, type, static_cast<fiff_int_t>(n), FIFFV_NEXT_SEQ, nullptr};
    if (!note(fiff_write_tag_info(fp_, &t), t.kind, type, t.size)) return false;
    if (std::fwrite(bytes.data(), 1, n, fp_) != n) {
      err_set_sys_error("fwrite");
      return false;
    }
    return true;
  }

  bool end_file() { return note(fiff_end_file(fp_), FIFF_NOP, FIFFT_VOID, 0); }

  bool put_dir() {
    // An entry of all -1 ends the list. It is appended to dir_ itself, so call this once, after
    // the last tag.
    dir_.push_back({-1, -1, -1, -1});
    if (fiff_put_dir(fp_, dir_.data()) != 0) {
      err_set_error("Could not write the directory");
      return false;
    }
    return true;
  }

  FILE *fp() const { return fp_; }

 private:
  FILE *fp_;
  std::vector<fiffDirEntryRec> dir_;
};

bool write_head(Writer *w) {
  fiffIdRec id = {FIFFC_VERSION, {kMachId[0], kMachId[1]}, kMeasDate};
  return w->note(fiff_write_this_id(w->fp(), FIFF_FILE_ID, &id), FIFF_FILE_ID, FIFFT_ID_STRUCT,
                 sizeof(fiffIdRec)) &&
         w->int_tag(FIFF_DIR_POINTER, -1) && w->int_tag(FIFF_FREE_LIST, -1);
}

bool write_meas_info(Writer *w, const SampleRawOptions &o, std::vector<fiffChInfoRec> *chs) {
  fiffTimeRec date = kMeasDate;
  if (!w->start_block(FIFFB_MEAS_INFO) || !w->int_tag(FIFF_NCHAN, static_cast<int>(chs->size())) ||
      !w->float_tag(FIFF_SFREQ, static_cast<float>(o.sfreq)) ||
      !w->float_tag(FIFF_LOWPASS, static_cast<float>(o.lowpass)) ||
      !w->float_tag(FIFF_HIGHPASS, static_cast<float>(o.highpass)) ||
      !w->tag(FIFF_DATE, FIFFT_INT, sizeof(date), &date))
    return false;
  for (fiffChInfoRec &ch : *chs)
    if (!w->tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, sizeof(ch), &ch)) return false;
  if (o.trans) {
    fiffCoordTransRec t = make_sample_trans();
    if (!w->note(fiff_write_coord_trans(w->fp(), &t), FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT,
                 sizeof(t)))
      return false;
  }
  return w->end_block(FIFFB_MEAS_INFO);
}

// The slots of the recording in time order, each a data buffer unless a
// skip takes its place.
bool write_raw_data(Writer *w, const SampleRawOptions &o, const SampleRawPlan &p,
                    const std::vector<fiffChInfoRec> &chs) {
  SampleRawSignal signal(chs, o.sfreq, o.seed, o.pulses);
  const size_t per_sample = static_cast<size_t>(p.nchan) * p.bps;
  // Sized once for the largest buffer and reused: with 10 channels of 2 bytes and bufsize 1000
  // that is 20000 bytes. A lone slot is also the last one, so last_len is enough.
  std::vector<unsigned char> bytes(per_sample * (p.nslots > 1 ? o.bufsize : p.last_len));
  // Writes slots from up to but not including end; an empty range succeeds without writing.
  auto data_until = [&](long long from, long long end) {
    for (long long k = from; k < end && k < p.nslots; k++) {
      int len = static_cast<int>(k == p.nslots - 1 ? p.last_len : o.bufsize);
      // Time follows the slot number, skipped slots included, so the signal runs on underneath a
      // skip instead of pausing.
      signal.fill(k * o.bufsize, len, o.type, bytes.data());
      if (!w->data_buffer(o.type, bytes, per_sample * len)) return false;
    }
    return true;
  };
  if (!w->start_block(FIFFB_RAW_DATA)) return false;
  long long slot = 0;
  // Relies on the skips being in ascending order without overlap. With after 2 and count 3, slots
  // 0 and 1 are written, then the skip tag, and data resumes at slot 5, sample 5 * bufsize.
  for (const SampleRawSkip &s : p.skips) {
    if (!data_until(slot, s.after) || !w->int_tag(FIFF_DATA_SKIP, s.count)) return false;
    slot = static_cast<long long>(s.after) + s.count;
  }
  return data_until(slot, p.nslots) && w->end_block(FIFFB_RAW_DATA);
}

bool write_all(FILE *fp, const SampleRawOptions &o, const SampleRawPlan &p) {
  Writer w(fp);
  std::vector<fiffChInfoRec> chs = make_sample_channels(o);
  if (!write_head(&w) || !w.start_block(FIFFB_MEASUREMENT) || !write_meas_info(&w, o, &chs) ||
      !write_raw_data(&w, o, p, chs) || !w.end_block(FIFFB_MEASUREMENT) || !w.end_file())
    return false;
  return !o.stored_dir || w.put_dir();
}

}  // namespace

int write_sample_raw(const SampleRawOptions &o) {
  SampleRawPlan plan;
  std::string why;
  // Planned before the file is opened, because "w+b" truncates: rejected settings leave an
  // existing file untouched.
  if (plan_sample_raw(o, &plan, &why) != 0) {
    err_set_error(why.c_str());
    return -1;
  }
  // Read and write: the directory pointer is read back when the directory goes in.
  FILE *fp = std::fopen(o.out.c_str(), "w+b");
  if (fp == nullptr) {
    err_set_sys_error(o.out.c_str());
    return -1;
  }
  // Must outlive the stream, which uses it until fclose, and be set before the first write.
  std::vector<char> iobuf(1 << 20);
  std::setvbuf(fp, iobuf.data(), _IOFBF, iobuf.size());
  bool ok = write_all(fp, o, plan);
  // Closing flushes what is still buffered, so a full disk may show up only here. After an earlier
  // failure the first message is kept.
  if (std::fclose(fp) != 0 && ok) {
    err_set_sys_error(o.out.c_str());
    ok = false;
  }
  if (!ok) {
    std::remove(o.out.c_str());
    return -1;
  }
  return 0;
}
