/*
 * Lays bounded views over the data of tags and decodes the trailer that ends a matrix. A view
 * fixes its number of valid bytes when host or file_order makes it, and the reading methods check
 * against that number and end in refuse when the data fall short. For matrices,
 * decode_matrix_trailer reads the shape backwards from the last word, and matrix_extent turns that
 * shape into element counts, offsets and a total that can be compared with the bytes at hand.
 */
#include "fiff/fiff_tag_view.h"

#include <sys/stat.h>

#include "err/errors.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_platform.h"
#include "fiff/fiff_type_spec.h"

namespace fiff {

void FiffFileCloser::operator()(fiffFileRec *f) const { fiff_close(f); }

// Length in bytes, or -1 for a null stream or one that cannot seek. A regular file is answered
// from its status, so its position does not move.
long long stream_length(FILE *f) {
  if (f == nullptr) return -1;
  const int fd = fileno(f);
  struct stat st;
  if (fd >= 0 && platform::file_status(fd, &st) == 0 && S_ISREG(st.st_mode))
    return (long long)st.st_size;
  // A block device or a memory stream reports no size but can seek to its
  // end; a pipe cannot.
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  // The caller's position comes back before the result; if that fails the answer is -1, although
  // the end is known.
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return end;
}

// ---- The view --------------------------------------------------------------

TagView::TagView(const fiffTagRec *tag, long pos, DataForm form, size_t bytes)
    : data_(static_cast<const unsigned char *>(tag->data)),
      bytes_(bytes),
      form_(form),
      kind_(tag->kind),
      type_(tag->type),
      size_field_(tag->size),
      pos_(pos) {}

// The view can be longer than tag->size: a 60-byte channel tag gives sizeof(fiffChInfoRec) bytes,
// because the buffer grew while the size field did not.
TagView TagView::host(const fiffTagRec *tag, long pos) {
  static const fiffTagRec kEmpty = {-1, 0, 0, 0, nullptr};
  if (tag == nullptr) return TagView(&kEmpty, pos, DataForm::kHostOrder, 0);
  // A tag of size 0 keeps an earlier buffer: none of it belongs to this tag.
  if (tag->data == nullptr || tag->size <= 0) return TagView(tag, pos, DataForm::kHostOrder, 0);
  // The readers expand an old-layout channel record to a whole one.
  if (tag->type == FIFFT_CH_INFO_STRUCT && tag->size >= FIFF_OLD_CH_INFO_SIZE &&
      tag->size < (int)sizeof(fiffChInfoRec))
    return TagView(tag, pos, DataForm::kExpandedRecord, sizeof(fiffChInfoRec));
  return TagView(tag, pos, DataForm::kHostOrder, (size_t)tag->size);
}

TagView TagView::file_order(const fiffTagRec *tag, long pos) {
  static const fiffTagRec kEmpty = {-1, 0, 0, 0, nullptr};
  if (tag == nullptr) return TagView(&kEmpty, pos, DataForm::kFileOrder, 0);
  // A negative size must become 0 before the cast, which would make it a huge count.
  const size_t bytes = tag->data != nullptr && tag->size > 0 ? (size_t)tag->size : 0;
  return TagView(tag, pos, DataForm::kFileOrder, bytes);
}

// Names the tag's size field, not bytes_, which differs for an expanded record.
bool TagView::refuse() const {
  err_printf_set_error("Tag of kind %d at position %d is too short (%d bytes)", kind_, (int)pos_,
                       size_field_);
  return false;
}

bool TagView::read_be32(size_t offset, int32_t *out) const {
  // The word is taken as big-endian without a look at form_, so the data must be in file order.
  if (!fits<uint32_t>(offset, 1)) return refuse();
  *out = (int32_t)get_be32(data_ + offset);
  return true;
}

std::string_view TagView::string() const {
  const auto *text = reinterpret_cast<const char *>(data_);
  if (text == nullptr) return {};
  return std::string_view(text, strnlen(text, bytes_));
}

bool TagView::ch_info(size_t offset, fiffChInfoRec *out) const {
  if (!read(offset, out)) return false;
  char *name = out->ch_name;
  if (std::memchr(name, '\0', sizeof(out->ch_name)) == nullptr)
    name[sizeof(out->ch_name) - 1] = '\0';
  return true;
}

// ---- Matrix trailers -------------------------------------------------------

namespace {

// Copies bytes, so p need not be aligned.
int32_t word_at(const unsigned char *p, WordOrder order) {
  if (order == WordOrder::kBig) return (int32_t)get_be32(p);
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Fields are filled as far as decoding gets: after kUnknownCoding, coding, base and ndim are still
// set.
TrailerStatus decode_matrix_trailer(const void *data, size_t size, int32_t type, WordOrder order,
                                    MatrixTrailer *out) {
  *out = MatrixTrailer{};
  out->coding = fiff_type_matrix_coding(type);
  out->base = fiff_type_base(type);
  const auto *b = static_cast<const unsigned char *>(data);
  if (b == nullptr || size < 4) return TrailerStatus::kTooSmall;
  out->ndim = word_at(b + size - 4, order);
  out->trailer_bytes = 4;
  // Must precede the loop below, which ndim bounds.
  if (out->ndim < 1 || out->ndim > kMaxMatrixDims) return TrailerStatus::kBadDimCount;
  const bool sparse = out->coding == FIFFT_MATRIX_CCS || out->coding == FIFFT_MATRIX_RCS;
  if (!sparse && out->coding != FIFFT_MATRIX_DENSE) return TrailerStatus::kUnknownCoding;
  // The dense trailer is the dimensions and their count; a sparse one has
  // nz in front of them.
  const size_t words = (size_t)out->ndim + (sparse ? 2 : 1);
  // A sparse matrix of two dimensions needs 4 words, so 12 bytes are refused here.
  if (size < 4 * words) return TrailerStatus::kTooSmallForDims;
  const unsigned char *first = b + size - 4 * words;
  if (sparse) out->nz = word_at(first, order);
  const unsigned char *dims = sparse ? first + 4 : first;
  for (int k = 0; k < out->ndim; k++) out->dims[k] = word_at(dims + 4 * k, order);
  out->trailer_bytes = 4 * words;
  return TrailerStatus::kOk;
}

// A caller must test for 0: passed on to matrix_extent, it makes a dense total of the trailer
// alone.
size_t matrix_element_bytes(int32_t base) {
  switch (base) {
    case FIFFT_INT:
    case FIFFT_FLOAT:
      return 4;
    case FIFFT_DOUBLE:
    case FIFFT_COMPLEX_FLOAT:
      return 8;
    case FIFFT_DOUBLE_COMPLEX:
      return 16;
    default:
      return 0;
  }
}

// Dense example: 3 x 5 elements of 4 bytes give 60 bytes, and with a 12-byte trailer 72.
MatrixExtent matrix_extent(const MatrixTrailer &t, size_t element_bytes) {
  MatrixExtent e;
  const bool sparse = t.coding == FIFFT_MATRIX_CCS || t.coding == FIFFT_MATRIX_RCS;
  if (!sparse) {
    uint64_t n = 1;
    bool overflow = false;
    for (int k = 0; k < t.ndim; k++) {
      if (t.dims[k] < 0) e.negative = true;
      // The loop goes on after a zero so that a later negative dimension is still flagged.
      if (t.dims[k] <= 0) {
        n = 0;
        continue;
      }
      if (n != 0 && !checked_mul(n, (uint64_t)t.dims[k], &n)) {
        overflow = true;
        n = UINT64_MAX;
      }
    }
    if (n == 0) overflow = false;  // a zero dimension empties any product
    e.elements = n;
    uint64_t body;
    if (e.negative || overflow || !checked_mul(e.elements, (uint64_t)element_bytes, &body)) return e;
    uint64_t total;
    if (checked_add(body, (uint64_t)t.trailer_bytes, &total)) e.total_bytes = total;
    return e;
  }
  // Sparse: only two dimensions say how many pointers there are.
  if (t.ndim != 2) return e;
  const int32_t d = t.coding == FIFFT_MATRIX_CCS ? t.dims[1] : t.dims[0];
  if (t.nz < 0 || t.dims[0] < 0 || t.dims[1] < 0) {
    e.negative = true;
    return e;
  }
  const uint64_t nz = (uint64_t)t.nz;  // below 2^31: the sums below cannot wrap
  e.elements = nz;
  // With nz = 3 and d = 2, indices start at 12, the 3 pointers at 24 and the trailer at 36.
  e.inds_offset = 4 * nz;
  e.inds_count = nz;
  e.ptrs_offset = 8 * nz;
  e.ptrs_count = (uint64_t)d + 1;
  e.total_bytes = 4 * (2 * nz + e.ptrs_count) + t.trailer_bytes;
  (void)element_bytes;
  return e;
}

}  // namespace fiff
