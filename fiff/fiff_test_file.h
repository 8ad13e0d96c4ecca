// For tests: FIFF files written out byte by byte, in file order, by code
// that shares nothing with the library's writers.
#ifndef FIFF_FIFF_TEST_FILE_H
#define FIFF_FIFF_TEST_FILE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_view.h"
#include "fiff/fiff_types.h"

namespace fiff_test {

using Bytes = std::vector<uint8_t>;

inline std::string stored_error() {
  const char *m = err_get_error();
  return m ? m : "<none>";
}

// Appends the most significant byte first, so 0x00010003 becomes 00 01 00 03. Shifting the
// unsigned value keeps negative numbers well defined: -1 gives four ff bytes.
inline void put32(Bytes &b, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8_t)((uint32_t)v >> shift));
}

inline Bytes id_bytes(const fiffIdRec &id) {
  Bytes d;
  for (int32_t v : {id.version, id.machid[0], id.machid[1], id.time.secs, id.time.usecs})
    put32(d, v);
  return d;
}

struct Fif {
  Bytes b;
  int pos() const { return (int)b.size(); }
  // Returns the offset of the 16-byte header, which is what a directory entry stores as pos; the
  // data start at that offset plus 16.
  int tag(int32_t kind, int32_t type, const Bytes &data, int32_t next = 0) {
    int p = pos();
    for (int32_t v : {kind, type, (int32_t)data.size(), next}) put32(b, v);
    b.insert(b.end(), data.begin(), data.end());
    return p;
  }
  int int_tag(int32_t kind, int32_t value, int32_t next = 0) {
    Bytes d;
    put32(d, value);
    return tag(kind, FIFFT_INT, d, next);
  }
  int id_tag(int32_t kind, const fiffIdRec &id) { return tag(kind, FIFFT_ID_STRUCT, id_bytes(id)); }
  int start(int32_t block) { return int_tag(FIFF_BLOCK_START, block); }
  int end(int32_t block) { return int_tag(FIFF_BLOCK_END, block); }
  int nop() { return tag(FIFF_NOP, FIFFT_VOID, {}, -1); }
  // A directory tag listing entries, without a terminating entry of its own.
  int dir_tag(const std::vector<fiffDirEntryRec> &entries, int32_t type = FIFFT_DIR_ENTRY_STRUCT) {
    Bytes d;
    for (const fiffDirEntryRec &e : entries)
      for (int32_t v : {e.kind, e.type, e.size, e.pos}) put32(d, v);
    // The size comes out as 16 bytes per entry, so a caller that wants a terminating entry must
    // include it in entries.
    return tag(FIFF_DIRECTORY, type, d, -1);
  }
  // Overwrites four bytes in place and never grows b, so at + 4 must not exceed pos(). The next
  // field of a tag at p is at p + 12.
  void set32(int at, int32_t v) {
    Bytes d;
    put32(d, v);
    std::copy(d.begin(), d.end(), b.begin() + at);
  }
};

using FiffFile = fiff::FiffFilePtr;

}  // namespace fiff_test

#endif
