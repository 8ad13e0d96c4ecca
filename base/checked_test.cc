/*
 * Probes the checked and saturating helpers at the edges of their types, where one step more no
 * longer fits.
 */
#include "base/checked.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(CheckedArithmetic, RefusesWhatDoesNotFit) {
  int32_t i;
  // 46340 squared is 2147395600, under the int32_t maximum of 2147483647; 46341 squared is
  // 2147488281, over it.
  EXPECT_TRUE(base::checked_mul<int32_t>(46340, 46340, &i));
  EXPECT_FALSE(base::checked_mul<int32_t>(46341, 46341, &i));
  uint64_t u;
  EXPECT_FALSE(base::checked_add<uint64_t>(UINT64_MAX, 1, &u));
  EXPECT_FALSE(base::checked_narrow<int>(int64_t{1} << 31, &i));
  EXPECT_TRUE(base::checked_narrow<int>(int64_t{-5}, &i));
  EXPECT_EQ(i, -5);
  uint32_t u32;
  EXPECT_FALSE(base::checked_narrow<uint32_t>(-1, &u32));
  EXPECT_EQ(base::sat_mul<uint64_t>(UINT64_MAX / 2, 3), UINT64_MAX);
  EXPECT_EQ(base::sat_add<int64_t>(INT64_MAX, 1), INT64_MAX);
}


}  // namespace
