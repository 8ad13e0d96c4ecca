#include "fiff_io.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/platform.h"
#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_file_edit.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_read.h"
#include "fiff/fiff_tag_view.h"
#include "fiff_compat.h"
#include "fiff_id.h"

namespace {

using base::get_be32;
using fiff::kTagHeaderBytes;
using base::put_be32;

// The stream's position as a FIFF position; files beyond 2^31 - 1 bytes
// cannot be addressed by the format.
int current_pos(FILE *f, int *pos) {
  long p = std::ftell(f);
  if (p < 0) {
    err_set_sys_error("ftell");
    return -1;
  }
  if (p > INT_MAX) {
    err_printf_set_error("File position %ld is beyond the reach of a FIFF file", p);
    return -1;
  }
  *pos = (int)p;
  return 0;
}

int seek_to(FILE *f, long pos, int whence) {
  if (whence == SEEK_SET && (pos < 0 || pos > INT_MAX)) {
    errno = EINVAL;
    err_set_sys_error("fseek");
    return -1;
  }
  if (std::fseek(f, pos, whence) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
  return 0;
}

// Positions a stream that is about to be read. Tags read one after another
// mostly start where the stream already stands, and fseek costs a system
// call even then; it is skipped when the stream is reading (read-only, or
// read from last, so no write waits to be flushed) and stands at pos.
int seek_for_read(FILE *f, long pos) {
  if (pos >= 0 && pos <= INT_MAX && base::platform::stream_is_reading(f) && !std::feof(f) &&
      !std::ferror(f) &&
      std::ftell(f) == pos)
    return 0;
  return seek_to(f, pos, SEEK_SET);
}

bool read_header(FILE *in, fiffTag tag) {
  unsigned char b[kTagHeaderBytes];
  if (std::fread(b, 1, kTagHeaderBytes, in) != (size_t)kTagHeaderBytes) return false;
  tag->kind = (fiff_int_t)get_be32(b);
  tag->type = (fiff_int_t)get_be32(b + 4);
  tag->size = (fiff_int_t)get_be32(b + 8);
  tag->next = (fiff_int_t)get_be32(b + 12);
  return true;
}

// Grows the caller's buffer in place; a buffer already big enough is kept as
// it is, so that one record reads a whole file without reallocating.
bool has_capacity(const fiffTagRec *tag, size_t n) {
  return tag->data != nullptr && base::platform::usable_size(tag->data) >= n;
}

// Blocks from this size on are filled faster with huge pages, and from the
// smaller size on with their pages made present in one call.
constexpr size_t kHugeBlockBytes = size_t{8} << 20;
constexpr size_t kPrefaultBlockBytes = size_t{256} << 10;

bool ensure_capacity(fiffTag tag, size_t n) {
  if (has_capacity(tag, n)) return true;
  void *p = std::realloc(tag->data, n);
  if (p == nullptr) return false;
  if (n >= kHugeBlockBytes)
    base::platform::advise_huge_pages(p, n);
  else if (n >= kPrefaultBlockBytes)
    base::platform::prefault(p, n);
  tag->data = p;
  return true;
}

void normalize(float v[3]) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A degenerate geometry stays zero instead of turning into NaNs.
  if (len > 0.0f)
    for (int k = 0; k < 3; k++) v[k] /= len;
}

// The 56-byte channel record of older files, still in file order in the
// buffer, becomes a whole record in host order in the same buffer (which has
// room for one).
void expand_old_ch_info(fiffTag tag) {
  const unsigned char *b = static_cast<const unsigned char *>(tag->data);
  uint32_t w[14];
  for (int k = 0; k < 14; k++) w[k] = get_be32(b + 4 * k);
  float loc[9];
  for (int k = 0; k < 9; k++) loc[k] = std::bit_cast<float>(w[5 + k]);

  fiffChInfoRec ch;
  std::memset(&ch, 0, sizeof(ch));
  ch.scanNo = (fiff_int_t)w[0];
  ch.logNo = (fiff_int_t)w[1];
  ch.kind = (fiff_int_t)w[2];
  ch.range = std::bit_cast<float>(w[3]);
  ch.cal = std::bit_cast<float>(w[4]);
  fiffChPosRec &pos = ch.chpos;
  if (ch.kind == FIFFV_MEG_CH) {
    pos.coil_type = FIFFV_COIL_OLD_MEG;
    for (int k = 0; k < 3; k++) {
      pos.ex[k] = loc[k] - loc[k + 3];
      pos.ez[k] = loc[k + 6];
      pos.r0[k] = (loc[k] + loc[k + 3]) * 0.5f;
    }
    normalize(pos.ex);
    pos.ey[0] = pos.ez[1] * pos.ex[2] - pos.ez[2] * pos.ex[1];
    pos.ey[1] = pos.ez[2] * pos.ex[0] - pos.ez[0] * pos.ex[2];
    pos.ey[2] = pos.ez[0] * pos.ex[1] - pos.ez[1] * pos.ex[0];
    normalize(pos.ey);
    std::snprintf(ch.ch_name, sizeof(ch.ch_name), "MEG %03d", ch.logNo % 1000);
    ch.unit = FIFF_UNIT_T_M;
  } else if (ch.kind == FIFFV_EEG_CH) {
    pos.coil_type = FIFFV_COIL_EEG;
    for (int k = 0; k < 3; k++) pos.r0[k] = loc[k];
    std::snprintf(ch.ch_name, sizeof(ch.ch_name), "EEG %03d", ch.logNo);
    ch.unit = FIFF_UNIT_V;
  } else {
    pos.coil_type = FIFFV_COIL_NONE;
    std::snprintf(ch.ch_name, sizeof(ch.ch_name), "STI %03d", ch.logNo);
    ch.unit = FIFF_UNIT_V;
  }
  ch.unit_mul = 0;
  std::memcpy(tag->data, &ch, sizeof(ch));
}

bool is_old_ch_info(const fiffTagRec *tag) {
  return tag->type == FIFFT_CH_INFO_STRUCT && tag->size < (int)sizeof(fiffChInfoRec);
}

int data_failure(int pos, const fiffTagRec *tag) {
  err_printf_set_error("Failed to read tag data (pos = %d kind = %d size = %d)", pos, tag->kind,
                       tag->size);
  return -1;
}

// True when the size bytes of data behind the header at pos run past the end
// of the file; false when its length cannot be known (the read finds out).
bool runs_past_end(FILE *in, int pos, const fiffTagRec *tag) {
  const long long len = base::stream_length(in);
  return len >= 0 && tag->size > len - ((long long)pos + kTagHeaderBytes);
}

// Shorter than an old channel record is no record at all.
bool too_short_for_ch_info(const fiffTagRec *tag) {
  return is_old_ch_info(tag) && tag->size < FIFF_OLD_CH_INFO_SIZE;
}

// Reads the size bytes of data behind a header already read at pos, and
// turns them to host form unless the caller wants them as the file has them.
int read_data(FILE *in, int pos, fiffTag tag, bool host_form) {
  if (tag->size < 0) return data_failure(pos, tag);
  size_t need = (size_t)tag->size;
  if (tag->type == FIFFT_STRING) need += 1;
  if (host_form && is_old_ch_info(tag)) need = sizeof(fiffChInfoRec);
  // Sizes come from the file: nothing is allocated for more than it holds.
  // When the buffer already has room nothing is allocated at all, and a size
  // past the end fails the read itself, without a look at the file's length
  // (a system call per tag when a description of many channels is read).
  if (!has_capacity(tag, need) && runs_past_end(in, pos, tag)) return data_failure(pos, tag);
  if (!ensure_capacity(tag, need)) {
    err_set_error("fiff_read_tag: memory allocation failed.");
    return -1;
  }
  if (std::fread(tag->data, 1, (size_t)tag->size, in) != (size_t)tag->size)
    return data_failure(pos, tag);

  if (tag->type == FIFFT_STRING) {
    static_cast<char *>(tag->data)[tag->size] = '\0';
    return 0;
  }
  if (!host_form) return 0;
  if (is_old_ch_info(tag)) {
    if (too_short_for_ch_info(tag)) {
      fiff::TagView::file_order(tag, pos).refuse();
      return -1;
    }
    expand_old_ch_info(tag);  // already in host order
    return 0;
  }
  fiff_convert_tag_data(tag, FIFFV_BIG_ENDIAN, FIFFV_NATIVE_ENDIAN);
  return 0;
}

// For tests of in-place updates: the n-th write from now fails, as on a full
// file system, without a byte of it written; with keep_failing, so does every
// later one.
thread_local int writes_until_failure = 0;
thread_local bool keep_failing = false;

bool injected_failure() {
  if (writes_until_failure <= 0 || --writes_until_failure > 0) return false;
  if (keep_failing) writes_until_failure = 1;
  errno = ENOSPC;
  return true;
}

// fwrite, unless a failure is injected: then the stream's error indicator
// is not set, and the caller's messages say the write failed.
size_t write_bytes(const void *p, size_t n, FILE *out) {
  if (injected_failure()) return 0;
  return std::fwrite(p, 1, n, out);
}

int write_header(FILE *out, const fiffTagRec *tag) {
  unsigned char b[kTagHeaderBytes];
  put_be32(b, tag->kind);
  put_be32(b + 4, tag->type);
  put_be32(b + 8, tag->size);
  put_be32(b + 12, tag->next);
  if (write_bytes(b, kTagHeaderBytes, out) == (size_t)kTagHeaderBytes) return 0;
  if (std::ferror(out))
    err_set_sys_error("fiff_write_tag");
  else
    err_set_error("fiff_write_tag could not write info");
  return -1;
}

// Turns the caller's data to file order and back when the write is over,
// whichever way it ends.
class FileOrderData {
 public:
  explicit FileOrderData(fiffTag tag) : tag_(tag) {
    fiff_convert_tag_data(tag_, FIFFV_NATIVE_ENDIAN, FIFFV_BIG_ENDIAN);
  }
  ~FileOrderData() { fiff_convert_tag_data(tag_, FIFFV_BIG_ENDIAN, FIFFV_NATIVE_ENDIAN); }
  FileOrderData(const FileOrderData &) = delete;
  FileOrderData &operator=(const FileOrderData &) = delete;

 private:
  fiffTag tag_;
};

int write_int_tag(FILE *out, int kind, fiff_int_t val, fiff_int_t next) {
  fiffTagRec tag = {kind, FIFFT_INT, 4, next, &val};
  return fiff_write_tag(out, &tag);
}

}  // namespace

int fiff_read_tag_info(FILE *in, fiffTag tag) {
  tag->data = nullptr;
  int pos;
  if (current_pos(in, &pos) != 0) return -1;
  if (!read_header(in, tag)) return -1;
  if (tag->next > 0) {
    if (seek_to(in, tag->next, SEEK_SET) != 0) return -1;
  } else if (tag->next == FIFFV_NEXT_SEQ && tag->size > 0) {
    if (seek_to(in, tag->size, SEEK_CUR) != 0) return -1;
  }
  return pos;
}

namespace {

// The header of the tag where the stream stands: its position, or -1.
int read_info(FILE *in, fiffTag tag) {
  int pos;
  if (current_pos(in, &pos) != 0) return -1;
  if (!read_header(in, tag)) {
    err_printf_set_error("Failed to read tag info (pos = %d)", pos);
    return -1;
  }
  return pos;
}

int read_tag(FILE *in, fiffTag tag, bool host_form) {
  const int pos = read_info(in, tag);
  if (pos < 0) return -1;
  if (tag->size != 0 && read_data(in, pos, tag, host_form) != 0) return -1;
  if (tag->next > 0 && seek_to(in, tag->next, SEEK_SET) != 0) return -1;
  return pos;
}

}  // namespace

void fiff::fail_write_after(int n) {
  writes_until_failure = n > 0 ? n : 0;
  keep_failing = false;
}

void fiff::fail_writes_from(int n) {
  writes_until_failure = n > 0 ? n : 0;
  keep_failing = n > 0;
}

int fiff::read_tag_header(FILE *f, long pos, fiffTag tag) {
  if (seek_for_read(f, pos) != 0) return -1;
  const int at = read_info(f, tag);
  if (at < 0 || tag->size == 0) return at;
  // What the read of the data would refuse, seen from the header.
  if (tag->size < 0 || runs_past_end(f, at, tag)) return data_failure(at, tag);
  if (too_short_for_ch_info(tag)) {
    fiff::TagView::file_order(tag, at).refuse();
    return -1;
  }
  return at;
}

int fiff_read_tag(FILE *in, fiffTag tag) { return read_tag(in, tag, true); }

int fiff_read_this_tag(FILE *in, long pos, fiffTag tag) {
  if (seek_for_read(in, pos) != 0) return -1;
  return read_tag(in, tag, true);
}

int fiff::read_this_tag_raw(FILE *in, long pos, fiffTag tag) {
  if (seek_for_read(in, pos) != 0) return -1;
  return read_tag(in, tag, false);
}

int fiff_write_tag(FILE *out, fiffTag tag) {
  int pos;
  if (current_pos(out, &pos) != 0) return -1;
  FileOrderData file_order(tag);
  if (write_header(out, tag) != 0) return -1;
  if (tag->size > 0 && tag->data != nullptr &&
      write_bytes(tag->data, (size_t)tag->size, out) != (size_t)tag->size) {
    if (std::ferror(out))
      err_set_sys_error("fiff_write_tag");
    else
      err_set_error("fiff_write_tag could not write data");
    return -1;
  }
  return pos;
}

int fiff_write_tag_info(FILE *out, fiffTag tag) {
  int pos;
  if (current_pos(out, &pos) != 0) return -1;
  if (write_header(out, tag) != 0) return -1;
  return pos;
}

int fiff_write_this_tag(FILE *out, long pos, fiffTag tag) {
  if (pos < 0 ? seek_to(out, 0, SEEK_END) != 0 : seek_to(out, pos, SEEK_SET) != 0) return -1;
  return fiff_write_tag(out, tag);
}

int fiff_start_block(FILE *out, int kind) {
  return write_int_tag(out, FIFF_BLOCK_START, kind, FIFFV_NEXT_SEQ);
}

int fiff_end_block(FILE *out, int kind) {
  return write_int_tag(out, FIFF_BLOCK_END, kind, FIFFV_NEXT_SEQ);
}

int fiff_start_file(FILE *out) {
  fiffIdRec id;
  if (fiff_new_file_id(&id) != 0) return -1;
  fiffTagRec tag = {FIFF_FILE_ID, FIFFT_ID_STRUCT, (fiff_int_t)sizeof(id), FIFFV_NEXT_SEQ, &id};
  if (fiff_write_tag(out, &tag) < 0) return -1;
  if (write_int_tag(out, FIFF_DIR_POINTER, -1, FIFFV_NEXT_SEQ) < 0) return -1;
  return write_int_tag(out, FIFF_FREE_LIST, -1, FIFFV_NEXT_SEQ);
}

int fiff_end_file(FILE *out) {
  fiffTagRec tag = {FIFF_NOP, FIFFT_VOID, 0, FIFFV_NEXT_NONE, nullptr};
  return fiff_write_tag(out, &tag);
}
