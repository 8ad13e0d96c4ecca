// The public accessors of tag data, thin wrappers over the checked view.
#include "fiff/fiff_tag_data.h"

#include "fiff/fiff_tag_view.h"

namespace {
template <typename T>
int get_first(const fiffTagRec *tag, long pos, T *out) {
  // read takes the value at offset 0 and sets the message itself when the data is too short, so
  // nothing is added here.
  return fiff::TagView::host(tag, pos).read(0, out) ? 0 : -1;
}
}  // namespace

int fiff_tag_data_bytes(const fiffTagRec *tag) {
  return (int)fiff::TagView::host(tag, 0).size();
}

int fiff_tag_check_bytes(const fiffTagRec *tag, long pos, int nbytes) {
  fiff::TagView v = fiff::TagView::host(tag, pos);
  // The sign is tested before the cast, which would turn -1 into the largest size_t. fits only
  // answers, so the message has to come from refuse.
  if (nbytes >= 0 && v.fits<unsigned char>(0, (size_t)nbytes)) return 0;
  v.refuse();
  return -1;
}

int fiff_tag_get_int(const fiffTagRec *tag, long pos, fiff_int_t *val) {
  return get_first(tag, pos, val);
}

int fiff_tag_get_float(const fiffTagRec *tag, long pos, fiff_float_t *val) {
  return get_first(tag, pos, val);
}

// Channel records go through the view's own ch_info instead of get_first, as their size in memory
// depends on the tag's type and layout.
int fiff_tag_get_ch_info(const fiffTagRec *tag, long pos, fiffChInfoRec *ch) {
  return fiff::TagView::host(tag, pos).ch_info(0, ch) ? 0 : -1;
}

int fiff_tag_get_coord_trans(const fiffTagRec *tag, long pos, fiffCoordTransRec *t) {
  return get_first(tag, pos, t);
}

int fiff_tag_get_id(const fiffTagRec *tag, long pos, fiffIdRec *id) {
  return get_first(tag, pos, id);
}
