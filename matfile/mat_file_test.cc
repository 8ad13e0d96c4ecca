// The bytes the writer puts in a file, against layouts written out by hand.
#include "matfile/mat_file.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matfile/mat_handles.h"
#include "tests/support/mat_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using matfile_test::numeric;
using matfile_test::one_field_struct;
using matfile_test::read_file;
using test_support::TempDir;
using Bytes = std::vector<uint8_t>;

using Array = matfile::ArrayPtr;

// Each test stores variables through the public C functions, reads the finished file back from a
// fresh temporary directory and compares raw bytes. Expected values are spelled out by hand or
// computed from sizes, so an error in the encoder cannot cancel itself out in a matching reader.
// Tests that need a handle in an unusual state call matOpen themselves instead of going through
// write().
class MatFileBytes : public testing::Test {
 protected:
  // Writes the variables into a fresh file and returns its bytes.
  Bytes write(const std::vector<std::pair<const char *, const mxArray *>> &vars) {
    // Tested with EXPECT and an explicit return because gtest's ASSERT macros can only be used in
    // functions returning void.
    MATFile *f = matOpen(path_.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return {};
    for (const auto &[name, pm] : vars) EXPECT_EQ(matPutVariable(f, name, pm), 0) << name;
    // The close has to come before the read: the file reaches its path only when matClose
    // succeeds.
    EXPECT_EQ(matClose(f), 0);
    return read_file(path_);
  }
  // The bytes after the 128-byte header.
  Bytes body(const Bytes &file) {
    // A file too short to hold a header yields an empty vector, so the caller's comparison fails
    // instead of forming an iterator past the end.
    return file.size() < 128 ? Bytes{} : Bytes(file.begin() + 128, file.end());
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string path_ = dir_.file("out.mat");
};

// Pins the full nesting of a structure variable. The outer content is flags 16 + dimensions 16 +
// name 16 + field name length 8 + field names 40 + value 72 = 168 bytes. The value is an 8-byte
// tag plus 64: flags 16, dimensions 16, empty name 8, data tag 8 and 12 data bytes padded to 16.
TEST_F(MatFileBytes, WorkedExampleStructWithInt16Matrix) {
  Array data = numeric(mxINT16_CLASS, 2, 3);
  const int16_t values[6] = {1, 4, 2, 5, 3, -6};  // [1 2 3; 4 5 -6] column by column
  std::memcpy(mxGetData(data.get()), values, sizeof values);
  Array s = one_field_struct("data", std::move(data));
  Bytes file = write({{"QAV_raw", s.get()}});

  // 128 for the header, 8 for the outer tag and 168 of content. The ASSERT also guards the
  // iterator arithmetic on offset 116 below.
  ASSERT_EQ(file.size(), 304u);
  // Readers take four leading zero bytes as a sign of the older Level 4 format, so the header text
  // must not begin that way.
  EXPECT_NE(std::memcmp(file.data(), "\0\0\0\0", 4), 0);
  // The comparison starts at offset 116 because the text before it carries the platform and the
  // creation time, which differ from run to run.
  const Bytes expected = {
      // header from offset 116: no subsystem data, version 0x0100, "IM"
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x49, 0x4D,
      0x0E, 0x00, 0x00, 0x00, 0xA8, 0x00, 0x00, 0x00,  // miMATRIX, 168 bytes
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // array flags
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // struct
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // dimensions
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 1 x 1
      0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // name, 7 bytes
      'Q',  'A',  'V',  '_',  'r',  'a',  'w',  0x00,
      0x05, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00,  // small element: L = 32
      0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // field names, 32 bytes
      'd',  'a',  't',  'a',  0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x0E, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,  // value: miMATRIX, 64 bytes
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // int16
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 2 x 3
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // empty name
      0x03, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,  // miINT16, 12 bytes
      0x01, 0x00, 0x04, 0x00, 0x02, 0x00, 0x05, 0x00,
      0x03, 0x00, 0xFA, 0xFF, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(file.begin() + 116, file.end()), expected);
}

// With no variables the file is the bare header, which matOpen itself writes.
TEST_F(MatFileBytes, HeaderTextIsBlankPadded) {
  Bytes file = write({});
  ASSERT_EQ(file.size(), 128u);
  const std::string text(file.begin(), file.begin() + 116);
  EXPECT_EQ(text.rfind("MATLAB 5.0 MAT-file", 0), 0u) << text;
  const size_t end = text.find_last_not_of(' ');
  // make_header copies the text without its terminator over a field already filled with blanks; a
  // copied terminator would show up here.
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // The text field is 116 bytes and a longer text would be cut to fill it up to index 115. A last
  // character before index 115 shows that the text was not cut.
  EXPECT_LT(end, 115u);
}

// Characters are stored column by column as 16-bit units, so "abc" over "de" becomes a d b e c and
// a blank. Those 2 x 3 x 2 = 12 bytes are padded to 16, and the content is 16 + 16 + 16 + 8 + 16 =
// 72.
TEST_F(MatFileBytes, CharMatrixInterleavesRowsAndPadsWithBlanks) {
  const char *rows[] = {"abc", "de"};
  Array c(mxCreateCharMatrixFromStrings(2, rows));
  const Bytes expected = {
      0x0E, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,  // miMATRIX, 72 bytes
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // char
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 2 x 3
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // name "c"
      'c',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,  // miUINT16, 12 bytes
      'a',  0x00, 'd',  0x00, 'b',  0x00, 'e',  0x00,
      'c',  0x00, ' ',  0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(body(write({{"c", c.get()}})), expected);
}

// Arrays without elements still get a complete element: flags, dimensions, empty name and a data
// tag with count 0, 48 bytes after their own tag. The total is 48 + 8 + (8 + 96) + 3 x 56 = 328.
// Field 1 is never set and must come out as a 0 x 0 double.
TEST_F(MatFileBytes, EmptyArraysAndUnsetFields) {
  const mwSize one[2] = {1, 1};
  const char *names[] = {"bufs", "none", "text"};
  Array s(mxCreateStructArray(2, one, 3, names));
  // release() hands the array over, since the structure destroys its field values; keeping the
  // handle as owner would free it twice.
  mxSetFieldByNumber(s.get(), 0, 0, numeric(mxINT32_CLASS, 0, 4).release());
  const char *blank[] = {""};
  mxSetFieldByNumber(s.get(), 0, 2, mxCreateCharMatrixFromStrings(1, blank));
  const Bytes expected = {
      0x0E, 0x00, 0x00, 0x00, 0x48, 0x01, 0x00, 0x00,  // miMATRIX, 328 bytes
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // name "s"
      's',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00,  // 3 names of 32 bytes
      'b',  'u',  'f',  's',  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0,
      'n',  'o',  'n',  'e',  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0,
      't',  'e',  'x',  't',  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0,
      0x0E, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,  // bufs: 0 x 4 int32
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // miINT32, no bytes
      0x0E, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,  // none: 0 x 0 double
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // miDOUBLE, no bytes
      0x0E, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,  // text: 1 x 0 char
      0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // miUINT16, no bytes
  EXPECT_EQ(body(write({{"s", s.get()}})), expected);
}

// A name of 32 characters leaves no room for a terminating zero in a slot of 32, so the slot grows
// to 64. The shorter names in the other tests stay at 32.
TEST_F(MatFileBytes, LongFieldNamesGetSlotsOf64) {
  const std::string name(32, 'f');
  Array s = one_field_struct(name.c_str(), numeric(mxDOUBLE_CLASS, 1, 1));
  Bytes b = body(write({{"s", s.get()}}));
  ASSERT_GE(b.size(), 64u + 8u);
  const Bytes slot = {0x05, 0x00, 0x04, 0x00, 0x40, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
  // Offset 56 is the outer tag 8 + flags 16 + dimensions 16 + name 16. The field name length
  // element and the tag of the names follow, so the names themselves begin at 72.
  EXPECT_EQ(Bytes(b.begin() + 56, b.begin() + 72), slot);
  EXPECT_EQ(b[72 + 32], 0x00);  // the name ends inside its slot
}

// One structure variable with a single field "data"; the dimensions and the length of varname
// decide how much padding its elements need.
struct SizeCase {
  mxClassID class_id;
  mwSize m, n;
  const char *varname;
};

class VariableSizes : public MatFileBytes, public testing::WithParamInterface<SizeCase> {};

// The file holds exactly what matStructVariableBytes promised, in the tag and
// in bytes, and the figure follows the layout's formula.
TEST_P(VariableSizes, FileAgreesWithComputedSize) {
  const auto &c = GetParam();
  Array s = one_field_struct("data", numeric(c.class_id, c.m, c.n));
  Bytes b = body(write({{c.varname, s.get()}}));
  const uint64_t promised = matStructVariableBytes(c.varname, "data", c.m, c.n, c.class_id);
  // The promised figure is the content of the top-level tag, so the 8 bytes of the tag itself come
  // on top.
  ASSERT_EQ(b.size(), promised + 8);
  // Reassembles the tag's little-endian byte count. The top byte is widened first because shifting
  // it by 24 as an int could run into the sign bit.
  EXPECT_EQ(b[4] | b[5] << 8 | b[6] << 16 | uint64_t{b[7]} << 24, promised);
  auto pad8 = [](uint64_t x) { return (x + 7) / 8 * 8; };
  const uint64_t width = c.class_id == mxDOUBLE_CLASS ? 8 : c.class_id == mxINT16_CLASS ? 2 : 4;
  // For int16 2 x 3 named "QAV_raw" this gives 16 + 16 + 8 + 8 + 8 + 40 + 8 + (48 + 16) = 168, the
  // figure in the worked example. The 40 is the names' tag plus one slot of 32.
  const uint64_t formula = 16 + 16 + 8 + pad8(std::strlen(c.varname)) + 8 + 40 +
                           8 + (16 + 16 + 8 + 8 + pad8(c.m * c.n * width));
  EXPECT_EQ(promised, formula);
}

// The cases vary the padding: names of 1, 7, 8 and 12 characters, and data of 12, 18, 0, 28, 128
// and 612612 bytes. The 8-character names and the 128 data bytes need none.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariableSizes,
    testing::Values(SizeCase{mxINT16_CLASS, 2, 3, "QAV_raw"}, SizeCase{mxINT16_CLASS, 3, 3, "x"},
                    SizeCase{mxINT32_CLASS, 0, 4, "QAV_raw_info"},
                    SizeCase{mxSINGLE_CLASS, 7, 1, "run1_raw"},
                    SizeCase{mxDOUBLE_CLASS, 4, 4, "a2345678"},
                    SizeCase{mxINT16_CLASS, 306, 1001, "QAV_raw"}));

// A matrix large enough to bypass the staging buffer lands byte for byte,
// between small elements written before and after it.
TEST_F(MatFileBytes, LargeMatrixIsWrittenFromItsStorage) {
  // 301 x 1003 x 2 = 603806 bytes, which leaves 2 bytes of padding before the next variable.
  Array big = numeric(mxINT16_CLASS, 301, 1003);  // odd byte count: padding follows
  auto *p = static_cast<int16_t *>(mxGetData(big.get()));
  // The multiplier is odd, so the low 16 bits repeat only after 65536 elements; a block that is
  // shifted, dropped or written twice shows up in the comparison.
  for (size_t k = 0; k < 301 * 1003; ++k) p[k] = static_cast<int16_t>(k * 7919);
  Array small = numeric(mxINT32_CLASS, 1, 1);
  *static_cast<int32_t *>(mxGetData(small.get())) = 0x01020304;
  Bytes b = body(write({{"a", small.get()}, {"b", big.get()}, {"c", small.get()}}));

  // Tag 8, flags 16, dimensions 16, name 16, and data tag plus one padded int32, 16: 72 bytes.
  const size_t small_size = 8 + 16 + 16 + 16 + 16;
  const size_t data_bytes = 301 * 1003 * 2;
  const size_t big_size = 8 + 16 + 16 + 16 + 8 + (data_bytes + 7) / 8 * 8;
  ASSERT_EQ(b.size(), small_size + big_size + small_size);
  const size_t data_at = small_size + 8 + 16 + 16 + 16 + 8;
  EXPECT_EQ(std::memcmp(b.data() + data_at, p, data_bytes), 0);
  EXPECT_EQ(b[data_at + data_bytes], 0);  // padding
  // The last variable ends with 0x01020304 low byte first, then four bytes of padding, so the
  // large write did not disturb what came after it.
  EXPECT_EQ(Bytes(b.end() - 8, b.end()), (Bytes{4, 3, 2, 1, 0, 0, 0, 0}));
}

TEST_F(MatFileBytes, RefusedVariablesLeaveNothingBehind) {
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  Array v = numeric(mxDOUBLE_CLASS, 1, 1);
  // In turn: empty, starting with a digit, containing a dot, 64 characters long, and a letter
  // outside ASCII.
  const std::vector<std::string> bad_names = {"", "1x", "a.b", std::string(64, 'v'), "\xC3\xA4"};
  for (const std::string &name : bad_names) {
    EXPECT_NE(matPutVariable(f, name.c_str(), v.get()), 0) << name;
  }
  EXPECT_NE(matPutVariable(f, nullptr, v.get()), 0);
  EXPECT_NE(matPutVariable(f, "v", nullptr), 0);
  EXPECT_NE(matPutVariable(nullptr, "v", v.get()), 0);
  // No elements, yet a dimension the format's 32-bit dimensions cannot hold.
  Array wide = numeric(mxDOUBLE_CLASS, 0, uint64_t{1} << 31);
  ASSERT_NE(wide, nullptr);
  EXPECT_NE(matPutVariable(f, "wide", wide.get()), 0);
  // One int16 element more than fits the limit. The storage is never touched,
  // so it costs address space only.
  Array over = numeric(mxINT16_CLASS, 0, 0);
  {
    // In the structure below, 2 x 1073741745 = 2147483490 data bytes pad to 2147483496, and 152
    // bytes of other elements bring the content to 2147483648, one past the limit. One element
    // fewer needs no padding and gives 2147483640, which fits.
    const mwSize dims[2] = {1, 1073741745};
    over.reset(mxCreateUninitNumericArray(2, dims, mxINT16_CLASS, mxREAL));
  }
  ASSERT_NE(over, nullptr);
  Array s = one_field_struct("data", std::move(over));
  EXPECT_NE(matPutVariable(f, "QAV_raw", s.get()), 0);
  // A refusal is not a failure of the file: later variables still go in.
  EXPECT_EQ(matPutVariable(f, "v", v.get()), 0);
  ASSERT_EQ(matClose(f), 0);
  // The header and the 72 bytes of "v" alone: no refused variable left a byte.
  EXPECT_EQ(read_file(path_).size(), 128u + 8 + 16 + 16 + 16 + 16);
}

// A variable written in pieces gets exactly the bytes of the same structure
// stored whole, whatever the pieces (small ones are staged, large ones go
// straight out), between variables stored whole.
struct PiecesCase {
  mxClassID class_id;
  mwSize m, n;
  std::vector<size_t> pieces;  // byte counts; the rest follows in one piece
};

class StreamedVariable : public MatFileBytes, public testing::WithParamInterface<PiecesCase> {};

// Writes the same three variables twice to one path, first whole and then with the middle one
// streamed. Only the bodies are compared, because the headers hold creation times that may differ.
TEST_P(StreamedVariable, MatchesTheVariableStoredWhole) {
  const PiecesCase &c = GetParam();
  Array data = numeric(c.class_id, c.m, c.n);
  const size_t width = c.class_id == mxINT16_CLASS ? 2 : 4;
  const size_t nbytes = c.m * c.n * width;
  auto *bytes = static_cast<uint8_t *>(mxGetData(data.get()));
  // Neighbouring bytes differ, and the pattern repeats only after 256 bytes, so pieces joined in
  // the wrong place are noticed.
  for (size_t k = 0; k < nbytes; ++k) bytes[k] = static_cast<uint8_t>(k * 131 + 7);
  Array before = numeric(mxDOUBLE_CLASS, 1, 1);
  Array s = one_field_struct("data", std::move(data));
  const Bytes whole = body(write({{"a", before.get()}, {"run1_raw", s.get()}, {"b", before.get()}}));

  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(matPutVariable(f, "a", before.get()), 0);
  ASSERT_EQ(matBeginStructVariable(f, "run1_raw", "data", c.m, c.n, c.class_id), 0);
  size_t at = 0;
  for (size_t piece : c.pieces) {
    ASSERT_EQ(matWriteVariableData(f, bytes + at, piece), 0);
    at += piece;
  }
  // The remainder may be empty, as when the listed pieces already cover the array or it has no
  // elements. A call with zero bytes must then succeed, even with a null pointer.
  ASSERT_EQ(matWriteVariableData(f, bytes + at, nbytes - at), 0);
  ASSERT_EQ(matEndVariable(f), 0);
  ASSERT_EQ(matPutVariable(f, "b", before.get()), 0);
  ASSERT_EQ(matClose(f), 0);
  EXPECT_EQ(body(read_file(path_)), whole);
}

// The first case cuts inside an element, includes an empty piece and leaves 22 bytes for the last
// call. The last case mixes 2, 100000 and 6 bytes before a remainder of 123334, so small and large
// writes alternate.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamedVariable,
    testing::Values(PiecesCase{mxINT16_CLASS, 3, 5, {1, 0, 7}},  // 30 bytes: padding follows
                    PiecesCase{mxINT32_CLASS, 0, 9, {}},
                    PiecesCase{mxSINGLE_CLASS, 2, 2, {16}},
                    PiecesCase{mxINT16_CLASS, 371, 301, {2, 100000, 6}}));

// Pieces that do not add up to the array, or another variable stored before
// the streamed one is complete, make the whole file fail: nothing appears.
TEST_F(MatFileBytes, IncompleteStreamedVariablesFailTheFile) {
  const uint8_t bytes[16] = {};
  enum Misuse { kTooMany, kTooFew, kPutWhileOpen, kCloseWhileOpen };
  for (Misuse misuse : {kTooMany, kTooFew, kPutWhileOpen, kCloseWhileOpen}) {
    SCOPED_TRACE(misuse);
    MATFile *f = matOpen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The array holds 2 x 3 x 2 = 12 bytes; the misuses below are measured against that.
    ASSERT_EQ(matBeginStructVariable(f, "v", "data", 2, 3, mxINT16_CLASS), 0);
    Array x = numeric(mxDOUBLE_CLASS, 1, 1);
    switch (misuse) {
      case kTooMany:
        EXPECT_EQ(matWriteVariableData(f, bytes, 10), 0);
        // Only 2 bytes are still due, so 4 are refused as a whole. Those 2 stay missing, which is
        // why matEndVariable fails as well.
        EXPECT_NE(matWriteVariableData(f, bytes, 4), 0);
        EXPECT_NE(matEndVariable(f), 0);
        break;
      case kTooFew:
        EXPECT_EQ(matWriteVariableData(f, bytes, 10), 0);
        EXPECT_NE(matEndVariable(f), 0);
        break;
      case kPutWhileOpen:
        // Storing another variable now marks the file as failed, and the streamed variable stays
        // open, so the begin call after it is refused too.
        EXPECT_NE(matPutVariable(f, "x", x.get()), 0);
        EXPECT_NE(matBeginStructVariable(f, "w", "data", 1, 1, mxINT16_CLASS), 0);
        break;
      case kCloseWhileOpen:
        break;
    }
    // In the last case this is the first call that can notice the variable still open.
    EXPECT_NE(matClose(f), 0);
    // Neither the target nor a temporary file may remain. It also means that every round starts
    // with an empty directory.
    EXPECT_TRUE(dir_.entries().empty());
  }
}

// Refused before a byte is written, as matPutVariable refuses: the file goes on.
TEST_F(MatFileBytes, RefusedStreamedVariablesLeaveTheFileUsable) {
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(matBeginStructVariable(f, "1x", "data", 1, 1, mxINT16_CLASS), 0);
  EXPECT_NE(matBeginStructVariable(f, "v", "data", 1, 1, mxCHAR_CLASS), 0);
  // The same element count as in the test of whole variables: "v" pads to 8 bytes just as
  // "QAV_raw" does, so the content is again one byte over the limit.
  EXPECT_NE(matBeginStructVariable(f, "v", "data", 1, 1073741745, mxINT16_CLASS), 0);
  // Without an open variable these calls return an error but do not mark the file as failed, so
  // the variable stored below still goes in.
  EXPECT_NE(matWriteVariableData(f, "", 0), 0);  // nothing begun
  EXPECT_NE(matEndVariable(f), 0);
  Array v = numeric(mxDOUBLE_CLASS, 1, 1);
  EXPECT_EQ(matPutVariable(f, "v", v.get()), 0);
  ASSERT_EQ(matClose(f), 0);
  EXPECT_EQ(read_file(path_).size(), 128u + 8 + 16 + 16 + 16 + 16);
}

// A regular path is written through a temporary file and replaced at the close, whereas a device
// has to be written directly.
TEST_F(MatFileBytes, OnlyRegularFilesAreReplacedWhole) {
  MATFile *f = matOpen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(matIsReplacedWhole(f), 1);
  matDiscard(f);
  f = matOpen("/dev/null", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(matIsReplacedWhole(f), 0);
  EXPECT_EQ(matClose(f), 0);
}

// The mode is checked before anything is opened, so the refused "r" creates no file.
TEST(MatOpen, RefusesOtherModesAndMissingNames) {
  errno = 0;
  EXPECT_EQ(matOpen("/tmp/never.mat", "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(matOpen(nullptr, "w"), nullptr);
  EXPECT_EQ(matOpen("", "w"), nullptr);
  EXPECT_NE(matClose(nullptr), 0);
  // Discarding null does nothing; the test only needs the call to return.
  matDiscard(nullptr);
}

}  // namespace
