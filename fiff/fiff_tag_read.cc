// Reading tags: the public readers of fiff_io.h and the raw read, which
// share the growing of the caller's buffer and the expansion of old channel
// records.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"
#include "base/stream_length.h"
#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_tag_read.h"
#include "fiff/fiff_tag_view.h"

namespace {

using fiff::kTagHeaderBytes;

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
// room for one). false with the view's message when the tag is shorter
// than an old record.
bool expand_old_ch_info(fiffTag tag, int at) {
  const fiff::TagView old = fiff::TagView::file_order(tag, at);
  fiffChInfoRec ch;
  std::memset(&ch, 0, sizeof(ch));
  float loc[9];
  bool read = old.read(0, &ch.scanNo) && old.read(4, &ch.logNo) && old.read(8, &ch.kind) &&
              old.read(12, &ch.range) && old.read(16, &ch.cal);
  for (size_t k = 0; read && k < 9; k++) read = old.read(20 + 4 * k, &loc[k]);
  if (!read) return false;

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
  // The host view of such a tag is the whole record the buffer has room for.
  return fiff::MutableTagView::host(tag, at).write(0, ch);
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
  if (is_old_ch_info(tag)) return expand_old_ch_info(tag, pos) ? 0 : -1;  // then in host order
  fiff_convert_tag_data(tag, FIFFV_BIG_ENDIAN, FIFFV_NATIVE_ENDIAN);
  return 0;
}

int read_tag(FILE *in, fiffTag tag, bool host_form) {
  const int pos = fiff::read_header_here(in, tag);
  if (pos < 0) return -1;
  if (tag->size != 0 && read_data(in, pos, tag, host_form) != 0) return -1;
  if (tag->next > 0 && fiff::seek_to_position(in, tag->next) != 0) return -1;
  return pos;
}

}  // namespace

int fiff_read_tag_info(FILE *in, fiffTag tag) {
  tag->data = nullptr;
  int pos;
  if (fiff::current_position(in, &pos) != 0) return -1;
  if (!fiff::read_header_words(in, tag)) return -1;
  if (tag->next > 0) {
    if (fiff::seek_to_position(in, tag->next) != 0) return -1;
  } else if (tag->next == FIFFV_NEXT_SEQ && tag->size > 0) {
    if (std::fseek(in, tag->size, SEEK_CUR) != 0) {
      err_set_sys_error("fseek");
      return -1;
    }
  }
  return pos;
}

int fiff_read_tag(FILE *in, fiffTag tag) { return read_tag(in, tag, true); }

int fiff_read_this_tag(FILE *in, long pos, fiffTag tag) {
  if (fiff::seek_for_read(in, pos) != 0) return -1;
  return read_tag(in, tag, true);
}

int fiff::read_this_tag_raw(FILE *in, long pos, fiffTag tag) {
  if (seek_for_read(in, pos) != 0) return -1;
  return read_tag(in, tag, false);
}

int fiff::check_tag_data(FILE *in, int pos, const fiffTagRec *tag) {
  if (tag->size == 0) return 0;
  if (tag->size < 0 || runs_past_end(in, pos, tag)) return data_failure(pos, tag);
  if (too_short_for_ch_info(tag)) {
    TagView::file_order(tag, pos).refuse();
    return -1;
  }
  return 0;
}
