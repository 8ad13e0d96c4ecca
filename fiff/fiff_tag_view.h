/*
 * The one door for tag bytes. Internal to the project (C++ only, not
 * installed): the libraries and the converter take every count, dimension,
 * index, offset, size and value of a tag's data through here, and no caller
 * computes a pointer into tag data itself.
 *
 * A view is a cursor over the valid bytes of a tag's data. It knows how many
 * there are and in which form they lie: as the file has them (big-endian),
 * in host order (as fiff_read_tag leaves them), or an old 56-byte channel
 * record expanded to a whole one. Every accessor takes an offset and a count
 * and checks `offset <= size && count <= (size - offset) / sizeof(T)` before
 * it touches a byte; a refusal records "Tag of kind %d at position %d is too
 * short (%d bytes)" for the tag and returns false.
 *
 * - read: a value in host order, whatever the form: a caller asks for the
 *   value, never for the bytes and then a swap. Records (fiffChInfoRec, ...)
 *   come from host-form data only.
 * - array: count elements where they lie, as a span. Host-form data hand out
 *   numbers and records; file-order data hand out their stored words,
 *   base::BigEndian<T>, whose value() is the number.
 * - sub / records: a part of the data as a view of its own, checked once
 *   where it is cut; offsets then count from its start, and nothing reaches
 *   past its end.
 * - MutableTagView: the same over data the caller may change: a value
 *   written in the data's order, mutable spans, stored words turned to host
 *   order where they lie (to_host), and the clamped turn of the byte-order
 *   converter (turn_words).
 *
 * Spans live as long as the tag's buffer: the next read into the same record
 * may move it. Elements must suit the buffer's alignment (malloc'ed data,
 * offsets that are multiples of the element's size).
 *
 * Thread safety: a view keeps no state of its own; refusals go to the error
 * store, one message per thread.
 */
#ifndef FIFF_FIFF_TAG_VIEW_H
#define FIFF_FIFF_TAG_VIEW_H

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/byte_order.h"
#include "base/checked.h"
#include "err/errors.h"
#include "fiff/fiff_types.h"

// Defined here, inline, so that every library compiles its own copy on the
// hot paths: nothing of this header is exported by a shared library.
namespace fiff {

// How the bytes of a tag's data lie in memory.
enum class DataForm {
  kFileOrder,       // as the file has them: big-endian
  kHostOrder,       // converted by the tag readers
  kExpandedRecord,  // an old 56-byte channel record, expanded to a whole one
};

class TagView {
 public:
  TagView() : TagView(empty_tag(), 0, DataForm::kHostOrder, 0) {}  // no data

  // A tag as the library's readers fill it (fiff_read_tag and its
  // relatives): host order, an old channel record expanded. pos is the tag's
  // position in the file, for messages. A tag of size 0 keeps an earlier
  // buffer, none of which belongs to it: the view is empty.
  static TagView host(const fiffTagRec *tag, long pos) {
    if (tag == nullptr) return TagView(empty_tag(), pos, DataForm::kHostOrder, 0);
    if (tag->data == nullptr || tag->size <= 0) return TagView(*tag, pos, DataForm::kHostOrder, 0);
    // The readers expand an old-layout channel record to a whole one.
    if (tag->type == FIFFT_CH_INFO_STRUCT && tag->size >= FIFF_OLD_CH_INFO_SIZE &&
        tag->size < (int)sizeof(fiffChInfoRec))
      return TagView(*tag, pos, DataForm::kExpandedRecord, sizeof(fiffChInfoRec));
    return TagView(*tag, pos, DataForm::kHostOrder, (size_t)tag->size);
  }
  // A tag whose data are as the file has them (read_this_tag_raw): its size
  // bytes, big-endian.
  static TagView file_order(const fiffTagRec *tag, long pos) {
    return exactly(tag, pos, DataForm::kFileOrder);
  }

  DataForm form() const { return form_; }
  size_t size() const { return bytes_; }  // valid bytes of data

  // True when count elements of T from offset lie wholly in the data. Sets
  // no message: for callers with a refusal of their own.
  template <typename T>
  bool fits(size_t offset, size_t count) const {
    if (offset > bytes_) return false;
    return count <= (bytes_ - offset) / sizeof(T);
  }

  // The value of T at offset, in host order. A number is turned from file
  // order when the data are in it; a record is taken from host-form data
  // only. false with the too-short message when it does not lie in the data.
  template <typename T>
  [[nodiscard]] bool read(size_t offset, T *out) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits<T>(offset, 1)) return refuse();
    if constexpr (base::kIsNumber<T>) {
      base::UintOf<T> stored;
      std::memcpy(&stored, data_ + offset, sizeof(T));
      *out = big_endian() ? base::from_big_endian<T>(stored) : std::bit_cast<T>(stored);
    } else {
      assert(!big_endian() && "records are read from host-form data");
      std::memcpy(out, data_ + offset, sizeof(T));
    }
    return true;
  }

  // count elements of T from offset, where they lie. From file-order data
  // only bytes and stored words (base::BigEndian<U>); from host-form data
  // anything but stored words. false with the too-short message when
  // count * sizeof(T) overflows or passes the end.
  template <typename T>
  [[nodiscard]] bool array(size_t offset, size_t count, std::span<const T> *out) const {
    const T *p = elements<T>(offset, count);
    if (p == nullptr) return false;
    *out = std::span<const T>(p, count);
    return true;
  }

  // The count bytes from offset as a view of their own, in the same form and
  // naming the same tag.
  [[nodiscard]] bool sub(size_t offset, size_t count, TagView *out) const {
    if (!fits<unsigned char>(offset, count)) return refuse();
    *out = part(offset, count);
    return true;
  }
  // Records first .. first + count - 1 of record_bytes each (the samples of
  // a data buffer, the rows of a matrix) as a view of their own; every
  // product checked.
  [[nodiscard]] bool records(size_t first, size_t count, size_t record_bytes,
                             TagView *out) const {
    size_t offset, bytes;
    if (!base::checked_mul(first, record_bytes, &offset) ||
        !base::checked_mul(count, record_bytes, &bytes))
      return refuse();
    return sub(offset, bytes, out);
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

 protected:
  TagView(const fiffTagRec &tag, long pos, DataForm form, size_t bytes)
      : data_(static_cast<const unsigned char *>(tag.data)),
        bytes_(bytes),
        form_(form),
        kind_(tag.kind),
        size_field_(tag.size),
        pos_(pos) {}

  // The tag's size bytes as they lie, in the form the caller says.
  static TagView exactly(const fiffTagRec *tag, long pos, DataForm form) {
    if (tag == nullptr) return TagView(empty_tag(), pos, form, 0);
    const size_t bytes = tag->data != nullptr && tag->size > 0 ? (size_t)tag->size : 0;
    return TagView(*tag, pos, form, bytes);
  }

  bool big_endian() const { return form_ == DataForm::kFileOrder; }

  // The checks of array; the first element, or null after the refusal.
  template <typename T>
  const T *elements(size_t offset, size_t count) const {
    static_assert(std::is_trivially_copyable_v<T>);
    assert((sizeof(T) == 1 || big_endian() == base::kIsBigEndianWord<T>) &&
           "file-order data hand out stored words, host-form data values");
    if (!fits<T>(offset, count)) {
      refuse();
      return nullptr;
    }
    assert(reinterpret_cast<uintptr_t>(data_ + offset) % alignof(T) == 0);
    return reinterpret_cast<const T *>(data_ + offset);
  }

  TagView part(size_t offset, size_t count) const {
    TagView v = *this;
    v.data_ = data_ + offset;
    v.bytes_ = count;
    return v;
  }

  const unsigned char *data_;
  size_t bytes_;
  DataForm form_;

 private:
  static const fiffTagRec &empty_tag() {
    static const fiffTagRec kEmpty = {-1, 0, 0, 0, nullptr};
    return kEmpty;
  }

  int kind_;
  int size_field_;
  long pos_;
};

// A view over data the caller may change, made only from a tag it may
// change. Everything of TagView, and:
class MutableTagView : public TagView {
 public:
  static MutableTagView host(fiffTag tag, long pos) {
    return MutableTagView(TagView::host(tag, pos));
  }
  static MutableTagView file_order(fiffTag tag, long pos) {
    return MutableTagView(TagView::file_order(tag, pos));
  }
  // Exactly the tag's size bytes in the form given (kFileOrder or
  // kHostOrder), old channel records unexpanded: for the byte-order
  // converter, which turns what the size covers.
  static MutableTagView exactly(fiffTag tag, long pos, DataForm form) {
    return MutableTagView(TagView::exactly(tag, pos, form));
  }

  using TagView::array;
  using TagView::records;
  using TagView::sub;

  // Stores a number in the data's order, or a record into host-form data.
  // false with the too-short message when it does not lie in the data.
  template <typename T>
  [[nodiscard]] bool write(size_t offset, const T &value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits<T>(offset, 1)) return refuse();
    if constexpr (base::kIsNumber<T>) {
      const base::UintOf<T> stored =
          big_endian() ? base::to_big_endian(value) : std::bit_cast<base::UintOf<T>>(value);
      std::memcpy(bytes() + offset, &stored, sizeof(T));
    } else {
      assert(!big_endian() && "records are written into host-form data");
      std::memcpy(bytes() + offset, &value, sizeof(T));
    }
    return true;
  }

  // As TagView::array, changeable.
  template <typename T>
  [[nodiscard]] bool array(size_t offset, size_t count, std::span<T> *out) const {
    const T *p = elements<T>(offset, count);
    if (p == nullptr) return false;
    *out = std::span<T>(const_cast<T *>(p), count);
    return true;
  }

  [[nodiscard]] bool sub(size_t offset, size_t count, MutableTagView *out) const {
    TagView part;
    if (!TagView::sub(offset, count, &part)) return false;
    *out = MutableTagView(part);
    return true;
  }
  [[nodiscard]] bool records(size_t first, size_t count, size_t record_bytes,
                             MutableTagView *out) const {
    TagView part;
    if (!TagView::records(first, count, record_bytes, &part)) return false;
    *out = MutableTagView(part);
    return true;
  }

  // The count numbers of T from offset of file-order data, turned to host
  // order where they lie, as a span. Those bytes are then in host order
  // while the view still says file order: read them through the span only.
  template <typename T>
  [[nodiscard]] bool to_host(size_t offset, size_t count, std::span<T> *out) const {
    static_assert(base::kIsNumber<T>);
    assert(big_endian() && "only file-order data are turned to host order");
    std::span<base::BigEndian<T>> stored;
    if (!array(offset, count, &stored)) return false;
    if constexpr (std::endian::native != std::endian::big)
      base::reverse_words(stored.data(), count, sizeof(T));
    *out = std::span<T>(reinterpret_cast<T *>(stored.data()), count);
    return true;
  }

  // Turns around the bytes of those of the count words of width bytes (2, 4
  // or 8) from offset that lie wholly in the data, the others left alone:
  // the byte-order converter turns what a tag holds of what its counts
  // claim. The words need not be aligned. How many were turned.
  size_t turn_words(size_t offset, size_t count, size_t width) const {
    if (offset > bytes_ || width == 0) return 0;
    const size_t room = (bytes_ - offset) / width;
    if (count > room) count = room;
    base::reverse_words(bytes() + offset, count, width);
    return count;
  }

  MutableTagView() = default;  // no data

 private:
  explicit MutableTagView(const TagView &v) : TagView(v) {}
  // Made only from a tag the caller may change.
  unsigned char *bytes() const { return const_cast<unsigned char *>(data_); }
};

}  // namespace fiff

#endif
