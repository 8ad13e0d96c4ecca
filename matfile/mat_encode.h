/*
 * Serialising arrays as Level 5 elements (little-endian, uncompressed).
 */
#ifndef MATFILE_MAT_ENCODE_H
#define MATFILE_MAT_ENCODE_H

#include <cstdint>
#include <string_view>

#include "matfile/mat_file.h"
#include "matfile/byte_sink.h"

namespace matfile {

// The 128-byte file header: descriptive text padded with blanks, no
// subsystem data, version 0x0100 (0x0200 and the text of a version 7.3 file
// with hdf5), and "IM" for little-endian.
void make_header(uint8_t header[128], bool hdf5 = false);

// A 32-bit word in little-endian order at at.
void put_u32(uint8_t *at, uint32_t v);
// Two 32-bit words in little-endian order, such as an element's tag (its
// data type, then its byte count). False when the output fails.
bool write_words(ByteSink &out, uint32_t a, uint32_t b);

// Writes the array as one complete miMATRIX element named name (empty for a
// field value). The caller has checked that array_content_bytes is within
// the format's limits. False when the output fails.
//
// With open_tail the last numeric array of the element (the array itself, or
// the last field of a structure) stops after the tag of its data: its
// elements and their padding are left for the caller to append. Its storage
// is not read.
bool write_array(ByteSink &out, const mxArray *pm, std::string_view name,
                 bool open_tail = false);

}  // namespace matfile

#endif
