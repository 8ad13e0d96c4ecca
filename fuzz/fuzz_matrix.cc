// Matrix tags: every dense reader, the dimension readers and the sparse
// reader on every tag of the file, the dimensions also read from the file
// through every directory entry (the scanned ones, and a stored directory's,
// which may point anywhere). What a reader accepts is written back with its
// writer to a memory stream, read again and compared bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/handles.h"
#include "fiff/fiff.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_kinds.h"
#include "fuzz_input_file.h"

namespace {

// A copy of the tag whose data block the reader may take over.
struct TagCopy : fiff::OwnedTag {
  explicit TagCopy(const fiffTagRec &from) {
    kind = from.kind;
    type = from.type;
    size = from.size;
    next = from.next;
    if (from.data != nullptr && from.size > 0) {
      data = std::malloc((size_t)from.size);
      if (data == nullptr) std::abort();
      std::memcpy(data, from.data, (size_t)from.size);
    }
  }
};

// Writes with write(out), reads the tag back and checks that its data are
// those the reader accepted (the tag as it was before the reader took over a
// copy of it), bit for bit: a reader and writer that disagree on the layout
// show here.
template <typename Write>
void write_and_compare(const fiffTagRec &accepted, Write write) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (out == nullptr) std::abort();
  const bool written = write(out) >= 0;
  std::fclose(out);
  if (written) {
    FILE *in = fmemopen(buf, len, "rb");
    if (in == nullptr) std::abort();
    fiff::OwnedTag again;
    if (fiff_read_tag(in, &again) != 0 || again.size != accepted.size ||
        std::memcmp(again.data, accepted.data, (size_t)accepted.size) != 0)
      std::abort();
    std::fclose(in);
  }
  std::free(buf);
}

template <typename T>
void release_2d(T **m) {
  std::free(m[0]);
  std::free(m);
}

template <typename T>
void release_3d(T ***m, int slices) {
  std::free(m[0][0]);
  for (int j = 0; j < (slices > 0 ? slices : 1); j++) std::free(m[j]);
  std::free(m);
}

constexpr int kKind = FIFF_PROJ_ITEM_VECT;  // a kind that holds matrices

template <typename T, typename Read, typename Write>
void dense_2d(const fiffTagRec &tag, Read read, Write write) {
  TagCopy copy(tag);
  fiff_int_t *dims = fiff_get_matrix_dims(&copy);
  T **m = read(&copy);
  if (m != nullptr) {
    const int cols = dims[1], rows = dims[2];
    write_and_compare(tag, [&](FILE *out) { return write(out, kKind, m, rows, cols); });
    release_2d(m);
  }
  std::free(dims);
}

template <typename T, typename Read, typename Write>
void dense_3d(const fiffTagRec &tag, Read read, Write write) {
  TagCopy copy(tag);
  fiff_int_t *dims = fiff_get_matrix_dims(&copy);
  T ***m = read(&copy);
  if (m != nullptr) {
    const int cols = dims[1], rows = dims[2], slices = dims[3];
    write_and_compare(tag, [&](FILE *out) { return write(out, kKind, m, slices, rows, cols); });
    release_3d(m, slices);
  }
  std::free(dims);
}

void sparse(const fiffTagRec &tag) {
  TagCopy copy(tag);
  fiff_sparse_matrix_t *mat = fiff_get_float_sparse_matrix(&copy);
  if (mat == nullptr) return;
  write_and_compare(tag,
                    [&](FILE *out) { return fiff_write_float_sparse_matrix(out, kKind, mat); });
  destroy_fiff_sparse_matrix_t(*mat);
  std::free(mat);
}

void every_reader(const fiffTagRec &tag) {
  {
    TagCopy copy(tag);
    std::free(fiff_get_matrix_dims(&copy));
    std::free(fiff_get_matrix_sparse_dims(&copy));
  }
  dense_2d<fiff_float_t>(tag, fiff_get_float_matrix, fiff_write_float_matrix);
  dense_3d<fiff_float_t>(tag, fiff_get_float_matrix3, fiff_write_float_matrix3);
  dense_2d<fiff_float_t>(tag, fiff_get_complex_matrix, fiff_write_complex_matrix);
  dense_3d<fiff_float_t>(tag, fiff_get_complex_matrix3, fiff_write_complex_matrix3);
  dense_2d<fiff_double_t>(tag, fiff_get_double_matrix, fiff_write_double_matrix);
  dense_2d<fiff_double_t>(tag, fiff_get_double_complex_matrix, fiff_write_double_complex_matrix);
  dense_2d<fiff_int_t>(tag, fiff_get_int_matrix, fiff_write_int_matrix);
  sparse(tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::write_input("in.fif", data, size);
  base::StdioPtr in(std::fopen(path.c_str(), "rb"));
  if (!in) std::abort();
  base::MallocPtr<fiffDirEntryRec> dir(fiff_make_dir(in.get()));
  for (fiffDirEntry e = dir.get(); e != nullptr && e->kind != -1; e++) {
    std::free(fiff_get_matrix_dims_from_file(in.get(), e));
    fiff::OwnedTag tag;
    if (fiff_read_this_tag(in.get(), e->pos, &tag) >= 0) every_reader(tag);
  }
  if (fiffFile file = fiff_open(path.c_str())) {
    for (int k = 0; k < file->nent; k++)
      std::free(fiff_get_matrix_dims_from_file(file->fd, &file->dir[k]));
    fiff_close(file);
  }
  return 0;
}
