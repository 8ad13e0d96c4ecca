/*
 * Each writer puts its value into a tag record on the stack and hands it to fiff_write_tag through
 * write_one, whose result goes straight back to the caller. Only text and new identifiers take
 * steps of their own first: a length check, and a heap record to fill.
 */
#include "fiff_writes.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "err/errors.h"
#include "fiff_id.h"
#include "fiff_io.h"

namespace {

int write_one(FILE *out, int kind, int type, int size, void *data) {
  fiffTagRec tag = {kind, type, size, FIFFV_NEXT_SEQ, data};
  return fiff_write_tag(out, &tag);
}

}  // namespace

int fiff_write_string_tag(FILE *out, int kind, const char *text) {
  // This 0 is also the position of a tag at the start of the stream, so the result alone doesn't
  // show whether anything was written.
  if (text == nullptr || *text == '\0') return 0;
  size_t len = std::strlen(text);
  // The tag's size is an int, so a longer length would not survive the cast below.
  if (len > INT_MAX) {
    err_set_error("fiff_write_string_tag: text too long for a tag");
    return -1;
  }
  // Text is never converted, so the caller's characters are not written to.
  return write_one(out, kind, FIFFT_STRING, (int)len, const_cast<char *>(text));
}

int fiff_write_int_tag(FILE *out, int kind, fiff_int_t val) {
  return write_one(out, kind, FIFFT_INT, (int)sizeof(val), &val);
}

int fiff_write_float_tag(FILE *out, int kind, fiff_float_t val) {
  return write_one(out, kind, FIFFT_FLOAT, (int)sizeof(val), &val);
}

int fiff_write_coord_trans(FILE *out, fiffCoordTrans t) {
  return write_one(out, FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, (int)sizeof(*t), t);
}

fiffId fiff_write_id(FILE *out, int kind) {
  fiffId id = static_cast<fiffId>(std::malloc(sizeof(fiffIdRec)));
  if (id == nullptr) {
    err_set_error("fiff_write_id: memory allocation failed.");
    return nullptr;
  }
  // The record must be filled before it is written. Position 0 is a valid write result, hence the
  // test for below zero.
  if (fiff_new_file_id(id) != 0 || fiff_write_this_id(out, kind, id) < 0) {
    std::free(id);
    return nullptr;
  }
  return id;
}

int fiff_write_this_id(FILE *out, int kind, fiffId id) {
  return write_one(out, kind, FIFFT_ID_STRUCT, (int)sizeof(*id), id);
}
