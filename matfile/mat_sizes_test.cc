#include "matfile/mat_sizes.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using matfile::kTooLarge;

TEST(CheckedArithmetic, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(matfile::sat_add<uint64_t>(UINT64_MAX - 1, 1), UINT64_MAX);
  EXPECT_EQ(matfile::sat_add<uint64_t>(UINT64_MAX - 1, 2), kTooLarge);
  EXPECT_EQ(matfile::sat_mul<uint64_t>(uint64_t{1} << 32, uint64_t{1} << 32), kTooLarge);
  EXPECT_EQ(matfile::sat_mul<uint64_t>(kTooLarge, 0), 0u);
  EXPECT_EQ(matfile::sat_mul<uint64_t>(kTooLarge, 2), kTooLarge);
  EXPECT_EQ(matfile::padded8(UINT64_MAX - 3), kTooLarge);
  EXPECT_EQ(matfile::element_size(UINT64_MAX - 8), kTooLarge);
}

TEST(ElementSizes, TagDataAndPaddingToEightBytes) {
  EXPECT_EQ(matfile::element_size(0), 8u);
  EXPECT_EQ(matfile::element_size(1), 16u);
  EXPECT_EQ(matfile::element_size(8), 16u);
  EXPECT_EQ(matfile::element_size(12), 24u);
  EXPECT_EQ(matfile::name_element_size(0), 8u);
  EXPECT_EQ(matfile::name_element_size(7), 16u);
  EXPECT_EQ(matfile::field_name_slot(31), 32u);
  EXPECT_EQ(matfile::field_name_slot(32), 64u);
}

struct StructSizeCase {
  const char *varname;
  std::string fieldname;
  mwSize m, n;
  mxClassID class_id;
  uint64_t bytes;
};

class StructVariableBytes : public testing::TestWithParam<StructSizeCase> {};

// Expected figures from the layout: flags 16, dimensions 16, name e(len),
// field name length 8, names e(L), then the value's tag 8 and its content
// (flags 16, dimensions 16, empty name 8, data e(m*n*size)).
TEST_P(StructVariableBytes, FollowsTheLayout) {
  const auto &c = GetParam();
  EXPECT_EQ(matStructVariableBytes(c.varname, c.fieldname.c_str(), c.m, c.n, c.class_id), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StructVariableBytes,
    testing::Values(
        // The worked example of the format: QAV_raw.data = int16 2 x 3.
        StructSizeCase{"QAV_raw", "data", 2, 3, mxINT16_CLASS, 168},
        StructSizeCase{"QAV_raw", "data", 0, 0, mxINT16_CLASS, 152 + 0},
        StructSizeCase{"QAV_raw", "data", 306, 1000, mxSINGLE_CLASS, 152 + 1224000},
        StructSizeCase{"QAV_raw", "data", 3, 1, mxDOUBLE_CLASS, 152 + 24},
        StructSizeCase{"QAV_raw", "data", 1, 3, mxINT32_CLASS, 152 + 16},
        StructSizeCase{"a_name_longer_than_eight", "data", 1, 1, mxINT16_CLASS, 168 + 8},
        StructSizeCase{"QAV_raw", std::string(32, 'f'), 1, 1, mxINT16_CLASS, 184 + 8},
        // Largest int16 row that fits 2^31 - 1 bytes, and one more element.
        StructSizeCase{"QAV_raw", "data", 1, 1073741744, mxINT16_CLASS, 2147483640},
        StructSizeCase{"QAV_raw", "data", 1, 1073741745, mxINT16_CLASS, 2147483648},
        // Representable in 64 bits though far over the limit.
        StructSizeCase{"QAV_raw", "data", INT32_MAX, INT32_MAX, mxINT16_CLASS,
                       152 + (uint64_t{1} << 63) - (uint64_t{1} << 33) + 8},
        // Counts that would wrap, or dimensions the format cannot hold.
        StructSizeCase{"QAV_raw", "data", INT32_MAX, INT32_MAX, mxDOUBLE_CLASS, kTooLarge},
        StructSizeCase{"QAV_raw", "data", SIZE_MAX, 2, mxINT16_CLASS, kTooLarge},
        StructSizeCase{"QAV_raw", "data", SIZE_MAX, SIZE_MAX, mxDOUBLE_CLASS, kTooLarge},
        StructSizeCase{"QAV_raw", "data", uint64_t{1} << 31, 0, mxINT16_CLASS, kTooLarge},
        StructSizeCase{"QAV_raw", "data", 0, uint64_t{1} << 32, mxINT16_CLASS, kTooLarge},
        // Not a numeric class of this layer, or a field name no structure takes.
        StructSizeCase{"QAV_raw", "data", 1, 1, mxCHAR_CLASS, kTooLarge},
        StructSizeCase{"QAV_raw", "data", 1, 1, mxUINT8_CLASS, kTooLarge},
        StructSizeCase{"QAV_raw", std::string(64, 'f'), 1, 1, mxINT16_CLASS, kTooLarge}));

TEST(StructVariableBytes, RefusalThresholdIsTheLimit) {
  EXPECT_LE(matStructVariableBytes("QAV_raw", "data", 1, 1073741744, mxINT16_CLASS),
            MAT_MAX_VARIABLE_BYTES);
  EXPECT_GT(matStructVariableBytes("QAV_raw", "data", 1, 1073741745, mxINT16_CLASS),
            MAT_MAX_VARIABLE_BYTES);
}

}  // namespace
