/*
 * Pins down the lookups that turn FIFF codes into words. Sample texts are compared with both the
 * lookup result and the printed line; sweeps over code ranges then count the known codes and check
 * text widths, so that an added, lost or wrongly filled entry shows up. Unit texts come last, as
 * they are composed in a buffer that is used again.
 */
#include "fiff/fiff_explain.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "fiff/fiff_kinds.h"
#include "fiff/fiff_types.h"

namespace {

template <typename F>
std::string printed(F f) {
  // The explain functions return nothing, so f runs with standard output redirected; gtest allows
  // one such capture at a time, so calls must not be nested.
  testing::internal::CaptureStdout();
  f();
  // Text still in the stdio buffer would be missing from the captured string.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(ExplainTag, TextsAreBlankFilledTo15) {
  struct Case {
    int kind;
    const char *text;
  } cases[] = {
      {FIFF_FILE_ID, "file ID        "},        {FIFF_BLOCK_START, "{              "},
      {FIFF_CH_INFO, "channel        "},        {FIFF_HPI_COIL_NO, "HPI coil no"},
      {FIFF_EVENT_LIST, "event list"},          {FIFF_MRI_ORIG_SOURCE, "MRI orig source"},
      {FIFF_SURF_NNODE, "surf.  nnode   "},     {FIFF_ZOLP_LEADPRO, "zolp leadpro   "},
      {FIFF_BLOCK_NAME_ALT, "block name     "}, {FIFF_SUBJECT_COMMENT, "comment        "},
      {FIFF_ACQ_STIM_SEQ, "acq. stim seq. "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_STREQ(fiff_get_tag_explanation(c.kind), c.text);
    EXPECT_EQ(printed([&] { fiff_explain(c.kind); }), std::to_string(c.kind) + " = " + c.text);
  }
  EXPECT_EQ(printed([] { fiff_explain(203); }), "203 = channel        ");
  EXPECT_EQ(printed([] { fiff_explain(99); }), "Cannot explain: 99");
  // -1 codes the end of the table, not a kind.
  EXPECT_EQ(printed([] { fiff_explain(-1); }), "Cannot explain: -1");
  EXPECT_STREQ(fiff_get_tag_explanation(99), "unknown");
  EXPECT_STREQ(fiff_get_tag_explanation(-1), "unknown");
}

TEST(ExplainBlock, TextsAreBlankFilledTo14) {
  EXPECT_EQ(printed([] { fiff_explain_block(999); }), "999 = root          ");
  EXPECT_EQ(printed([] { fiff_explain_block(113); }), "Cannot explain: 113");
  EXPECT_STREQ(fiff_get_block_explanation(FIFFB_RAW_DATA), "raw data      ");
  EXPECT_STREQ(fiff_get_block_explanation(FIFFB_SPHERE_MOD), "Sphere mod.   ");
  EXPECT_STREQ(fiff_get_block_explanation(FIFFB_INDEX), "index         ");
  EXPECT_STREQ(fiff_get_block_explanation(-1), "unknown");
  EXPECT_STREQ(fiff_get_block_explanation(FIFF_LOWPASS), "unknown");  // a tag kind only
}

// Counts the codes in [lo, hi] that a lookup knows, checking each text's width.
TEST(ExplainTables, SizesAndWidths) {
  int tags = 0, blocks = 0;
  // Starting below zero takes in -1, the end-of-table code: if a lookup took it for a kind, its
  // count would be one too high.
  for (int kind = -1000; kind <= 10000; kind++) {
    if (const char *t = fiff_get_tag_explanation(kind); std::strcmp(t, "unknown") != 0) {
      tags++;
      // Two tag texts stand without filling, 11 and 10 characters long.
      size_t width = kind == FIFF_HPI_COIL_NO ? 11 : kind == FIFF_EVENT_LIST ? 10 : 15;
      EXPECT_EQ(std::strlen(t), width) << kind;
    }
    if (const char *t = fiff_get_block_explanation(kind); std::strcmp(t, "unknown") != 0) {
      blocks++;
      EXPECT_EQ(std::strlen(t), 14u) << kind;
    }
  }
  // 137 tag kinds, FIFF_COMMENT among them twice.
  EXPECT_EQ(tags, 136);
  EXPECT_EQ(blocks, 30);
  EXPECT_STREQ(fiff_get_tag_explanation(INT_MIN), "unknown");
  EXPECT_STREQ(fiff_get_tag_explanation(INT_MAX), "unknown");

  int units = 0, muls = 0;
  for (int code = -1000; code <= 1000; code++) {
    if (std::strcmp(fiff_explain_unit(code, 0), "arb") != 0) units++;
    // The prefix of multiplier 0 is empty, so it leaves "m" alone.
    if (std::strcmp(fiff_explain_unit(1, code), "m") != 0) muls++;
  }
  EXPECT_EQ(units, 25);
  // An unknown multiplier also gives a bare "m", so 15 counts just the nonempty prefixes.
  EXPECT_EQ(muls, 15);
}

// An unknown multiplier is dropped, so volts with 5 give "V"; an unknown unit drops the prefix
// too, so 0 with -3 gives "arb" and not "marb".
TEST(ExplainUnit, PrefixThenUnit) {
  struct Case {
    int unit, mul;
    const char *text;
  } cases[] = {
      {FIFF_UNIT_T_M, 0, "T/m"},
      {112, -15, "fT"},
      {FIFF_UNIT_V, 5, "V"},
      {0, -3, "arb"},
      {FIFF_UNIT_V, -3, "mV"},
      {1, -1, "dm"},
      {101, 1, "daHz"},
      {109, 3, "kohm"},
      {2, 18, "Ekg"},
      {116, -18, "alx"},
      {-1, -1, "arb"},
      {1, 0, "m"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.unit << ", " << c.mul);
    EXPECT_STREQ(fiff_explain_unit(c.unit, c.mul), c.text);
  }
  char *first = fiff_explain_unit(FIFF_UNIT_V, -3);
  char *second = fiff_explain_unit(112, -15);
  EXPECT_EQ(first, second);
  // Read after the second call, first no longer shows "mV": both pointers lead to the one buffer.
  EXPECT_STREQ(first, "fT");
}

}  // namespace
