// For tests: FIFF files written out byte by byte, in file order, by code
// that shares nothing with the library's writers.
#ifndef TESTS_SUPPORT_FIFF_TEST_FILE_H
#define TESTS_SUPPORT_FIFF_TEST_FILE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_types.h"

namespace fiff_test {

using Bytes = std::vector<uint8_t>;

inline std::string stored_error() {
  const char *m = err_get_error();
  return m ? m : "<none>";
}

inline void put32(Bytes &b, int32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8_t)((uint32_t)v >> shift));
}

inline Bytes id_bytes(const fiffIdRec &id) {
  Bytes d;
  for (int32_t v : {id.version, id.machid[0], id.machid[1], id.time.secs, id.time.usecs})
    put32(d, v);
  return d;
}

inline void put_float(Bytes &b, float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof(u));
  put32(b, (int32_t)u);
}

// A whole channel record with the scan number, kind, location r0 and name
// (at most 15 characters), logNo equal to the scan number, the rest zero.
inline Bytes ch_info_bytes(int32_t scan_no, int32_t kind, const char *name,
                           const float r0[3] = nullptr) {
  Bytes d;
  for (int32_t v : {scan_no, scan_no, kind}) put32(d, v);
  put_float(d, 1.0f);  // range
  put_float(d, 1.0f);  // cal
  put32(d, 0);         // coil type
  for (int k = 0; k < 12; k++) put_float(d, k < 3 && r0 != nullptr ? r0[k] : 0.0f);
  put32(d, 0);  // unit
  put32(d, 0);  // unit_mul
  char field[16] = {};
  std::strncpy(field, name, sizeof(field) - 1);
  d.insert(d.end(), field, field + sizeof(field));
  return d;
}

// A transformation record from from to to that moves by move (identity
// rotation), with its inverse.
inline Bytes trans_bytes(int32_t from, int32_t to, const float move[3]) {
  Bytes d;
  put32(d, from);
  put32(d, to);
  for (int pass = 0; pass < 2; pass++) {
    for (int k = 0; k < 9; k++) put_float(d, k % 4 == 0 ? 1.0f : 0.0f);
    for (int k = 0; k < 3; k++) put_float(d, pass == 0 ? move[k] : -move[k]);
  }
  return d;
}

struct Fif {
  Bytes b;
  int pos() const { return (int)b.size(); }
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
    return tag(FIFF_DIRECTORY, type, d, -1);
  }
  void set32(int at, int32_t v) {
    Bytes d;
    put32(d, v);
    std::copy(d.begin(), d.end(), b.begin() + at);
  }
};

using FiffFile = fiff::FiffFilePtr;

// One crafted file of a folder of fuzz/crafted/ whose NAME.expected holds
// the reader that must refuse it and the message, a line each.
struct CraftedCase {
  std::filesystem::path file;
  std::string reader;
  std::string message;
};

// The cases of fuzz/crafted/<folder> below the source tree source_dir;
// a case whose .expected file is short has an empty message.
inline std::vector<CraftedCase> crafted_cases(const std::string &source_dir,
                                              const std::string &folder) {
  std::vector<CraftedCase> cases;
  const std::filesystem::path dir = std::filesystem::path(source_dir) / "fuzz" / "crafted" / folder;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".fif") continue;
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".expected");
    std::ifstream in(expected);
    CraftedCase c{entry.path(), "", ""};
    std::getline(in, c.reader) && std::getline(in, c.message);
    cases.push_back(c);
  }
  std::sort(cases.begin(), cases.end(),
            [](const CraftedCase &a, const CraftedCase &b) { return a.file < b.file; });
  return cases;
}

}  // namespace fiff_test

#endif
