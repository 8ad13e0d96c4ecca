#include "fiff/fiff_compat.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/checked.h"
#include "err/errors.h"
#include "fiff/fiff_matrix_trailer.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_type_spec.h"

namespace {

using fiff::MutableTagView;

// Record layouts: leading four-byte words, then eight-byte words; whatever
// follows (a channel name) is text and stays as it is.
struct RecordLayout {
  int size;
  int n4;
  int n8;
};

static_assert(offsetof(fiffChInfoRec, ch_name) == 20 * 4, "channel record: 20 words, then the name");
static_assert(offsetof(fiffDataRefRec, size) == 2 * 4, "data reference: 2 words, then 2 longs");
static_assert(sizeof(fiffCoordTransRec) == 26 * 4, "transformation: 26 words");

bool record_layout(fiff_int_t type, RecordLayout *lay) {
  switch (type) {
    case FIFFT_CH_INFO_STRUCT: *lay = {sizeof(fiffChInfoRec), 20, 0}; return true;
    case FIFFT_ID_STRUCT: *lay = {sizeof(fiffIdRec), 5, 0}; return true;
    case FIFFT_DIR_ENTRY_STRUCT: *lay = {sizeof(fiffDirEntryRec), 4, 0}; return true;
    case FIFFT_DIG_POINT_STRUCT: *lay = {sizeof(fiffDigPointRec), 5, 0}; return true;
    case FIFFT_CH_POS_STRUCT: *lay = {sizeof(fiffChPosRec), 13, 0}; return true;
    case FIFFT_COORD_TRANS_STRUCT: *lay = {sizeof(fiffCoordTransRec), 26, 0}; return true;
    case FIFFT_DATA_REF_STRUCT: *lay = {sizeof(fiffDataRefRec), 2, 2}; return true;
    default: return false;
  }
}

// Width of the words of a plain array type, 0 for types left untouched.
size_t plain_word_width(fiff_int_t type) {
  switch (type) {
    case FIFFT_SHORT:
    case FIFFT_SHORT_B:
    case FIFFT_SAMPLE16: return 2;
    case FIFFT_INT:
    case FIFFT_INT_B:
    case FIFFT_INT_C:
    case FIFFT_FLOAT:
    case FIFFT_COMPLEX_FLOAT: return 4;
    case FIFFT_DOUBLE:
    case FIFFT_DOUBLE_COMPLEX:
    case FIFFT_LONG_B:
    case FIFFT_LONG: return 8;
    default: return 0;
  }
}

// Whole records only: a part of one at the end has no layout.
void convert_records(const MutableTagView &data, const RecordLayout &lay) {
  const size_t nrec = data.size() / (size_t)lay.size;
  for (size_t r = 0; r < nrec; r++) {
    MutableTagView rec;
    if (!data.records(r, 1, (size_t)lay.size, &rec)) return;
    rec.turn_words(0, (size_t)lay.n4, 4);
    rec.turn_words(4 * (size_t)lay.n4, (size_t)lay.n8, 8);
  }
}

// The n leading elements of a matrix, within what the view holds. They
// never reach into the trailer or the indices: a word converted twice would
// make reading and writing disagree.
void convert_matrix_elements(const MutableTagView &data, fiff_int_t element_type, uint64_t n) {
  // A complex element is a pair of numbers.
  const uint64_t pairs = base::sat_mul<uint64_t>(2, n);
  switch (element_type) {
    case FIFFT_INT:
    case FIFFT_FLOAT: data.turn_words(0, n, 4); break;
    case FIFFT_DOUBLE: data.turn_words(0, n, 8); break;
    case FIFFT_COMPLEX_FLOAT: data.turn_words(0, pairs, 4); break;
    case FIFFT_DOUBLE_COMPLEX: data.turn_words(0, pairs, 8); break;
    default: break;
  }
}

// Converts a matrix: its elements, the indices and pointers of the sparse
// codings, and the trailer words that are there. What the trailer says is
// read in the order the data arrive in, so that a conversion there and back
// touches the same words both ways.
void convert_matrix(const MutableTagView &data, fiff_int_t type) {
  fiff::MatrixTrailer t;
  const fiff::TrailerStatus status = fiff::decode_matrix_trailer(data, type, &t);
  if (status == fiff::TrailerStatus::kTooSmall) return;
  // A sparse matrix has two dimensions; with more, its layout is unknown and
  // only the count is converted.
  const bool sparse = t.coding != FIFFT_MATRIX_DENSE;
  const bool layout_unknown = sparse && t.ndim > 2;
  if (layout_unknown) t.trailer_bytes = 4;
  MutableTagView trailer, body;
  if (!data.sub(data.size() - t.trailer_bytes, t.trailer_bytes, &trailer) ||
      !data.sub(0, data.size() - t.trailer_bytes, &body))
    return;
  trailer.turn_words(0, t.trailer_bytes / 4, 4);
  // A dense matrix of no dimensions holds one element (the empty product),
  // turned like any other; the matrix readers may still refuse the tag.
  if (status == fiff::TrailerStatus::kBadDimCount && !sparse && t.ndim == 0) {
    convert_matrix_elements(body, t.base, 1);
    return;
  }
  if (status != fiff::TrailerStatus::kOk || layout_unknown) return;
  const fiff::MatrixExtent e = fiff::matrix_extent(t);
  if (!sparse) {
    convert_matrix_elements(body, t.base, e.elements);
    return;
  }
  if (e.negative || t.ndim != 2) return;
  body.turn_words(e.inds_offset, e.inds_count + e.ptrs_count, 4);
  // Values occupy nz four-byte slots in front of the indices.
  MutableTagView values;
  if (body.sub(0, std::min<uint64_t>(e.inds_offset, body.size()), &values))
    convert_matrix_elements(values, t.base, e.elements);
}

}  // namespace

void fiff_convert_tag_info(fiffTag tag) {
  if (tag == nullptr) return;
  for (fiff_int_t *w : {&tag->kind, &tag->type, &tag->size, &tag->next})
    base::reverse_words(w, 1, sizeof(*w));
}

void fiff_convert_tag_data(fiffTag tag, int from_endian, int to_endian) {
  if (tag == nullptr || tag->data == nullptr || tag->size <= 0) return;
  const int native = fiff_native_endian();
  if (from_endian == FIFFV_NATIVE_ENDIAN) from_endian = native;
  if (to_endian == FIFFV_NATIVE_ENDIAN) to_endian = native;
  if (from_endian == to_endian) return;

  // The words are read as the data arrive: in file order when they are not
  // the host's yet.
  const fiff::DataForm form =
      from_endian != native ? fiff::DataForm::kFileOrder : fiff::DataForm::kHostOrder;
  const MutableTagView data = MutableTagView::exactly(tag, 0, form);

  if (fiff_type_fundamental(tag->type) == FIFFT_MATRIX) {
    convert_matrix(data, tag->type);
    return;
  }
  if (tag->type == FIFFT_SHORT_BLOCK) {
    // Two words of header, then 16-bit words; a shorter tag has no layout.
    if (data.size() < 8) return;
    data.turn_words(0, 2, 4);
    data.turn_words(8, (data.size() - 8) / 2, 2);
    return;
  }
  RecordLayout lay;
  if (record_layout(tag->type, &lay)) {
    convert_records(data, lay);
    return;
  }
  const size_t width = plain_word_width(tag->type);
  if (width > 0) data.turn_words(0, data.size() / width, width);
}

int fiff_native_endian(void) {
  return std::endian::native == std::endian::little ? FIFFV_LITTLE_ENDIAN : FIFFV_BIG_ENDIAN;
}

int fiff_get_time(long *secs, long *usecs) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) {
    std::perror("gettimeofday");
    *secs = 0;
    *usecs = 0;
    return -1;
  }
  *secs = static_cast<long>(tv.tv_sec);
  *usecs = static_cast<long>(tv.tv_usec);
  return 0;
}

namespace {
int change_mode(const char *path, mode_t mode) {
  if (chmod(path, mode) != 0) {
    err_set_sys_error(path);
    return -1;
  }
  return 0;
}
}  // namespace

int fiff_protect_file(const char *path) { return change_mode(path, 0444); }

int fiff_deprotect_file(const char *path) { return change_mode(path, 0644); }

int fiff_truncate_file(int fildes, off_t length) { return ftruncate(fildes, length); }
