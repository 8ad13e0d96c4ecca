/*
 * The one checked path for values taken from FIFF files. Internal to the
 * project (C++ only, not installed): the libraries and the converter read
 * every count, dimension, index, offset and size of a tag through here.
 *
 * - TagView: a non-owning view of a tag's data that knows how many bytes are
 *   valid and in which form they are (as the file has them, in host order,
 *   or an old channel record expanded to a whole one). Every accessor takes
 *   an offset and a count and checks them against the valid bytes before it
 *   touches one; a refusal names the tag: "Tag of kind %d at position %d is
 *   too short (%d bytes)".
 * - decode_matrix_trailer / matrix_extent: the one decoder of the dimension
 *   trailer of matrix tags, dense and sparse, into plain numbers and checked
 *   byte ranges. The byte-order converter and the matrix readers use it.
 * - checked_add / checked_mul / checked_narrow, and the saturating sat_add /
 *   sat_mul for totals that are compared with a limit afterwards.
 * - The tag header size and big-endian words, once.
 * - Owning handles for tag records, FIFF files, stdio streams and malloc'ed
 *   blocks, and one for a record of any library released with its own
 *   operation.
 *
 * Thread safety: the view and the decoder keep no state; refusals go to the
 * error store.
 */
#ifndef FIFF_FIFF_TAG_VIEW_H
#define FIFF_FIFF_TAG_VIEW_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

#include "err/errors.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_platform.h"
#include "fiff/fiff_types.h"

// The view and the handles are defined here, inline, so that the libraries
// above the FIFF library compile their own copies: nothing of this header
// is exported by a shared FIFF library, only its public functions are.
namespace fiff {

// ---- Words of the file ---------------------------------------------------

// Every tag starts with a header of four 32-bit words: kind, type, size, next.
inline constexpr int kTagHeaderBytes = 16;

inline uint32_t get_be32(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

inline void put_be32(void *p, uint32_t v) {
  auto *b = static_cast<unsigned char *>(p);
  b[0] = (unsigned char)(v >> 24);
  b[1] = (unsigned char)(v >> 16);
  b[2] = (unsigned char)(v >> 8);
  b[3] = (unsigned char)v;
}

// ---- Checked arithmetic --------------------------------------------------

// The sum / product in *out and true, or false (and *out unspecified) when it
// does not fit T.
template <typename T>
[[nodiscard]] bool checked_add(T a, T b, T *out) {
  return !__builtin_add_overflow(a, b, out);
}
template <typename T>
[[nodiscard]] bool checked_mul(T a, T b, T *out) {
  return !__builtin_mul_overflow(a, b, out);
}
// v in *out and true when To holds it exactly.
template <typename To, typename From>
[[nodiscard]] bool checked_narrow(From v, To *out) {
  if (!std::in_range<To>(v)) return false;
  *out = static_cast<To>(v);
  return true;
}

// Saturating, for non-negative counts: a total that cannot be represented
// stays at the type's maximum, which is out of range for any limit it is
// compared with afterwards.
template <typename T>
T sat_add(T a, T b) {
  T r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}
template <typename T>
T sat_mul(T a, T b) {
  T r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}

// ---- Owning handles ------------------------------------------------------

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
// A block from malloc, released with free.
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// A tag record that owns its data buffer; one record serves many reads, its
// buffer growing in place, and is released once.
struct OwnedTag : fiffTagRec {
  OwnedTag() : fiffTagRec{0, 0, 0, 0, nullptr} {}
  ~OwnedTag() { std::free(data); }
  OwnedTag(const OwnedTag &) = delete;
  OwnedTag &operator=(const OwnedTag &) = delete;
  // Hands the buffer to the caller; the record then owns none.
  void *release_data() { return std::exchange(data, nullptr); }
};

struct FiffFileCloser {
  void operator()(fiffFileRec *f) const { fiff_close(f); }
};
using FiffFilePtr = std::unique_ptr<fiffFileRec, FiffFileCloser>;

// A tag record made by the library (fiff_dir_tree_get_tag), released with
// its data.
struct TagRecordRelease {
  void operator()(fiffTagRec *t) const {
    if (t == nullptr) return;
    std::free(t->data);
    std::free(t);
  }
};
using TagPtr = std::unique_ptr<fiffTagRec, TagRecordRelease>;

struct StdioCloser {
  void operator()(FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using StdioPtr = std::unique_ptr<FILE, StdioCloser>;

// A record of any library, released with the library's own operation:
// Owned<qavRawInfoRec, qav_free_raw_info>.
template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T *p) const {
    Release(p);
  }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// ---- Streams --------------------------------------------------------------

// Bytes in the file behind the stream (a regular file, a block device, a
// memory stream), or -1 when it cannot be known, as for a pipe. What the
// stream holds buffered for writing counts: it is passed on first. Leaves
// the stream's position as it was.
inline long long stream_length(FILE *f) {
  if (f == nullptr) return -1;
  if (platform::stream_is_writing(f)) std::fflush(f);
  const int fd = fileno(f);
  struct stat st;
  if (fd >= 0 && platform::file_status(fd, &st) == 0 && S_ISREG(st.st_mode))
    return (long long)st.st_size;
  // A block device or a memory stream reports no size but can seek to its
  // end; a pipe cannot.
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return end;
}

// ---- The view --------------------------------------------------------------

// How the bytes of a tag's data are laid out in memory.
enum class DataForm {
  kFileOrder,       // as the file has them: big-endian
  kHostOrder,       // converted by the tag readers
  kExpandedRecord,  // an old 56-byte channel record, expanded to a whole one
};

class TagView {
 public:
  // A tag as the library's readers fill it (fiff_read_tag and its relatives):
  // host order, an old channel record expanded. pos is the tag's position in
  // the file, for messages.
  static TagView host(const fiffTagRec *tag, long pos) {
    if (tag == nullptr) return TagView(&empty_tag(), pos, DataForm::kHostOrder, 0);
    // A tag of size 0 keeps an earlier buffer: none of it belongs to this tag.
    if (tag->data == nullptr || tag->size <= 0) return TagView(tag, pos, DataForm::kHostOrder, 0);
    // The readers expand an old-layout channel record to a whole one.
    if (tag->type == FIFFT_CH_INFO_STRUCT && tag->size >= FIFF_OLD_CH_INFO_SIZE &&
        tag->size < (int)sizeof(fiffChInfoRec))
      return TagView(tag, pos, DataForm::kExpandedRecord, sizeof(fiffChInfoRec));
    return TagView(tag, pos, DataForm::kHostOrder, (size_t)tag->size);
  }
  // A tag whose data is as the file has it (read_this_tag_raw below).
  static TagView file_order(const fiffTagRec *tag, long pos) {
    if (tag == nullptr) return TagView(&empty_tag(), pos, DataForm::kFileOrder, 0);
    const size_t bytes = tag->data != nullptr && tag->size > 0 ? (size_t)tag->size : 0;
    return TagView(tag, pos, DataForm::kFileOrder, bytes);
  }

  DataForm form() const { return form_; }
  size_t size() const { return bytes_; }  // valid bytes of data

  // True when count values of T from offset lie wholly in the data. Sets no
  // message: for callers with a refusal of their own.
  template <typename T>
  bool fits(size_t offset, size_t count) const {
    if (offset > bytes_) return false;
    return count <= (bytes_ - offset) / sizeof(T);
  }

  // The value of T at offset (host-form data only). false with the
  // too-short message when it does not lie in the data.
  template <typename T>
  [[nodiscard]] bool read(size_t offset, T *out) const {
    static_assert(std::is_trivially_copyable_v<T>);
    assert(form_ != DataForm::kFileOrder || sizeof(T) == 1);
    if (!fits<T>(offset, 1)) return refuse();
    std::memcpy(out, data_ + offset, sizeof(T));
    return true;
  }

  // count values of T from offset, in place; null with the too-short
  // message when count * sizeof(T) overflows or passes the end. The pointer
  // lives as long as the tag's buffer; T must suit the buffer's alignment
  // (malloc'ed data and offsets that are multiples of sizeof(T)).
  template <typename T>
  const T *array(size_t offset, size_t count) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits<T>(offset, count)) {
      refuse();
      return nullptr;
    }
    assert(reinterpret_cast<uintptr_t>(data_ + offset) % alignof(T) == 0);
    return reinterpret_cast<const T *>(data_ + offset);
  }
  template <typename T>
  T *mutable_array(size_t offset, size_t count) const {
    return const_cast<T *>(array<T>(offset, count));
  }

  // The text of the data: at most its valid bytes, up to the first NUL.
  std::string_view string() const {
    const auto *text = reinterpret_cast<const char *>(data_);
    if (text == nullptr) return {};
    return std::string_view(text, strnlen(text, bytes_));
  }

  // The channel record at offset, its name terminated: a name that fills
  // its 16 bytes without a NUL loses its last byte in the copy (the tag's
  // data keep theirs).
  [[nodiscard]] bool ch_info(size_t offset, fiffChInfoRec *out) const {
    if (!read(offset, out)) return false;
    if (std::memchr(out->ch_name, '\0', sizeof(out->ch_name)) == nullptr)
      out->ch_name[sizeof(out->ch_name) - 1] = '\0';
    return true;
  }

  // Records the too-short message for this tag; returns false.
  bool refuse() const {
    err_printf_set_error("Tag of kind %d at position %d is too short (%d bytes)", kind_, (int)pos_,
                         size_field_);
    return false;
  }

 private:
  TagView(const fiffTagRec *tag, long pos, DataForm form, size_t bytes)
      : data_(static_cast<const unsigned char *>(tag->data)),
        bytes_(bytes),
        form_(form),
        kind_(tag->kind),
        size_field_(tag->size),
        pos_(pos) {}
  static const fiffTagRec &empty_tag() {
    static const fiffTagRec kEmpty = {-1, 0, 0, 0, nullptr};
    return kEmpty;
  }

  const unsigned char *data_;
  size_t bytes_;
  DataForm form_;
  int kind_;
  int size_field_;
  long pos_;
};

// Reads the tag at pos with its data as the file has them (big-endian, old
// channel records not expanded; strings NUL-terminated in memory), for a
// caller that converts only the values it uses, such as a few channels of a
// large data buffer. The position, or -1 with the tag reader's messages.
int read_this_tag_raw(FILE *in, long pos, fiffTag tag);

// ---- Matrix trailers -------------------------------------------------------

// A matrix has between 1 and this many dimensions.
inline constexpr int kMaxMatrixDims = 9;

// How the words of a trailer are to be read.
enum class WordOrder { kBig, kHost };

enum class TrailerStatus {
  kOk,
  kTooSmall,         // fewer than 4 bytes: not even the dimension count
  kBadDimCount,      // the count is outside 1 to kMaxMatrixDims
  kTooSmallForDims,  // the data are shorter than the trailer the count names
  kUnknownCoding,    // neither dense nor one of the two sparse codings
};

// The trailer of a matrix tag: the last word is the number of dimensions N,
// preceded by the N dimensions in stored order (dense: fastest first, that
// is columns, rows[, slices]; sparse: rows m, columns n), preceded in the
// sparse codings by the number of stored elements nz.
struct MatrixTrailer {
  int32_t coding = 0;  // FIFFT_MATRIX_DENSE, FIFFT_MATRIX_CCS, FIFFT_MATRIX_RCS
  int32_t base = 0;    // element type
  int32_t ndim = 0;
  int32_t dims[kMaxMatrixDims] = {};
  int32_t nz = 0;
  // Bytes at the end of the data that the trailer occupies: 4 (the count
  // alone) when its dimensions could not be decoded.
  size_t trailer_bytes = 0;
};

// Decodes the trailer at the end of size bytes of matrix data. The coding
// and base type come from type.
TrailerStatus decode_matrix_trailer(const void *data, size_t size, int32_t type, WordOrder order,
                                    MatrixTrailer *out);

// Bytes of one element of a matrix of the base type; 0 for other types.
size_t matrix_element_bytes(int32_t base);

// The byte ranges a decoded trailer gives the data, every product checked.
struct MatrixExtent {
  // Dense: the product of the dimensions; sparse: nz. 0 when a dimension
  // (or nz) is 0 or negative; the type's maximum when the product overflows.
  uint64_t elements = 0;
  bool negative = false;  // a dimension or nz below 0
  // Sparse, with two dimensions: pointers are n + 1 (CCS) or m + 1 (RCS).
  // The values occupy nz four-byte slots, the indices nz more, then the
  // pointers.
  uint64_t inds_offset = 0;
  uint64_t inds_count = 0;   // nz
  uint64_t ptrs_offset = 0;
  uint64_t ptrs_count = 0;
  // What the data must hold exactly: elements (with indices and pointers),
  // then the trailer. Empty when a dimension is negative, a product
  // overflows, or a sparse matrix has other than two dimensions.
  std::optional<uint64_t> total_bytes;
};

// A dense element is as wide as its base type (matrix_element_bytes); a
// sparse value occupies a four-byte slot.
MatrixExtent matrix_extent(const MatrixTrailer &t);

}  // namespace fiff

#endif
