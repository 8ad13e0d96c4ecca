#include "matfile/mat_encode.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "matfile/mat_sizes.h"
#include "matfile/mx_array_impl.h"

// Element storage goes to the file as it lies in memory, which is the file's
// byte order only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the MAT-file writer needs a little-endian host");

namespace matfile {

namespace {

constexpr uint32_t kMiInt8 = 1;
constexpr uint32_t kMiInt32 = 5;
constexpr uint32_t kMiUint32 = 6;
constexpr uint32_t kMiMatrix = 14;

constexpr uint8_t kZeros[8] = {};


bool write_padding(ByteSink &out, uint64_t n) {
  return out.write(kZeros, static_cast<size_t>(padded8(n) - n));
}

// A long element: tag, the n data bytes, padding.
bool write_element(ByteSink &out, uint32_t type, const void *data, uint64_t n) {
  return write_words(out, type, static_cast<uint32_t>(n)) &&
         (n == 0 || out.write(data, static_cast<size_t>(n))) && write_padding(out, n);
}

bool write_struct_content(ByteSink &out, const mxArray *pm, bool open_tail) {
  size_t longest = 0;
  for (const std::string &f : pm->field_names) longest = f.size() > longest ? f.size() : longest;
  const uint32_t slot = field_name_slot(longest);
  // Field name length in the small form (type in the low half, 4 bytes in
  // the high half): some readers accept no other.
  if (!write_words(out, kMiInt32 | (4u << 16), slot)) return false;
  std::string names(pm->field_names.size() * slot, '\0');
  for (size_t k = 0; k < pm->field_names.size(); ++k) {
    names.replace(k * slot, pm->field_names[k].size(), pm->field_names[k]);
  }
  if (!write_element(out, kMiInt8, names.data(), names.size())) return false;
  const size_t nvalues = pm->field_values.size();
  for (size_t k = 0; k < nvalues; ++k) {
    if (!write_array(out, pm->field_values[k], "", open_tail && k + 1 == nvalues)) return false;
  }
  return true;
}

}  // namespace

void put_u32(uint8_t *at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

bool write_words(ByteSink &out, uint32_t a, uint32_t b) {
  uint8_t bytes[8];
  put_u32(bytes, a);
  put_u32(bytes + 4, b);
  return out.write(bytes, sizeof bytes);
}

void make_header(uint8_t header[128], bool hdf5) {
#if defined(__x86_64__)
  const char *platform = "x86_64";
#elif defined(__aarch64__)
  const char *platform = "aarch64";
#else
  const char *platform = "unknown";
#endif
  char date[64] = "";
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
  }
  char text[117];
  std::snprintf(text, sizeof text, "MATLAB %s MAT-file, Platform: %s, Created on: %s%s",
                hdf5 ? "7.3" : "5.0", platform, date, hdf5 ? " HDF5 schema 1.00 ." : "");
  std::memset(header, ' ', 116);
  std::memcpy(header, text, std::strlen(text));
  std::memset(header + 116, 0, 8);  // no subsystem data
  header[124] = 0x00;               // version 0x0100, or 0x0200 for HDF5
  header[125] = hdf5 ? 0x02 : 0x01;
  header[126] = 'I';  // 'M' << 8 | 'I' in little-endian order
  header[127] = 'M';
}

bool write_array(ByteSink &out, const mxArray *pm, std::string_view name, bool open_tail) {
  // An unset field is stored as MATLAB's empty value, a 0 x 0 double.
  mxArray empty_double;
  empty_double.class_id = mxDOUBLE_CLASS;
  if (pm == nullptr) pm = &empty_double;

  const uint64_t content = array_content_bytes(pm, name.size());
  if (!write_words(out, kMiMatrix, static_cast<uint32_t>(content))) return false;
  if (!write_words(out, kMiUint32, 8) || !write_words(out, static_cast<uint32_t>(pm->class_id), 0))
    return false;
  if (!write_words(out, kMiInt32, 8) ||
      !write_words(out, static_cast<uint32_t>(pm->rows), static_cast<uint32_t>(pm->cols)))
    return false;
  if (!write_element(out, kMiInt8, name.data(), name.size())) return false;
  if (pm->class_id == mxSTRUCT_CLASS) return write_struct_content(out, pm, open_tail);

  const uint64_t bytes = uint64_t{pm->rows} * pm->cols * element_bytes(pm->class_id);
  if (open_tail) return write_words(out, storage_type(pm->class_id), static_cast<uint32_t>(bytes));
  return write_element(out, storage_type(pm->class_id), pm->data, bytes);
}

}  // namespace matfile
