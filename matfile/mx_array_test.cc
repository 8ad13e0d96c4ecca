/*
 * Exercises array handles through the public interface: creation and refusal of numeric arrays,
 * text decoded into character matrices, and ownership of structure fields. Handles are mostly held
 * in an owning pointer that destroys them when the test ends, so a value released twice or not at
 * all can show up under a memory checker. Contents are read back through mxGetData, which also
 * exposes the column-by-column order.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matfile/mat_file.h"
#include "matfile/mat_handles.h"

namespace {

using Array = matfile::ArrayPtr;

// The caller must pass a count no larger than the array's number of elements, since the handle's
// size is not consulted.
std::vector<uint16_t> units_of(const mxArray *pm, size_t count) {
  const auto *p = static_cast<const uint16_t *>(mxGetData(pm));
  return std::vector<uint16_t>(p, p + count);
}

// The width is written out here rather than taken from element_bytes, so a wrong entry there makes
// the test fail.
struct ClassCase {
  mxClassID class_id;
  size_t width;
};

class NumericArrays : public testing::TestWithParam<ClassCase> {};

TEST_P(NumericArrays, AreCreatedZeroedWithStorageForEveryElement) {
  const mwSize dims[2] = {3, 5};
  Array a(mxCreateNumericArray(2, dims, GetParam().class_id, mxREAL));
  ASSERT_NE(a, nullptr);
  std::vector<uint8_t> zeros(15 * GetParam().width, 0);
  ASSERT_NE(mxGetData(a.get()), nullptr);
  EXPECT_EQ(std::memcmp(mxGetData(a.get()), zeros.data(), zeros.size()), 0);

  Array u(mxCreateUninitNumericArray(2, dims, GetParam().class_id, mxREAL));
  ASSERT_NE(u, nullptr);
  // Filling the full 3 * 5 * width bytes lets a memory checker notice storage that is too short.
  std::memset(mxGetData(u.get()), 0x5A, zeros.size());  // every byte is ours to fill
}

INSTANTIATE_TEST_SUITE_P(Classes, NumericArrays,
                         testing::Values(ClassCase{mxDOUBLE_CLASS, 8}, ClassCase{mxSINGLE_CLASS, 4},
                                         ClassCase{mxINT16_CLASS, 2},
                                         ClassCase{mxINT32_CLASS, 4}));

TEST(NumericArrays, RefuseWhatTheyCannotHold) {
  const mwSize dims[2] = {2, 2};
  // mxCHAR_CLASS is in the list although it has an element width, because this entry point is for
  // numbers only.
  for (mxClassID c : {mxSTRUCT_CLASS, mxCHAR_CLASS, mxCELL_CLASS, mxUINT8_CLASS, mxUNKNOWN_CLASS}) {
    EXPECT_EQ(mxCreateNumericArray(2, dims, c, mxREAL), nullptr) << c;
  }
  EXPECT_EQ(mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxCOMPLEX), nullptr);
  EXPECT_EQ(mxCreateDoubleMatrix(2, 2, mxCOMPLEX), nullptr);
  const mwSize three[3] = {2, 2, 2};
  EXPECT_EQ(mxCreateNumericArray(3, three, mxDOUBLE_CLASS, mxREAL), nullptr);
  EXPECT_EQ(mxCreateNumericArray(2, nullptr, mxDOUBLE_CLASS, mxREAL), nullptr);
  // Byte counts that would wrap a size_t.
  const mwSize huge[2] = {SIZE_MAX / 2, 3};
  EXPECT_EQ(mxCreateUninitNumericArray(2, huge, mxINT16_CLASS, mxREAL), nullptr);
  // Here the element count fits in a size_t and only the multiplication by 8 bytes would wrap, so
  // this reaches the second overflow check.
  const mwSize wide[2] = {SIZE_MAX / 4, 1};
  EXPECT_EQ(mxCreateUninitNumericArray(2, wide, mxDOUBLE_CLASS, mxREAL), nullptr);
}

TEST(NumericArrays, LargeArraysAreZeroedWritableAndReleased) {
  // Past a few megabytes storage is mapped rather than taken from malloc.
  const mwSize dims[2] = {1000, 6000};  // 12 MB of int16
  Array zeroed(mxCreateNumericArray(2, dims, mxINT16_CLASS, mxREAL));
  Array filled(mxCreateUninitNumericArray(2, dims, mxINT16_CLASS, mxREAL));
  ASSERT_TRUE(zeroed && filled);
  const auto *z = static_cast<const int16_t *>(mxGetData(zeroed.get()));
  auto *f = static_cast<int16_t *>(mxGetData(filled.get()));
  const size_t n = dims[0] * dims[1];
  size_t nonzero = 0;
  // Counting first and asserting once avoids six million separate assertions.
  for (size_t k = 0; k < n; k++) nonzero += z[k] != 0;
  EXPECT_EQ(nonzero, 0u);
  // The cast keeps the low 16 bits, so the last element, 5999999, is stored as -29313; the check
  // below applies the same cast.
  for (size_t k = 0; k < n; k++) f[k] = static_cast<int16_t>(k);
  EXPECT_EQ(f[n - 1], static_cast<int16_t>(n - 1));
}

TEST(NumericArrays, EmptyArraysHaveNoStorage) {
  // A zero in either dimension or both must still give a valid handle, with only the data pointer
  // null.
  for (auto [m, n] : {std::pair<mwSize, mwSize>{0, 4}, {4, 0}, {0, 0}}) {
    const mwSize dims[2] = {m, n};
    Array a(mxCreateNumericArray(2, dims, mxINT32_CLASS, mxREAL));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mxGetData(a.get()), nullptr);
  }
}

TEST(NumericArrays, DoubleMatrixIsZeroedDoubles) {
  Array a(mxCreateDoubleMatrix(4, 4, mxREAL));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(static_cast<void *>(mxGetPr(a.get())), mxGetData(a.get()));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(mxGetPr(a.get())[k], 0.0);
}

TEST(CharMatrix, RowsArePaddedWithBlanksAndStoredColumnByColumn) {
  const char *rows[] = {"abc", "de"};
  Array a(mxCreateCharMatrixFromStrings(2, rows));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(units_of(a.get(), 6), (std::vector<uint16_t>{'a', 'd', 'b', 'e', 'c', ' '}));
}

TEST(CharMatrix, NonAsciiNameReadsTheSameInUtf8AndLatin1) {
  // The first row is UTF-8 and the second has a lone 0xF6 byte, which is not valid UTF-8 and is
  // read as Latin-1; both yield the unit 0xF6. The third is three bytes but one unit, so it gets
  // four blanks.
  const char *rows[] = {"Str\xC3\xB6m", "Str\xF6m", "\xE2\x82\xAC"};
  Array a(mxCreateCharMatrixFromStrings(3, rows));
  ASSERT_NE(a, nullptr);
  // Five columns: the longest row has five characters, not six bytes.
  EXPECT_EQ(units_of(a.get(), 15),
            (std::vector<uint16_t>{'S', 'S', 0x20AC, 't', 't', ' ', 'r', 'r', ' ', 0xF6, 0xF6, ' ',
                                   'm', 'm', ' '}));
}

TEST(CharMatrix, EmptyTexts) {
  Array none(mxCreateCharMatrixFromStrings(0, nullptr));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(mxGetData(none.get()), nullptr);
  // An empty string and a null entry both count as rows of no characters, which makes a 2 x 0
  // array without storage.
  const char *blank[] = {"", nullptr};
  Array rows(mxCreateCharMatrixFromStrings(2, blank));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(mxGetData(rows.get()), nullptr);
  // A null table is accepted above only because the row count is 0; with two rows announced it is
  // refused.
  EXPECT_EQ(mxCreateCharMatrixFromStrings(2, nullptr), nullptr);
}

TEST(StructArray, RefusesNamesThatCannotBeFieldsAndOtherShapes) {
  const mwSize one[2] = {1, 1};
  const std::string long_name(64, 'x');
  // Each list breaks one rule: a duplicate, a leading digit, an empty name, 64 characters, a null
  // entry and a blank.
  std::vector<std::vector<const char *>> bad = {
      {"data", "data"}, {"1st"}, {""}, {long_name.c_str()}, {"ok", nullptr}, {"a b"}};
  for (auto &names : bad) {
    EXPECT_EQ(mxCreateStructArray(2, one, static_cast<int>(names.size()), names.data()), nullptr)
        << names[0];
  }
  const char *names[] = {"data"};
  const mwSize two[2] = {1, 2};
  EXPECT_EQ(mxCreateStructArray(2, two, 1, names), nullptr);
  EXPECT_EQ(mxCreateStructArray(2, one, -1, names), nullptr);
  EXPECT_EQ(mxCreateStructArray(2, one, 1, nullptr), nullptr);
  // With no fields announced the name table is never read, so null is allowed and the result is a
  // structure without fields.
  Array no_fields(mxCreateStructArray(2, one, 0, nullptr));
  EXPECT_NE(no_fields, nullptr);
}

TEST(StructArray, OwnsItsFieldValuesAndReleasesReplacedOnes) {
  const mwSize one[2] = {1, 1};
  const char *names[] = {"a", "b"};
  Array s(mxCreateStructArray(2, one, 2, names));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(mxGetData(s.get()), nullptr);
  // The new matrix is not kept in a variable, because the structure takes ownership of it.
  mxSetFieldByNumber(s.get(), 0, 0, mxCreateDoubleMatrix(2, 2, mxREAL));
  // Replacing a value releases the old one (the leak checker sees it if not).
  mxSetFieldByNumber(s.get(), 0, 0, mxCreateDoubleMatrix(3, 3, mxREAL));
  mxArray *same = mxCreateDoubleMatrix(1, 1, mxREAL);
  mxSetFieldByNumber(s.get(), 0, 1, same);
  // Setting the same value again must leave it alive; releasing it here would make the structure
  // destroy it a second time at the end.
  mxSetFieldByNumber(s.get(), 0, 1, same);
  // Naming no field leaves the value with the caller.
  Array stray(mxCreateDoubleMatrix(1, 1, mxREAL));
  // Field 2 is one past the last. Together with a nonzero index, a negative field and a target
  // that is no structure, these calls must take nothing: stray and s stay with their own pointers,
  // and a value taken here would be destroyed twice.
  mxSetFieldByNumber(s.get(), 0, 2, stray.get());
  mxSetFieldByNumber(s.get(), 1, 0, stray.get());
  mxSetFieldByNumber(s.get(), 0, -1, stray.get());
  mxSetFieldByNumber(stray.get(), 0, 0, s.get());
  mxDestroyArray(nullptr);
}

}  // namespace
