// A minimal reader of the MAT files the converter writes, for its tests:
// top-level variables, structure fields and the raw element bytes of numeric
// and character arrays. Only what the converter writes is understood.
#ifndef QAV_RAW2MAT_MAT_READ_TEST_UTIL_H
#define QAV_RAW2MAT_MAT_READ_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qav_test {

struct MatValue {
  int cls = 0;
  std::vector<int32_t> dims;
  std::string data;  // element bytes, column by column
  // Structure fields, in order (two vectors: a vector may hold an incomplete
  // type, a pair may not).
  std::vector<std::string> names;
  std::vector<MatValue> values;

  size_t rows() const { return dims.size() > 0 ? static_cast<size_t>(dims[0]) : 0; }
  size_t cols() const { return dims.size() > 1 ? static_cast<size_t>(dims[1]) : 0; }

  template <typename T>
  T at(size_t i, size_t j) const {
    size_t k = j * rows() + i;
    if ((k + 1) * sizeof(T) > data.size()) throw std::out_of_range("element outside the data");
    T v;
    std::memcpy(&v, data.data() + k * sizeof(T), sizeof(T));
    return v;
  }

  const MatValue &field(const std::string &name) const {
    for (size_t k = 0; k < names.size(); k++)
      if (names[k] == name) return values.at(k);
    throw std::out_of_range("no field " + name);
  }
  bool has(const std::string &name) const {
    for (const std::string &n : names)
      if (n == name) return true;
    return false;
  }
  const std::vector<std::string> &field_names() const { return names; }
  // Row i of a character matrix, ASCII only, padding blanks removed.
  std::string row_text(size_t i) const {
    std::string s;
    for (size_t j = 0; j < cols(); j++) s += static_cast<char>(at<uint16_t>(i, j));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

using MatVariables = std::vector<std::pair<std::string, MatValue>>;

namespace mat_detail {

inline uint32_t u32(const std::string &b, size_t off) {
  if (off + 4 > b.size()) throw std::out_of_range("file cut short");
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

struct Element {
  uint32_t type;
  std::string data;
  size_t next;
};

inline Element element(const std::string &b, size_t off) {
  uint32_t w = u32(b, off);
  if (w >> 16) return {w & 0xffff, b.substr(off + 4, w >> 16), off + 8};  // small form
  uint32_t n = u32(b, off + 4);
  if (off + 8 + n > b.size()) throw std::out_of_range("element past the end");
  return {w, b.substr(off + 8, n), off + 8 + ((n + 7) & ~size_t{7})};
}

inline std::pair<std::string, MatValue> matrix(const std::string &m) {
  MatValue v;
  Element flags = element(m, 0);
  v.cls = static_cast<int>(u32(flags.data, 0) & 0xff);
  Element dims = element(m, flags.next);
  for (size_t k = 0; k + 4 <= dims.data.size(); k += 4)
    v.dims.push_back(static_cast<int32_t>(u32(dims.data, k)));
  Element name = element(m, dims.next);
  if (v.cls == 2) {
    Element len = element(m, name.next);
    uint32_t l = u32(len.data, 0);
    Element names = element(m, len.next);
    size_t off = names.next;
    for (size_t k = 0; l > 0 && k + l <= names.data.size(); k += l) {
      std::string fname = names.data.substr(k, l);
      fname.resize(std::strlen(fname.c_str()));
      Element value = element(m, off);
      v.names.push_back(fname);
      v.values.push_back(matrix(value.data).second);
      off = value.next;
    }
  } else {
    v.data = element(m, name.next).data;
  }
  return {name.data, v};
}

}  // namespace mat_detail

// The variables of a MAT file's bytes, in file order; throws on a file it
// cannot follow.
inline MatVariables read_mat(const std::string &bytes) {
  MatVariables vars;
  if (bytes.size() < 128 || bytes.compare(126, 2, "IM") != 0)
    throw std::runtime_error("not a little-endian Level 5 MAT file");
  for (size_t off = 128; off < bytes.size();) {
    mat_detail::Element e = mat_detail::element(bytes, off);
    if (e.type != 14) throw std::runtime_error("top-level element is no matrix");
    vars.push_back(mat_detail::matrix(e.data));
    off = e.next;
  }
  return vars;
}

}  // namespace qav_test

#endif
