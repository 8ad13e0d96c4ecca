// MAT files of version 7.3: variables as HDF5 objects, the streamed data
// as chunks made ready on several threads.
#include "matfile/mat73_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "matfile/compression_choice.h"
#include "matfile/mat73_chunks.h"
#include "matfile/mat73_hdf5.h"
#include "matfile/mat_encode.h"
#include "matfile/mat_names.h"
#include "matfile/mx_array_impl.h"
#include "matfile/output_file.h"

// Element storage goes to the file as it lies in memory: the datasets are
// little-endian.
static_assert(std::endian::native == std::endian::little,
              "the MAT-file writer needs a little-endian host");

namespace matfile {

namespace {

// The user block before the HDF5 data: the MAT-file header and zeros.
constexpr hsize_t kUserBlockBytes = 512;
// A chunk of streamed data holds about this much.
constexpr uint64_t kChunkBytes = uint64_t{1} << 20;
// The library's limit on one chunk is 4 GiB; a single column beyond half of
// that makes chunks of one column.
constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 31;
// A run of columns (one data buffer) is kept whole in a chunk up to this
// size; larger runs are cut into chunks of about kChunkBytes, so that the
// chunks in flight on the workers stay a few megabytes whatever a file's
// buffers hold.
constexpr uint64_t kMaxRunBytes = uint64_t{2} << 20;

const char *class_name(mxClassID c) {
  switch (c) {
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxCHAR_CLASS: return "char";
    case mxSTRUCT_CLASS: return "struct";
    case mxCELL_CLASS: return "cell";
    default: return nullptr;
  }
}

// The file's element type of the class (little-endian, as stored in memory).
hid_t element_type(mxClassID c) {
  switch (c) {
    case mxDOUBLE_CLASS: return H5T_IEEE_F64LE;
    case mxSINGLE_CLASS: return H5T_IEEE_F32LE;
    case mxINT8_CLASS: return H5T_STD_I8LE;
    case mxUINT8_CLASS: return H5T_STD_U8LE;
    case mxINT16_CLASS: return H5T_STD_I16LE;
    case mxUINT16_CLASS: return H5T_STD_U16LE;
    case mxINT32_CLASS: return H5T_STD_I32LE;
    case mxUINT32_CLASS: return H5T_STD_U32LE;
    case mxCHAR_CLASS: return H5T_STD_U16LE;
    default: return H5I_INVALID_HID;
  }
}

uint64_t class_bytes(mxClassID c) {
  switch (c) {
    case mxDOUBLE_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    default: return 0;
  }
}

}  // namespace

// What the open file holds: the output file (for its hidden name and the
// header), the library's file, and the variable being streamed.
struct Mat73File::State {
  std::unique_ptr<OutputFile> out;
  h5::File file;
  bool compress = true;

  // The streamed variable.
  bool open_variable = false;
  h5::Group group;
  h5::Dataset data;
  uint64_t pending_bytes = 0;
  uint64_t chunk_bytes = 0;
  uint64_t chunk_columns = 0;
  uint64_t next_chunk = 0;     // the index of the next chunk written as it is
  std::vector<uint8_t> chunk;  // the chunk being filled
  // Compressed chunks go through the workers; uncompressed ones straight
  // to the library.
  std::optional<ChunkCompressor> chunks;
};

namespace {

using State = Mat73File::State;

// ---- Attributes ------------------------------------------------------------

bool put_class(hid_t obj, const char *name) {
  h5::Type type(H5Tcopy(H5T_C_S1));
  if (!type || H5Tset_size(type.get(), std::strlen(name)) < 0 ||
      H5Tset_strpad(type.get(), H5T_STR_NULLTERM) < 0)
    return false;
  h5::Space scalar(H5Screate(H5S_SCALAR));
  if (!scalar) return false;
  h5::Attribute a(H5Acreate2(obj, "MATLAB_class", type.get(), scalar.get(), H5P_DEFAULT,
                             H5P_DEFAULT));
  return a && H5Awrite(a.get(), type.get(), name) >= 0;
}

template <typename T>
bool put_scalar(hid_t obj, const char *name, hid_t file_type, hid_t mem_type, T value) {
  h5::Space scalar(H5Screate(H5S_SCALAR));
  if (!scalar) return false;
  h5::Attribute a(H5Acreate2(obj, name, file_type, scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  return a && H5Awrite(a.get(), mem_type, &value) >= 0;
}

// The field names, each a sequence of single characters.
bool put_fields(hid_t group, const std::vector<std::string> &names) {
  h5::Type chr(H5Tcopy(H5T_C_S1));
  if (!chr || H5Tset_size(chr.get(), 1) < 0) return false;
  h5::Type seq(H5Tvlen_create(chr.get()));
  if (!seq) return false;
  std::vector<hvl_t> v(names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    v[k].len = names[k].size();
    v[k].p = const_cast<char *>(names[k].data());
  }
  const hsize_t n = names.size();
  h5::Space space(H5Screate_simple(1, &n, nullptr));
  if (!space) return false;
  h5::Attribute a(
      H5Acreate2(group, "MATLAB_fields", seq.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
  return a && H5Awrite(a.get(), seq.get(), v.data()) >= 0;
}

// The attributes every array dataset of the class carries.
bool put_array_attributes(hid_t obj, mxClassID c) {
  if (!put_class(obj, class_name(c))) return false;
  if (c == mxCHAR_CLASS)
    return put_scalar<int32_t>(obj, "MATLAB_int_decode", H5T_STD_I32LE, H5T_NATIVE_INT32, 2);
  return true;
}

// ---- Objects ---------------------------------------------------------------

bool write_empty(hid_t parent, const std::string &name, mxClassID c, uint64_t rows,
                 uint64_t cols) {
  const hsize_t two = 2;
  h5::Space space(H5Screate_simple(1, &two, nullptr));
  if (!space) return false;
  h5::Dataset d(H5Dcreate2(parent, name.c_str(), H5T_STD_U64LE, space.get(), H5P_DEFAULT,
                           H5P_DEFAULT, H5P_DEFAULT));
  const uint64_t dims[2] = {rows, cols};
  return d && H5Dwrite(d.get(), H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, dims) >= 0 &&
         put_array_attributes(d.get(), c) &&
         put_scalar<uint8_t>(d.get(), "MATLAB_empty", H5T_STD_U8LE, H5T_NATIVE_UINT8, 1);
}

bool write_object(hid_t parent, const std::string &name, const mxArray *pm);

bool write_struct(hid_t parent, const std::string &name, const mxArray *pm) {
  h5::Group g(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!g || !put_class(g.get(), "struct") || !put_fields(g.get(), pm->field_names)) return false;
  for (size_t k = 0; k < pm->field_names.size(); ++k)
    if (!write_object(g.get(), pm->field_names[k], pm->field_values[k])) return false;
  return true;
}

bool write_object(hid_t parent, const std::string &name, const mxArray *pm) {
  // An unset field is MATLAB's empty value, a 0 x 0 double.
  if (pm == nullptr) return write_empty(parent, name, mxDOUBLE_CLASS, 0, 0);
  if (pm->class_id == mxSTRUCT_CLASS) return write_struct(parent, name, pm);
  if (element_type(pm->class_id) < 0) {
    errno = EINVAL;
    return false;
  }
  if (pm->rows == 0 || pm->cols == 0)
    return write_empty(parent, name, pm->class_id, pm->rows, pm->cols);
  const hsize_t dims[2] = {pm->cols, pm->rows};
  h5::Space space(H5Screate_simple(2, dims, nullptr));
  if (!space) return false;
  const hid_t type = element_type(pm->class_id);
  h5::Dataset d(
      H5Dcreate2(parent, name.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  return d && H5Dwrite(d.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, pm->data) >= 0 &&
         put_array_attributes(d.get(), pm->class_id);
}

// Columns in a chunk: whole runs of unit columns, about kChunkBytes (one
// run where a run is larger, up to kMaxRunBytes), never more than the array
// has. column_bytes is at most kMaxChunkBytes.
uint64_t chunk_columns(uint64_t column_bytes, uint64_t n, uint64_t unit) {
  uint64_t cols = std::max<uint64_t>(1, kChunkBytes / column_bytes);
  if (unit > 1 && unit <= kMaxRunBytes / column_bytes)
    cols = std::max<uint64_t>(1, kChunkBytes / (unit * column_bytes)) * unit;
  return std::min(cols, n);
}

}  // namespace

Mat73File::Mat73File() : st_(std::make_unique<State>()) {}

Mat73File::~Mat73File() { discard(); }

void Mat73File::fail(int e) {
  if (!failed_) saved_errno_ = e;
  failed_ = true;
  errno = e;
}

// A failed call of the library: the system's reason when it names one (that
// is a failed write), else an input/output error.
void Mat73File::fail_from_library() {
  const int e = h5::last_system_error();
  if (e != 0 && write_errno_ == 0) write_errno_ = e;
  fail(e != 0 ? e : EIO);
}

std::unique_ptr<Mat73File> Mat73File::open(const char *path, bool compress) {
  std::unique_ptr<Mat73File> f(new Mat73File());
  f->st_->compress = compress;
  f->st_->out = OutputFile::open(path, /*named_only=*/true);
  if (!f->st_->out) return nullptr;
  h5::quiet_library();
  h5::Plist fcpl(H5Pcreate(H5P_FILE_CREATE));
  h5::Plist fapl(H5Pcreate(H5P_FILE_ACCESS));
  if (!fcpl || !fapl || H5Pset_userblock(fcpl.get(), kUserBlockBytes) < 0 ||
      H5Pset_sizes(fcpl.get(), 8, 8) < 0 ||
      H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_EARLIEST, H5F_LIBVER_LATEST) < 0 ||
      H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG) < 0) {
    f->fail_from_library();
    return nullptr;
  }
  const std::string temp = f->st_->out->temporary_path();
  f->st_->file = h5::File(H5Fcreate(temp.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get()));
  if (!f->st_->file) {
    f->fail_from_library();
    const int e = errno;
    f.reset();
    errno = e;
    return nullptr;
  }
  return f;
}

bool Mat73File::variable_open() const { return st_->open_variable; }

bool Mat73File::put_variable(std::string_view name, const mxArray *pm) {
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  try {
    if (!write_object(st_->file.get(), std::string(name), pm)) {
      if (errno == EINVAL) {
        fail(EINVAL);
        return false;
      }
      fail_from_library();
      return false;
    }
  } catch (const std::bad_alloc &) {
    fail(ENOMEM);
    return false;
  }
  return true;
}

bool Mat73File::begin_struct_variable(std::string_view name, std::string_view field,
                                      uint64_t m, uint64_t n, mxClassID classid,
                                      uint64_t column_unit) {
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  State &s = *st_;
  const uint64_t width = class_bytes(classid);
  if (width == 0 || classid == mxCHAR_CLASS) {
    errno = EINVAL;
    return false;
  }
  try {
    const std::string vname(name), fname(field);
    s.group = h5::Group(
        H5Gcreate2(s.file.get(), vname.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!s.group || !put_class(s.group.get(), "struct") || !put_fields(s.group.get(), {fname})) {
      fail_from_library();
      return false;
    }
    s.open_variable = true;
    if (m == 0 || n == 0) {
      s.pending_bytes = 0;
      if (!write_empty(s.group.get(), fname, classid, m, n)) {
        fail_from_library();
        return false;
      }
      return true;
    }
    if (m > kMaxChunkBytes / width) {
      fail(EFBIG);
      return false;
    }
    const uint64_t column_bytes = m * width;
    if (n > UINT64_MAX / column_bytes) {
      fail(EFBIG);
      return false;
    }
    s.pending_bytes = n * column_bytes;
    s.chunk_columns = chunk_columns(column_bytes, n, column_unit);
    s.chunk_bytes = s.chunk_columns * column_bytes;
    const hsize_t dims[2] = {n, m};
    const hsize_t chunk[2] = {s.chunk_columns, m};
    h5::Space space(H5Screate_simple(2, dims, nullptr));
    h5::Plist dcpl(H5Pcreate(H5P_DATASET_CREATE));
    h5::Plist dapl(H5Pcreate(H5P_DATASET_ACCESS));
    if (!space || !dcpl || !dapl || H5Pset_chunk(dcpl.get(), 2, chunk) < 0 ||
        (s.compress && H5Pset_deflate(dcpl.get(), kCompressionLevel) < 0) ||
        // Chunks go straight to the file: the library need cache none.
        H5Pset_chunk_cache(dapl.get(), 0, 0, H5D_CHUNK_CACHE_W0_DEFAULT) < 0) {
      fail_from_library();
      return false;
    }
    const hid_t type = element_type(classid);
    s.data = h5::Dataset(H5Dcreate2(s.group.get(), fname.c_str(), type, space.get(), H5P_DEFAULT,
                                    dcpl.get(), dapl.get()));
    if (!s.data || !put_array_attributes(s.data.get(), classid)) {
      fail_from_library();
      return false;
    }
    s.next_chunk = 0;
    // Uncompressed, the data's size on disk is known: the file system
    // reserves it at once instead of finding it piece by piece.
    if (!s.compress) s.out->expect(s.pending_bytes + s.chunk_bytes + kUserBlockBytes);
    if (s.compress)
      s.chunks.emplace(true, 0, [this](uint64_t index, const std::vector<uint8_t> &bytes) {
        return write_chunk(index, bytes.data(), bytes.size());
      });
    s.chunk.reserve(s.chunk_bytes);
  } catch (const std::bad_alloc &) {
    fail(ENOMEM);
    return false;
  } catch (const std::system_error &) {
    fail(EAGAIN);
    return false;
  }
  return true;
}

bool Mat73File::write_chunk(uint64_t index, const uint8_t *bytes, size_t n) {
  const hsize_t offset[2] = {index * st_->chunk_columns, 0};
  if (H5Dwrite_chunk(st_->data.get(), H5P_DEFAULT, 0, offset, n, bytes) < 0) {
    fail_from_library();
    return false;
  }
  return true;
}

bool Mat73File::pass_chunk() {
  State &s = *st_;
  if (!s.chunks) {
    if (!write_chunk(s.next_chunk++, s.chunk.data(), s.chunk.size())) return false;
    s.chunk.clear();
    return true;
  }
  std::vector<uint8_t> full = s.chunks->buffer();
  full.swap(s.chunk);
  s.chunk.reserve(s.chunk_bytes);
  if (!s.chunks->add(std::move(full))) {
    if (!failed_) fail(EIO);  // a compression that failed
    return false;
  }
  return true;
}

bool Mat73File::write_data(const void *data, size_t nbytes) {
  State &s = *st_;
  if (!s.open_variable || (data == nullptr && nbytes != 0)) {
    errno = EINVAL;
    return false;
  }
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  if (nbytes > s.pending_bytes) {
    fail(EINVAL);
    return false;
  }
  s.pending_bytes -= nbytes;
  const auto *p = static_cast<const uint8_t *>(data);
  try {
    while (nbytes > 0) {
      // Whole chunks of uncompressed data go out from the caller's memory.
      if (!s.chunks && s.chunk.empty() && nbytes >= s.chunk_bytes) {
        if (!write_chunk(s.next_chunk++, p, static_cast<size_t>(s.chunk_bytes))) return false;
        p += s.chunk_bytes;
        nbytes -= static_cast<size_t>(s.chunk_bytes);
        continue;
      }
      const size_t room = static_cast<size_t>(s.chunk_bytes) - s.chunk.size();
      const size_t n = nbytes < room ? nbytes : room;
      s.chunk.insert(s.chunk.end(), p, p + n);
      p += n;
      nbytes -= n;
      if (s.chunk.size() == s.chunk_bytes && !pass_chunk()) return false;
    }
  } catch (const std::bad_alloc &) {
    fail(ENOMEM);
    return false;
  }
  return true;
}

bool Mat73File::end_variable() {
  State &s = *st_;
  if (!s.open_variable) {
    errno = EINVAL;
    return false;
  }
  s.open_variable = false;
  if (failed_) {
    errno = saved_errno_;
    return false;
  }
  if (s.pending_bytes != 0) {
    fail(EINVAL);
    return false;
  }
  try {
    // The last chunk reaches past the array's end: its rest is zeros.
    if (!s.chunk.empty()) {
      s.chunk.resize(s.chunk_bytes, 0);
      if (!pass_chunk()) return false;
    }
    if (s.chunks && !s.chunks->finish()) {
      if (!failed_) fail(EIO);
      return false;
    }
  } catch (const std::bad_alloc &) {
    fail(ENOMEM);
    return false;
  }
  s.chunks.reset();
  std::vector<uint8_t>().swap(s.chunk);
  const bool closed = s.data.close() && s.group.close();
  if (!closed) {
    fail_from_library();
    return false;
  }
  return true;
}

int Mat73File::commit() {
  State &s = *st_;
  if (s.open_variable) {
    s.open_variable = false;
    fail(EINVAL);
  }
  s.chunks.reset();
  s.data.reset();
  s.group.reset();
  // The library writes what it still holds at the close: a full disk shows
  // here too.
  if (!s.file.close() && !failed_) fail_from_library();
  if (!failed_) {
    uint8_t header[128];
    make_header(header, /*hdf5=*/true);
    // The output file's own descriptor still stands at the start.
    if (!s.out->write(header, sizeof header)) {
      if (write_errno_ == 0) write_errno_ = s.out->write_errno();
      fail(s.out->write_errno() != 0 ? s.out->write_errno() : EIO);
    }
  }
  if (failed_) {
    const int e = saved_errno_;
    discard();
    errno = e;
    return -1;
  }
  const int rc = s.out->commit();
  const int e = errno;
  s.out.reset();
  errno = e;
  return rc;
}

void Mat73File::discard() {
  const int e = errno;
  State &s = *st_;
  s.chunks.reset();
  s.data.reset();
  s.group.reset();
  s.file.reset();
  h5::last_system_error();  // a close that failed leaves its stack
  if (s.out) s.out->discard();
  s.out.reset();
  errno = e;
}

}  // namespace matfile
