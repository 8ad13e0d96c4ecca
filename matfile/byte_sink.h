/*
 * Where the encoder of MAT-file elements puts its bytes: the output file
 * itself, or a compressor that passes them on. Not part of the public
 * interface.
 */
#ifndef MATFILE_BYTE_SINK_H
#define MATFILE_BYTE_SINK_H

#include <cstddef>

namespace matfile {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends n bytes. False once anything written has failed to arrive.
  virtual bool write(const void *bytes, size_t n) = 0;
};

}  // namespace matfile

#endif
