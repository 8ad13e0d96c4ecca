// Writing tags, the framing tags and whole files; the readers of fiff_io.h
// are in fiff_tag_read.cc.
#include "fiff_io.h"

#include <cstdio>

#include "err/errors.h"
#include "fiff/fiff_compat.h"
#include "fiff/fiff_id.h"
#include "fiff/fiff_tag_header.h"
#include "fiff/fiff_write_faults.h"

namespace {

// Turns the caller's data to file order and back when the write is over,
// whichever way it ends.
class FileOrderData {
 public:
  // The swap is done in place on the caller's own buffer and the pointer is kept, so the record
  // and its data must outlive this object.
  explicit FileOrderData(fiffTag tag) : tag_(tag) {
    fiff_convert_tag_data(tag_, FIFFV_NATIVE_ENDIAN, FIFFV_BIG_ENDIAN);
  }
  ~FileOrderData() { fiff_convert_tag_data(tag_, FIFFV_BIG_ENDIAN, FIFFV_NATIVE_ENDIAN); }
  FileOrderData(const FileOrderData &) = delete;
  FileOrderData &operator=(const FileOrderData &) = delete;

 private:
  fiffTag tag_;
};

// val is a by-value copy, so the in-place conversion inside fiff_write_tag touches this parameter
// and not the caller's variable.
int write_int_tag(FILE *out, int kind, fiff_int_t val, fiff_int_t next) {
  fiffTagRec tag = {kind, FIFFT_INT, 4, next, &val};
  return fiff_write_tag(out, &tag);
}

}  // namespace

int fiff_write_tag(FILE *out, fiffTag tag) {
  int pos;
  if (fiff::current_position(out, &pos) != 0) return -1;
  // Declared after the position check, so a failure there returns with the data still in host
  // order. Every later return runs the destructor, which swaps the data back.
  FileOrderData file_order(tag);
  if (fiff::write_header(out, tag) != 0) return -1;
  if (tag->size > 0 && tag->data != nullptr &&
      fiff::write_bytes(tag->data, (size_t)tag->size, out) != (size_t)tag->size) {
    // A short write without the stream's error flag has no dependable errno, so it gets a fixed
    // text instead of a system message.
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
  if (fiff::current_position(out, &pos) != 0) return -1;
  if (fiff::write_header(out, tag) != 0) return -1;
  return pos;
}

int fiff_write_this_tag(FILE *out, long pos, fiffTag tag) {
  if (pos >= 0) {
    if (fiff::seek_to_position(out, pos) != 0) return -1;
  } else if (std::fseek(out, 0, SEEK_END) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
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
  // The identifier makes this tag 16 + 20 = 36 bytes long. In an empty file the two pointers
  // therefore start at 36 and 56, and success returns 56, not 0.
  fiffTagRec tag = {FIFF_FILE_ID, FIFFT_ID_STRUCT, (fiff_int_t)sizeof(id), FIFFV_NEXT_SEQ, &id};
  if (fiff_write_tag(out, &tag) < 0) return -1;
  if (write_int_tag(out, FIFF_DIR_POINTER, -1, FIFFV_NEXT_SEQ) < 0) return -1;
  return write_int_tag(out, FIFF_FREE_LIST, -1, FIFFV_NEXT_SEQ);
}

int fiff_end_file(FILE *out) {
  fiffTagRec tag = {FIFF_NOP, FIFFT_VOID, 0, FIFFV_NEXT_NONE, nullptr};
  return fiff_write_tag(out, &tag);
}
