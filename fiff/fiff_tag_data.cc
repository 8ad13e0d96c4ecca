#include "fiff_tag_data.h"

#include <cstring>

#include "err/errors.h"

int fiff_tag_data_bytes(const fiffTagRec *tag) {
  if (tag == nullptr || tag->data == nullptr || tag->size <= 0) return 0;
  // An old-layout channel record is expanded to a whole record on reading.
  if (tag->type == FIFFT_CH_INFO_STRUCT && tag->size >= FIFF_OLD_CH_INFO_SIZE &&
      tag->size < (int)sizeof(fiffChInfoRec))
    return (int)sizeof(fiffChInfoRec);
  return tag->size;
}

int fiff_tag_check_bytes(const fiffTagRec *tag, long pos, int nbytes) {
  if (fiff_tag_data_bytes(tag) >= nbytes) return 0;
  err_printf_set_error("Tag of kind %d at position %d is too short (%d bytes)",
                       tag ? tag->kind : -1, (int)pos, tag ? tag->size : 0);
  return -1;
}

namespace {
template <typename T>
int get_first(const fiffTagRec *tag, long pos, T *out) {
  if (fiff_tag_check_bytes(tag, pos, (int)sizeof(T)) != 0) return -1;
  std::memcpy(out, tag->data, sizeof(T));
  return 0;
}
}  // namespace

int fiff_tag_get_int(const fiffTagRec *tag, long pos, fiff_int_t *val) {
  return get_first(tag, pos, val);
}

int fiff_tag_get_float(const fiffTagRec *tag, long pos, fiff_float_t *val) {
  return get_first(tag, pos, val);
}

int fiff_tag_get_ch_info(const fiffTagRec *tag, long pos, fiffChInfoRec *ch) {
  return get_first(tag, pos, ch);
}

int fiff_tag_get_coord_trans(const fiffTagRec *tag, long pos, fiffCoordTransRec *t) {
  return get_first(tag, pos, t);
}

int fiff_tag_get_id(const fiffTagRec *tag, long pos, fiffIdRec *id) {
  return get_first(tag, pos, id);
}
