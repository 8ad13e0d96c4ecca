/*
 * Checks the three masks against a table of plain, matrix and record type codes, stray bits that
 * must vanish, and a code with all bits set, whose sign bit must stay in the fundamental part.
 */
#include "fiff/fiff_type_spec.h"

#include <gtest/gtest.h>

namespace {

TEST(TypeSpec, SplitsIntoUnshiftedParts) {
  struct Case {
    fiff_int_t type, fundamental, coding, base;
  } cases[] = {
      {0x40000003, FIFFT_MATRIX, FIFFT_MATRIX_DENSE, FIFFT_INT},
      {0x00000003, 0, 0, FIFFT_INT},
      {0x40000004, FIFFT_MATRIX, FIFFT_MATRIX_DENSE, FIFFT_FLOAT},
      {0x40100004, FIFFT_MATRIX, FIFFT_MATRIX_CCS, FIFFT_FLOAT},
      {0x40200005, FIFFT_MATRIX, FIFFT_MATRIX_RCS, FIFFT_DOUBLE},
      {FIFFT_CH_INFO_STRUCT, 0, 0, FIFFT_CH_INFO_STRUCT},
      // Bits 12 to 15 belong to no part.
      {0x0000f00a, 0, 0, FIFFT_STRING},
      {static_cast<fiff_int_t>(0xffffffffu), static_cast<fiff_int_t>(0xff000000u), 0x00ff0000,
       0x00000fff},
  };
  for (const Case &c : cases) {
    // Shows the row's code in hex when a check fails, so 0x40100004 appears as 40100004.
    SCOPED_TRACE(testing::Message() << std::hex << c.type);
    EXPECT_EQ(fiff_type_fundamental(c.type), c.fundamental);
    EXPECT_EQ(fiff_type_matrix_coding(c.type), c.coding);
    EXPECT_EQ(fiff_type_base(c.type), c.base);
  }
}

}  // namespace
