/*
 * Compressed variables: a miCOMPRESSED element whose zlib stream inflates
 * to exactly the miMATRIX element that write_array writes. The element's
 * byte count comes before the stream: on a file that can go back it is
 * filled in once the stream is complete; on a device or pipe the array is
 * compressed twice, once to count the bytes and once to write them, so that
 * neither pass holds the stream in memory. Not part of the public interface.
 */
#ifndef MATFILE_COMPRESSED_ELEMENT_H
#define MATFILE_COMPRESSED_ELEMENT_H

#include <zlib.h>

#include <cstdint>
#include <string_view>

#include "matfile/compression_choice.h"
#include "matfile/deflate_workers.h"
#include "matfile/mat_file.h"
#include "matfile/output_file.h"

namespace matfile {

// How a file compresses its variables.
struct Compression {
  int level = kCompressionLevel;
  int strategy = kCompressionStrategy;
  unsigned threads = 1;  // compressing threads besides the caller's; 0: none
};

// An element written while its content arrives, on a file that can go
// back (out.can_go_back()).
class CompressedElement {
 public:
  // Writes the element's tag, its count left open. Throws std::bad_alloc.
  CompressedElement(OutputFile &out, const Compression &c);
  // Where the uncompressed miMATRIX bytes go.
  ByteSink &content() { return deflate_; }
  // Ends the stream and fills in the count. False when anything failed;
  // the file has failed then.
  bool end();

 private:
  OutputFile &out_;
  uint64_t tag_at_;
  ParallelDeflate deflate_;
};

// Writes the array as one miCOMPRESSED element named name, on any file.
// False when the file failed. Throws std::bad_alloc.
bool write_compressed_array(OutputFile &out, const mxArray *pm, std::string_view name,
                            const Compression &c);

}  // namespace matfile

#endif
