/*
 * Pins the name rule on both sides of its length limit, 63 characters accepted and 64 refused, and
 * for characters it must reject.
 */
#include "matfile/mat_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(VariableNames, IdentifiersOfAtMost63CharactersAreValid) {
  const std::vector<std::string> names = {"QAV_raw", "run1_raw_info", "a", "x_",
                                          std::string(63, 'a'), "A9_z"};
  for (const std::string &name : names) {
    EXPECT_TRUE(matfile::is_valid_name(name)) << name;
  }
}

TEST(VariableNames, OthersAreRefused) {
  // The explicit length 3 keeps the NUL inside the last string; without it the literal would end
  // there and test the valid name "a".
  const std::vector<std::string> names = {"",    std::string(64, 'a'), "_x",        "1a", "a-b",
                                          "a b", "\xC3\xA4",           {"a\0b", 3}};
  for (const std::string &name : names) {
    EXPECT_FALSE(matfile::is_valid_name(name)) << name;
  }
}

}  // namespace
