/*
 * The writer of MAT files of version 7.3: an HDF5 file behind a 512-byte
 * user block whose first 128 bytes are the MAT-file header.
 *
 * A variable is an HDF5 object at the root named as the variable, with a
 * MATLAB_class attribute: a structure is a group (its field order in the
 * attribute MATLAB_fields, each field a member of that name), a numeric or
 * character array a dataset of the reversed dimensions (an m x n array has
 * the shape (n, m), the bytes in the order of the Level 5 file), characters
 * as UTF-16 code units with MATLAB_int_decode 2, and an empty array a
 * uint64 list of its dimensions marked MATLAB_empty.
 *
 * The data of a streamed structure variable form a chunked dataset whose
 * chunks each hold whole columns (about 1 MiB, all rows), deflated on every
 * core (or stored as they are) and handed to the library from the owner's
 * thread only. No size limit per variable.
 *
 * The library opens files by name: the file is written as a hidden file
 * beside the path (removed by the signal handlers, temporary_names.h) and
 * renamed over it when complete; a failure leaves the path as it was. A
 * path that leads to a device or a pipe is refused (ESPIPE). Not part of the
 * public interface; single-threaded like the library it calls.
 */
#ifndef MATFILE_MAT73_FILE_H
#define MATFILE_MAT73_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "matfile/mat_file.h"

namespace matfile {

class Mat73File {
 public:
  // Null with errno set when the file cannot be made. compress false stores
  // the chunks of streamed data uncompressed.
  static std::unique_ptr<Mat73File> open(const char *path, bool compress);
  ~Mat73File();  // discards unless committed
  Mat73File(const Mat73File &) = delete;
  Mat73File &operator=(const Mat73File &) = delete;

  // Writes the array as a variable. False with errno set on failure (a
  // failed write also makes the file fail).
  bool put_variable(std::string_view name, const mxArray *pm);
  // Begins a 1 x 1 structure variable whose one field holds a real m x n
  // numeric array of the class, its elements to come through write_data.
  // A chunk holds a multiple of column_unit columns (the columns of one
  // data buffer; 0 or 1: any count). False as put_variable.
  bool begin_struct_variable(std::string_view name, std::string_view field, uint64_t m,
                             uint64_t n, mxClassID classid, uint64_t column_unit);
  // Appends elements, column by column. False when the file has failed or
  // the bytes go past the array's end (the file then fails).
  bool write_data(const void *data, size_t nbytes);
  // Completes the streamed variable: false when bytes are missing or a write
  // failed.
  bool end_variable();
  bool variable_open() const;

  // The system's error number of the first failed write, 0 while none.
  int write_errno() const { return write_errno_; }
  bool failed() const { return failed_; }
  // Makes the file fail with errno e: commit then removes it.
  void fail(int e);
  // Closes the file, writes the header and puts the file in place. 0, or -1
  // with errno set (the hidden file is then removed).
  int commit();
  // Removes the hidden file; the path is left as it was.
  void discard();

  struct State;

 private:
  Mat73File();
  std::unique_ptr<State> st_;
  bool failed_ = false;
  int saved_errno_ = 0;
  int write_errno_ = 0;
  void fail_from_library();
  // Writes the next chunk of the streamed data as it is. False on failure.
  bool write_chunk(uint64_t index, const uint8_t *bytes, size_t n);
  // Hands on the chunk being filled, now complete. False on failure.
  bool pass_chunk();
};

}  // namespace matfile

#endif
