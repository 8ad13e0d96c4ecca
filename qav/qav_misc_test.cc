/*
 * Checks the string services and the version line by exact text; two helpers turn C results into
 * std::string and free the buffers, so the expectations compare values and own nothing.
 */
#include "qav/qav_misc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qav/qav_version.h"

namespace {

// Takes ownership of s. Null becomes a visible text, since a std::string must not be built from a
// null pointer.
std::string take(char *s) {
  std::string res = s ? s : "<null>";
  std::free(s);
  return res;
}

TEST(Strdup, CopiesAndMapsNullToNull) {
  EXPECT_EQ(qav_strdup(nullptr), nullptr);
  const char empty[] = "";
  char *copy = qav_strdup(empty);
  ASSERT_NE(copy, nullptr);
  // A different address shows that even an empty string gets its own block, which take then frees.
  EXPECT_NE(copy, empty);
  EXPECT_EQ(take(copy), "");
  EXPECT_EQ(take(qav_strdup("STI 014")), "STI 014");
}

TEST(ChangeExtension, ReplacesFromTheLastDot) {
  struct Case {
    const char *name, *ext, *result;
  } cases[] = {
      {"raw.fif", "mat", "raw.mat"},
      {"a.b.fif", "mat", "a.b.mat"},
      {"raw", "mat", "raw.mat"},
      {"/data/raw", "mat", "/data/raw.mat"},
      {"/data/run.1/raw", "mat", "/data/run.mat"},  // the file part is lost
      {"raw.fif", nullptr, "raw.fif"},
      {"raw.fif", "", "raw.fif"},
      {"raw.fif", ".mat", "raw..mat"},
      {"raw.", "mat", "raw.mat"},
      {"", "mat", ".mat"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.ext ? c.ext : "<null>"));
    EXPECT_EQ(take(qav_change_extension(c.name, c.ext)), c.result);
  }
}

std::string version_line(const char *name) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  qav_print_version_info(out, name, "2.4", "Jan  6 2011", "02:24:51");
  // buf and len are only valid after a flush or close, so the stream is closed before they are
  // read.
  std::fclose(out);
  std::string res(buf, len);
  std::free(buf);
  return res;
}

TEST(VersionInfo, ShortNameAndExactFormat) {
  EXPECT_EQ(version_line("/usr/local/bin/qav_raw2mat"),
            "qav_raw2mat version 2.4 compiled at Jan  6 2011 02:24:51\n");
  EXPECT_EQ(version_line("./qav_raw2mat"),
            "qav_raw2mat version 2.4 compiled at Jan  6 2011 02:24:51\n");
  EXPECT_EQ(version_line("qav_raw2mat"),
            "qav_raw2mat version 2.4 compiled at Jan  6 2011 02:24:51\n");
  // Nothing follows the last slash, so the printed name is empty and the line starts with the
  // space.
  EXPECT_EQ(version_line("bin/"), " version 2.4 compiled at Jan  6 2011 02:24:51\n");
}

}  // namespace
