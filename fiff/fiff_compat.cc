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

#include "err/errors.h"
#include "fiff/fiff_matrix_words.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_type_spec.h"

namespace {

using Byte = unsigned char;

// Tag data comes from malloc, but words inside records (the 64-bit fields of
// a data reference at offset 8, matrix words behind an odd-sized block) need
// not be aligned: every access goes through memcpy.
void swap2(Byte *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  v = __builtin_bswap16(v);
  std::memcpy(p, &v, 2);
}

void swap4(Byte *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

void swap8(Byte *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

void fiff::reverse_words(void *words, size_t count, size_t width) {
  auto *p = static_cast<Byte *>(words);
  // One plain loop per width, so that the compiler turns it into vector
  // shuffles: data buffers of hundreds of megabytes pass through here.
  switch (width) {
    case 2:
      for (size_t i = 0; i < count; i++) swap2(p + 2 * i);
      break;
    case 4:
      for (size_t i = 0; i < count; i++) swap4(p + 4 * i);
      break;
    case 8:
      for (size_t i = 0; i < count; i++) swap8(p + 8 * i);
      break;
    default:
      break;
  }
}

namespace {

// Converts up to count words of width bytes from byte off on, but only those
// lying wholly below limit: counts come from the file and may claim anything.
void swap_words(Byte *data, uint64_t limit, uint64_t off, uint64_t count, int width) {
  if (off >= limit) return;
  count = std::min(count, (limit - off) / static_cast<uint64_t>(width));
  fiff::reverse_words(data + off, count, static_cast<size_t>(width));
}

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
int plain_word_width(fiff_int_t type) {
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

void convert_records(Byte *data, uint64_t size, const RecordLayout &lay) {
  const uint64_t nrec = size / static_cast<uint64_t>(lay.size);
  for (uint64_t r = 0; r < nrec; r++) {
    Byte *rec = data + r * lay.size;
    swap_words(rec, lay.size, 0, lay.n4, 4);
    swap_words(rec, lay.size, 4 * static_cast<uint64_t>(lay.n4), lay.n8, 8);
  }
}

// The n leading elements of a matrix, within the first limit bytes. They
// never reach into the trailer or the indices: a word converted twice would
// make reading and writing disagree.
void convert_matrix_elements(Byte *data, uint64_t limit, fiff_int_t base, uint64_t n) {
  switch (base) {
    case FIFFT_INT:
    case FIFFT_FLOAT: swap_words(data, limit, 0, n, 4); break;
    case FIFFT_DOUBLE: swap_words(data, limit, 0, n, 8); break;
    case FIFFT_COMPLEX_FLOAT: swap_words(data, limit, 0, 2 * n, 4); break;
    case FIFFT_DOUBLE_COMPLEX: swap_words(data, limit, 0, 2 * n, 8); break;
    default: break;
  }
}

// Converts a matrix: its elements, the indices and pointers of the sparse
// codings, and the trailer words that are there. What the trailer says is
// read in the order the data arrive in, so that a conversion there and back
// touches the same words both ways.
void convert_matrix(Byte *data, uint64_t size, fiff_int_t type, bool convert_first) {
  fiff::MatrixTrailer t;
  const fiff::TrailerStatus status = fiff::decode_matrix_trailer(
      data, size, type, convert_first ? fiff::WordOrder::kBig : fiff::WordOrder::kHost, &t);
  if (status == fiff::TrailerStatus::kTooSmall) return;
  // A sparse matrix has two dimensions; with more, its layout is unknown and
  // only the count is converted.
  const bool sparse = t.coding != FIFFT_MATRIX_DENSE;
  const bool layout_unknown = sparse && t.ndim > 2;
  if (layout_unknown) t.trailer_bytes = 4;
  swap_words(data, size, size - t.trailer_bytes, t.trailer_bytes / 4, 4);
  // A dense matrix of no dimensions holds one element (the empty product),
  // turned like any other; the matrix readers may still refuse the tag.
  if (status == fiff::TrailerStatus::kBadDimCount && !sparse && t.ndim == 0) {
    convert_matrix_elements(data, size - t.trailer_bytes, t.base, 1);
    return;
  }
  if (status != fiff::TrailerStatus::kOk || layout_unknown) return;
  const uint64_t body = size - t.trailer_bytes;
  const fiff::MatrixExtent e = fiff::matrix_extent(t);
  if (!sparse) {
    convert_matrix_elements(data, body, t.base, e.elements);
    return;
  }
  if (e.negative || t.ndim != 2) return;
  swap_words(data, body, e.inds_offset, e.inds_count + e.ptrs_count, 4);
  // Values occupy nz four-byte slots in front of the indices.
  convert_matrix_elements(data, std::min(e.inds_offset, body), t.base, e.elements);
}

}  // namespace

void fiff_convert_tag_info(fiffTag tag) {
  if (tag == nullptr) return;
  for (fiff_int_t *w : {&tag->kind, &tag->type, &tag->size, &tag->next})
    swap4(reinterpret_cast<Byte *>(w));
}

void fiff_convert_tag_data(fiffTag tag, int from_endian, int to_endian) {
  if (tag == nullptr || tag->data == nullptr || tag->size <= 0) return;
  const int native = fiff_native_endian();
  if (from_endian == FIFFV_NATIVE_ENDIAN) from_endian = native;
  if (to_endian == FIFFV_NATIVE_ENDIAN) to_endian = native;
  if (from_endian == to_endian) return;

  Byte *data = static_cast<Byte *>(tag->data);
  const uint64_t size = static_cast<uint64_t>(tag->size);
  const bool convert_first = from_endian != native;

  if (fiff_type_fundamental(tag->type) == FIFFT_MATRIX) {
    convert_matrix(data, size, tag->type, convert_first);
    return;
  }
  if (tag->type == FIFFT_SHORT_BLOCK) {
    // Two words of header, then 16-bit words; a shorter tag has no layout.
    if (size < 8) return;
    swap_words(data, size, 0, 2, 4);
    swap_words(data, size, 8, (size - 8) / 2, 2);
    return;
  }
  RecordLayout lay;
  if (record_layout(tag->type, &lay)) {
    convert_records(data, size, lay);
    return;
  }
  const int width = plain_word_width(tag->type);
  if (width > 0) swap_words(data, size, 0, size / width, width);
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
