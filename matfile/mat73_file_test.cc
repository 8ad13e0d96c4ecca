// Version 7.3 files: the header bytes written out by hand from the format
// notes, and the objects read back through the HDF5 library.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matfile/mat_file.h"
#include "matfile/mat_handles.h"
#include "tests/support/mat_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using matfile_test::numeric;
using matfile_test::read_file;
using test_support::TempDir;
using Array = matfile::ArrayPtr;

// An open HDF5 object, closed when the test is done with it.
struct H5 {
  // Negative when the open or create call failed, as the library reports it; the destructor then
  // has nothing to close.
  hid_t id;
  // The library has a separate close function for each kind of object, so the one that fits id is
  // given beside it. Locals are destroyed in reverse order, so a file declared first is closed
  // after the groups and datasets opened from it.
  herr_t (*close)(hid_t);
  ~H5() {
    if (id >= 0) close(id);
  }
};

std::string class_of(hid_t obj) {
  H5 a{H5Aopen(obj, "MATLAB_class", H5P_DEFAULT), H5Aclose};
  if (a.id < 0) return "<none>";
  H5 t{H5Aget_type(a.id), H5Tclose};
  EXPECT_EQ(H5Tget_class(t.id), H5T_STRING);
  EXPECT_EQ(H5Tget_strpad(t.id), H5T_STR_NULLTERM);
  std::string s(H5Tget_size(t.id), '\0');
  EXPECT_GE(H5Aread(a.id, t.id, s.data()), 0);
  return s;
}

// The library converts the stored integer, an int32 or a uint8 here, to long long. A missing
// attribute gives -1, which cannot pass for the 2 and the 1 that the tests expect.
long long int_attribute(hid_t obj, const char *name) {
  H5 a{H5Aopen(obj, name, H5P_DEFAULT), H5Aclose};
  if (a.id < 0) return -1;
  long long v = -1;
  EXPECT_GE(H5Aread(a.id, H5T_NATIVE_LLONG, &v), 0);
  return v;
}

std::vector<std::string> fields_of(hid_t group) {
  H5 a{H5Aopen(group, "MATLAB_fields", H5P_DEFAULT), H5Aclose};
  if (a.id < 0) return {"<none>"};
  H5 space{H5Aget_space(a.id), H5Sclose};
  const auto n = static_cast<size_t>(H5Sget_simple_extent_npoints(space.id));
  H5 type{H5Aget_type(a.id), H5Tclose};
  std::vector<hvl_t> v(n);
  EXPECT_GE(H5Aread(a.id, type.id, v.data()), 0);
  std::vector<std::string> names;
  // The sequences carry a length and no terminator, so the length has to be passed along.
  for (const hvl_t &h : v) names.emplace_back(static_cast<const char *>(h.p), h.len);
  // The library allocated the characters of each sequence during the read. They are released only
  // now, after the names have been copied out of them.
  H5Dvlen_reclaim(type.id, space.id, H5P_DEFAULT, v.data());
  return names;
}

std::vector<hsize_t> shape_of(hid_t dset) {
  H5 space{H5Dget_space(dset), H5Sclose};
  std::vector<hsize_t> dims(static_cast<size_t>(H5Sget_simple_extent_ndims(space.id)));
  H5Sget_simple_extent_dims(space.id, dims.data(), nullptr);
  return dims;
}

// Reads the whole dataset in file order, converted to mem_type, which must describe T. Because the
// writer stores the bytes as they lie in memory under reversed dimensions, this order is column by
// column of the MATLAB array.
template <typename T>
std::vector<T> values_of(hid_t dset, hid_t mem_type) {
  H5 space{H5Dget_space(dset), H5Sclose};
  std::vector<T> v(static_cast<size_t>(H5Sget_simple_extent_npoints(space.id)));
  EXPECT_GE(H5Dread(dset, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
  return v;
}

class Mat73 : public testing::Test {
 protected:
  // Declared before path_, whose initializer uses it: members are initialized in the order of
  // declaration.
  TempDir dir_;
  std::string path_ = dir_.file("out.mat");
};

// A file closed without any variable still has the full layout: 128 bytes of header, zeros up to
// 512, then the HDF5 data.
TEST_F(Mat73, HeaderIsTheUserBlockBeforeTheHdf5Signature) {
  MATFile *f = matOpen(path_.c_str(), "w7.3");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(matClose(f), 0);
  const std::vector<uint8_t> bytes = read_file(path_);
  // The 512 bytes of the user block and the 8 of the signature; the reads by index below rely on
  // it.
  ASSERT_GT(bytes.size(), 520u);
  const std::string text(bytes.begin(), bytes.begin() + 116);
  const std::string start = "MATLAB 7.3 MAT-file, Platform: ";
  EXPECT_EQ(text.substr(0, start.size()), start);
  const std::string schema = " HDF5 schema 1.00 .";
  // The text is padded with blanks, so its real end comes first. An all-blank text would give 0,
  // and the next check stops the test before the subtraction can wrap.
  const size_t end = text.find_last_not_of(' ') + 1;
  ASSERT_GE(end, schema.size());
  EXPECT_EQ(text.substr(end - schema.size(), schema.size()), schema) << text;
  EXPECT_NE(text.find("Created on: "), std::string::npos);
  for (size_t k = 116; k < 124; ++k) EXPECT_EQ(bytes[k], 0) << k;  // no subsystem data
  EXPECT_EQ(bytes[124], 0x00);  // version 0x0200, little-endian
  EXPECT_EQ(bytes[125], 0x02);
  EXPECT_EQ(bytes[126], 'I');
  EXPECT_EQ(bytes[127], 'M');
  for (size_t k = 128; k < 512; ++k) ASSERT_EQ(bytes[k], 0) << k;
  const uint8_t signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(std::memcmp(bytes.data() + 512, signature, 8), 0);
  // The library looks for its signature at 0, 512, 1024 and so on, doubling, so it finds the data
  // behind a user block of 512 bytes.
  EXPECT_GT(H5Fis_hdf5(path_.c_str()), 0);
}

TEST_F(Mat73, StructOfCharNumbersAndEmptiesReadsBack) {
  // Not in alphabetical order, so a field list taken from sorted member names would not match the
  // one expected below.
  const char *names[] = {"text", "ints", "none", "empty", "inner"};
  const mwSize one[2] = {1, 1};
  Array st(mxCreateStructArray(2, one, 5, names));
  const char *rows[] = {"MEG 0113", "EEG 1"};
  // The structure takes over the value it is given, which is why the handles below are released
  // into it.
  mxSetFieldByNumber(st.get(), 0, 0, mxCreateCharMatrixFromStrings(2, rows));
  Array ints = numeric(mxINT32_CLASS, 2, 3);
  auto *iv = static_cast<int32_t *>(mxGetData(ints.get()));
  for (int k = 0; k < 6; ++k) iv[k] = k - 2;
  mxSetFieldByNumber(st.get(), 0, 1, ints.release());
  // field 2 is never set: MATLAB's empty double
  mxSetFieldByNumber(st.get(), 0, 3, numeric(mxINT32_CLASS, 0, 4).release());
  const char *inner_name = "x";
  Array inner(mxCreateStructArray(2, one, 1, &inner_name));
  Array x(mxCreateDoubleMatrix(1, 1, mxREAL));
  *mxGetPr(x.get()) = 2.5;
  mxSetFieldByNumber(inner.get(), 0, 0, x.release());
  mxSetFieldByNumber(st.get(), 0, 4, inner.release());

  MATFile *f = matOpen(path_.c_str(), "w7.3");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(matPutVariable(f, "S", st.get()), 0);
  ASSERT_EQ(matClose(f), 0);

  H5 file{H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose};
  ASSERT_GE(file.id, 0);
  H5 s{H5Gopen2(file.id, "S", H5P_DEFAULT), H5Gclose};
  ASSERT_GE(s.id, 0);
  EXPECT_EQ(class_of(s.id), "struct");
  EXPECT_EQ(fields_of(s.id), (std::vector<std::string>{"text", "ints", "none", "empty", "inner"}));

  H5 text{H5Dopen2(s.id, "text", H5P_DEFAULT), H5Dclose};
  EXPECT_EQ(class_of(text.id), "char");
  EXPECT_EQ(int_attribute(text.id, "MATLAB_int_decode"), 2);
  EXPECT_EQ(shape_of(text.id), (std::vector<hsize_t>{8, 2}));  // 2 x 8 reversed
  H5 ttype{H5Dget_type(text.id), H5Tclose};
  EXPECT_GT(H5Tequal(ttype.id, H5T_STD_U16LE), 0);
  const auto units = values_of<uint16_t>(text.id, H5T_NATIVE_UINT16);
  std::string row0, row1;
  // Two rows stored column by column: units 2j and 2j + 1 are rows 0 and 1 of column j. For j = 7
  // these are units 14 and 15, the '3' of the first row and the blank that pads the second.
  for (size_t j = 0; j < 8; ++j) {
    row0 += static_cast<char>(units[2 * j]);
    row1 += static_cast<char>(units[2 * j + 1]);
  }
  EXPECT_EQ(row0, "MEG 0113");
  EXPECT_EQ(row1, "EEG 1   ");

  H5 i{H5Dopen2(s.id, "ints", H5P_DEFAULT), H5Dclose};
  EXPECT_EQ(class_of(i.id), "int32");
  EXPECT_EQ(shape_of(i.id), (std::vector<hsize_t>{3, 2}));
  EXPECT_EQ(values_of<int32_t>(i.id, H5T_NATIVE_INT32),
            (std::vector<int32_t>{-2, -1, 0, 1, 2, 3}));

  // An empty array is stored as its list of dimensions, so the dataset is uint64 whatever the
  // class; the class survives in the attribute alone. The field never set must look like a 0 x 0
  // double.
  const struct {
    const char *name;
    const char *cls;
    std::vector<uint64_t> dims;
  } empties[] = {{"none", "double", {0, 0}}, {"empty", "int32", {0, 4}}};
  for (const auto &e : empties) {
    H5 d{H5Dopen2(s.id, e.name, H5P_DEFAULT), H5Dclose};
    EXPECT_EQ(class_of(d.id), e.cls) << e.name;
    EXPECT_EQ(int_attribute(d.id, "MATLAB_empty"), 1) << e.name;
    H5 type{H5Dget_type(d.id), H5Tclose};
    EXPECT_GT(H5Tequal(type.id, H5T_STD_U64LE), 0) << e.name;
    EXPECT_EQ(values_of<uint64_t>(d.id, H5T_NATIVE_UINT64), e.dims) << e.name;
  }

  H5 in{H5Gopen2(s.id, "inner", H5P_DEFAULT), H5Gclose};
  EXPECT_EQ(class_of(in.id), "struct");
  EXPECT_EQ(fields_of(in.id), std::vector<std::string>{"x"});
  H5 xd{H5Dopen2(in.id, "x", H5P_DEFAULT), H5Dclose};
  EXPECT_EQ(class_of(xd.id), "double");
  EXPECT_EQ(shape_of(xd.id), (std::vector<hsize_t>{1, 1}));
  EXPECT_EQ(values_of<double>(xd.id, H5T_NATIVE_DOUBLE), std::vector<double>{2.5});
}

// The streamed variable, compressed and not: chunks of whole runs of
// columns, every row in each, the values as handed over, the partial last
// chunk cut off by the dataset's shape.
TEST_F(Mat73, StreamedDataInChunksOfWholeColumnRuns) {
  // A column is 10 bytes and a run 7000, so 149 runs fit in 1 MiB: a chunk has 104300 columns or
  // 1043000 bytes. The 300000 columns need three chunks, the last with 91400 columns of data.
  const mwSize m = 5, n = 300000, run = 700;  // 3 MB of int16: several chunks
  std::vector<int16_t> all(m * n);
  // The values repeat only after 65521 elements and wrap into the negative range, so data put in a
  // wrong place or order would show.
  for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int16_t>(k * 7919 % 65521);
  for (const char *mode : {"w7.3", "w7.3n"}) {
    SCOPED_TRACE(mode);
    MATFile *f = matOpen(path_.c_str(), mode);
    ASSERT_NE(f, nullptr);
    // Has to come before the variable begins: the chunk shape is fixed when the dataset is
    // created.
    matSetColumnRun(f, run);
    ASSERT_EQ(matBeginStructVariable(f, "R", "data", m, n, mxINT16_CLASS), 0);
    // Pieces of odd sizes, across chunk edges.
    size_t done = 0, step = 1;
    // Counts bytes, not elements, so pieces may end inside an int16. The sizes run 1, 4, 13, 40 up
    // to 265720, then restart at 17; none reaches a chunk's 1043000 bytes, so chunks are put
    // together from several pieces.
    while (done < all.size() * 2) {
      const size_t nbytes = std::min(step, all.size() * 2 - done);
      ASSERT_EQ(matWriteVariableData(f, reinterpret_cast<const char *>(all.data()) + done, nbytes),
                0);
      done += nbytes;
      step = step * 3 + 1;
      if (step > 400000) step = 17;
    }
    ASSERT_EQ(matEndVariable(f), 0);
    ASSERT_EQ(matClose(f), 0);

    H5 file{H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose};
    H5 g{H5Gopen2(file.id, "R", H5P_DEFAULT), H5Gclose};
    EXPECT_EQ(class_of(g.id), "struct");
    EXPECT_EQ(fields_of(g.id), std::vector<std::string>{"data"});
    H5 d{H5Dopen2(g.id, "data", H5P_DEFAULT), H5Dclose};
    EXPECT_EQ(class_of(d.id), "int16");
    EXPECT_EQ(shape_of(d.id), (std::vector<hsize_t>{n, m}));
    H5 dcpl{H5Dget_create_plist(d.id), H5Pclose};
    hsize_t chunk[2] = {};
    ASSERT_EQ(H5Pget_chunk(dcpl.id, 2, chunk), 2);
    EXPECT_EQ(chunk[1], m);
    EXPECT_EQ(chunk[0] % run, 0u);
    // With 1043000 bytes the chunk lies between half a MiB and one, which shows that runs were
    // gathered and not written one to a chunk.
    EXPECT_LE(chunk[0] * m * 2, 1u << 20);
    EXPECT_GT(chunk[0] * m * 2, 1u << 19);
    const bool compressed = std::strcmp(mode, "w7.3") == 0;
    EXPECT_EQ(H5Pget_nfilters(dcpl.id), compressed ? 1 : 0);
    if (compressed) {
      unsigned flags = 0;
      size_t nvalues = 0;
      EXPECT_EQ(H5Pget_filter2(dcpl.id, 0, &flags, &nvalues, nullptr, 0, nullptr, nullptr),
                H5Z_FILTER_DEFLATE);
    }
    EXPECT_EQ(values_of<int16_t>(d.id, H5T_NATIVE_INT16), all);
  }
}

// A data buffer of more than 2 MiB is not kept whole in a chunk: chunks of
// such a file stay about 1 MiB, so that the few in flight stay small.
TEST_F(Mat73, RunsOverTwoMebibytesAreCutIntoChunksOfAboutOne) {
  // 2 MiB holds 209715 columns of 10 bytes, fewer than the run's 300000, so the run is ignored. A
  // chunk then takes 104857 columns, 1048570 bytes, and the array needs seven chunks.
  const mwSize m = 5, n = 700000, run = 300000;  // runs of 3 MB of int16
  std::vector<int16_t> all(m * n, 3);
  MATFile *f = matOpen(path_.c_str(), "w7.3");
  ASSERT_NE(f, nullptr);
  matSetColumnRun(f, run);
  ASSERT_EQ(matBeginStructVariable(f, "R", "data", m, n, mxINT16_CLASS), 0);
  // All 7000000 bytes in one call, which has to fill and pass on several chunks by itself.
  ASSERT_EQ(matWriteVariableData(f, all.data(), all.size() * 2), 0);
  ASSERT_EQ(matEndVariable(f), 0);
  ASSERT_EQ(matClose(f), 0);
  H5 file{H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose};
  H5 d{H5Dopen2(file.id, "R/data", H5P_DEFAULT), H5Dclose};
  H5 dcpl{H5Dget_create_plist(d.id), H5Pclose};
  hsize_t chunk[2] = {};
  ASSERT_EQ(H5Pget_chunk(dcpl.id, 2, chunk), 2);
  EXPECT_LE(chunk[0] * m * 2, 1u << 20);
  EXPECT_GT(chunk[0] * m * 2, 1u << 19);
  EXPECT_EQ(values_of<int16_t>(d.id, H5T_NATIVE_INT16), all);
}

// The array takes 6 floats, 24 bytes. Seven floats are refused at the write; five are accepted and
// leave 4 bytes pending, which only the end of the variable can notice.
TEST_F(Mat73, MissingBytesAndExcessBytesFailTheFile) {
  for (int excess = 0; excess < 2; ++excess) {
    MATFile *f = matOpen(path_.c_str(), "w7.3");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(matBeginStructVariable(f, "R", "data", 2, 3, mxSINGLE_CLASS), 0);
    const float v[7] = {};
    if (excess) {
      EXPECT_NE(matWriteVariableData(f, v, sizeof v), 0);
    } else {
      ASSERT_EQ(matWriteVariableData(f, v, 5 * sizeof(float)), 0);
      EXPECT_NE(matEndVariable(f), 0);
    }
    // The first failure sticks, so the close reports it again and removes the hidden file instead
    // of renaming it. In the excess case the variable is also still open here.
    EXPECT_NE(matClose(f), 0);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{}) << excess;
  }
}

// A failure or a discard leaves the earlier file as it was and no hidden
// file; a device or a pipe is refused.
TEST_F(Mat73, EarlierFileSurvivesDiscardAndDevicesAreRefused) {
  {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "old", 3), 3);
    ::close(fd);
  }
  MATFile *f = matOpen(path_.c_str(), "w7.3n");
  ASSERT_NE(f, nullptr);
  // The new data goes to the hidden file, so the path keeps its old content until a commit renames
  // over it.
  EXPECT_EQ(dir_.entries().size(), 2u);  // the hidden file beside it
  Array x(mxCreateDoubleMatrix(1, 1, mxREAL));
  ASSERT_EQ(matPutVariable(f, "x", x.get()), 0);
  matDiscard(f);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.mat"});
  const std::vector<uint8_t> old = read_file(path_);
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");

  const std::string fifo = dir_.file("fifo");
  // Nothing reads from this pipe, so an ordinary blocking open for writing would hang the test
  // instead of returning an error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &p : {std::string("/dev/null"), fifo}) {
    // Cleared so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(matOpen(p.c_str(), "w7.3"), nullptr) << p;
    EXPECT_EQ(errno, ESPIPE) << p;
  }
  errno = 0;
  EXPECT_EQ(matOpen(dir_.file("no/such/folder.mat").c_str(), "w7.3"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // The refused opens left no hidden file behind, and the pipe itself was not replaced or removed.
  EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"fifo", "out.mat"}));
}

}  // namespace
