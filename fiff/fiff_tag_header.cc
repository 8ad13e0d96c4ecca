/*
 * Positions streams at tags and moves the 16-byte header between its four big-endian words in the
 * file and a tag record. Positions are held to 0 to 2^31 - 1 in both directions, before a seek and
 * after ftell, so that they fit the format's 32-bit fields.
 */
#include "fiff/fiff_tag_header.h"

#include <cerrno>
#include <climits>

#include "base/byte_order.h"
#include "base/platform.h"
#include "err/errors.h"
#include "fiff/fiff_write_faults.h"

namespace fiff {

int seek_to_position(FILE *f, long pos) {
  if (pos < 0 || pos > INT_MAX) {
    // fseek is not called here, so errno is set by hand to give the message its system text.
    errno = EINVAL;
    err_set_sys_error("fseek");
    return -1;
  }
  if (std::fseek(f, pos, SEEK_SET) != 0) {
    err_set_sys_error("fseek");
    return -1;
  }
  return 0;
}

int seek_for_read(FILE *f, long pos) {
  // fseek costs a system call even where the stream already stands.
  if (pos >= 0 && pos <= INT_MAX && base::platform::stream_is_reading(f) && !std::feof(f) &&
      !std::ferror(f) && std::ftell(f) == pos)
    return 0;
  return seek_to_position(f, pos);
}

int current_position(FILE *f, int *pos) {
  const long p = std::ftell(f);
  if (p < 0) {
    err_set_sys_error("ftell");
    return -1;
  }
  // Files beyond 2^31 - 1 bytes cannot be addressed by the format.
  if (p > INT_MAX) {
    err_printf_set_error("File position %ld is beyond the reach of a FIFF file", p);
    return -1;
  }
  *pos = (int)p;
  return 0;
}

bool read_header_words(FILE *in, fiffTag tag) {
  unsigned char b[kTagHeaderBytes];
  // The header is read whole before a field is set, so a stream that ends early leaves the tag as
  // it was.
  if (std::fread(b, 1, kTagHeaderBytes, in) != (size_t)kTagHeaderBytes) return false;
  tag->kind = (fiff_int_t)base::get_be32(b);
  tag->type = (fiff_int_t)base::get_be32(b + 4);
  tag->size = (fiff_int_t)base::get_be32(b + 8);
  tag->next = (fiff_int_t)base::get_be32(b + 12);
  return true;
}

int read_header_here(FILE *in, fiffTag tag) {
  int pos;
  // The position is taken first, because reading the header moves the stream 16 bytes on.
  if (current_position(in, &pos) != 0) return -1;
  if (!read_header_words(in, tag)) {
    err_printf_set_error("Failed to read tag info (pos = %d)", pos);
    return -1;
  }
  return pos;
}

int write_header(FILE *out, const fiffTagRec *tag) {
  unsigned char b[kTagHeaderBytes];
  base::put_be32(b, tag->kind);
  base::put_be32(b + 4, tag->type);
  base::put_be32(b + 8, tag->size);
  base::put_be32(b + 12, tag->next);
  if (write_bytes(b, kTagHeaderBytes, out) == (size_t)kTagHeaderBytes) return 0;
  // The system text is used only when the stream has its error flag set; otherwise errno may stem
  // from an earlier call.
  if (std::ferror(out))
    err_set_sys_error("fiff_write_tag");
  else
    err_set_error("fiff_write_tag could not write info");
  return -1;
}

}  // namespace fiff
