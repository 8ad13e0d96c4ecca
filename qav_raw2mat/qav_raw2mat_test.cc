// The converter's command line, run as a separate program: standard error,
// standard output and the exit status compared exactly.
#include "qav_raw2mat/qav_raw2mat.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "qav_raw2mat/test_util.h"

namespace {

using qav_test::kConverter;
using qav_test::RunResult;
using qav_test::TempDir;
using Args = std::vector<std::string>;

// Goes with std::regex_match, so it has to cover the whole line, closing newline included. The day
// allows a leading blank because __DATE__ pads days below 10 with a space. The number is written
// out here and must follow QAV_RAW2MAT_VERSION.
const std::regex kVersionLine(
    "qav_raw2mat version 2\\.4 compiled at "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");

// Compared as a whole with standard error, so a change to a line in usage() must be repeated here.
// The program name is kConverter because usage() prints argv[0] as it was typed.
std::string usage_text() {
  return "usage : " + kConverter +
         " [options]\n"
         "\t--raw     file      specify the input raw data file\n"
         "\t--sel     file      specify the channel selection file\n"
         "\t--info              output the info only. Deactivates the --sel option\n"
         "\t--mat     file      specify the output mat file\n"
         "\t--mat-version VER   MAT-file version: 6 (uncompressed, the default), 7 "
         "(compressed) or 7.3 (HDF5, no size limit, compressed)\n"
         "\t--nocompression     with --mat-version 7.3: write the data uncompressed\n"
         "\t--tag     name      use this as a prefix for Matlab variables\n"
         "\t--from    sec       convert from this time on (seconds from the first sample)\n"
         "\t--to      sec       convert up to this time (seconds from the first sample)\n"
         "\t--pick    types     pick channels of these types "
         "(meg,mag,grad,ref_meg,eeg,stim,eog,emg,ecg,misc)\n"
         "\t--calibrated        output calibrated data (physical units, single precision)\n"
         "\t--events            list the changes of the trigger channel (STI 014)\n"
         "\t--events-channel name  find the events on this channel instead\n"
         "\t--help              print this info.\n"
         "\t--version           print version info.\n\n";
}

// The banner after its version line.
std::string banner_tail(const std::string &raw, const char *sel, const char *mat) {
  std::string s = "convert selected channels from a raw data file into a matlab mat file\n\n";
  s += "raw data file          = " + raw + "\n";
  s += sel ? "channel selection file = " + std::string(sel) + "\n" : "select all channels\n";
  if (mat) s += "matlab output file     = " + std::string(mat) + "\n";
  // Fixed text, so this helper fits only command lines without --from or --to; --pick,
  // --mat-version, --calibrated and the events options also change the banner.
  return s + "Output all samples.\n";
}

// Splits "\n<version line><rest>" into the version line and the rest.
bool split_banner(const std::string &err, std::string *version, std::string *rest) {
  // The banner opens with an empty line, while usage and command-line errors do not. False here
  // therefore tells a test that the run stopped before its banner.
  if (err.empty() || err[0] != '\n') return false;
  // The search starts behind the leading newline. For "\nV\nrest" it gives 2, so the version
  // becomes "V\n", newline kept for kVersionLine, and the rest starts at 3.
  size_t eol = err.find('\n', 1);
  if (eol == std::string::npos) return false;
  *version = err.substr(1, eol);
  *rest = err.substr(eol + 1);
  return true;
}

// Googletest builds a new fixture for each test, so files left in dir_ by one test are not seen by
// the next. Relative names on the command lines refer to this directory.
class CommandLine : public ::testing::Test {
 protected:
  RunResult run(const Args &args) { return qav_test::run_program(kConverter, args, dir_); }
  TempDir dir_;
};

TEST_F(CommandLine, VersionActsWhereverItStands) {
  // The scan runs from left to right and returns at --version, before leftovers are reported or a
  // later option is looked at. That is why --bogus, a following --help and a --raw without its
  // value do no harm here.
  for (const Args &args : {Args{"--version"}, Args{"--raw", "x.fif", "--version"},
                           Args{"--bogus", "--version", "--also-bogus"},
                           Args{"--info", "--version", "--help"}, Args{"--version", "--raw"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.err, kVersionLine)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, UsageForHelpAndMissingRaw) {
  // Two ways lead to the same output: --help ends the scan at once, even with --version or an
  // unknown word behind it, and a line that scans cleanly but names no raw file ends in usage too.
  // Both give status 1.
  for (const Args &args :
       {Args{"--help"}, Args{"--help", "--version"}, Args{"--raw", "x.fif", "--help", "--bogus"},
        Args{}, Args{"--info"}, Args{"--mat", "o.mat", "--sel", "s.txt", "--tag", "t"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage_text());
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, ValueMissingAtTheEnd) {
  struct Case {
    Args args;
    const char *option;
  };
  // The option must be the last argument to fail like this; anything behind it would be taken as
  // its value. In the second case --info and --mat with its value are already removed when --raw
  // is found alone.
  for (const Case &c :
       {Case{{"--raw"}, "--raw"}, Case{{"--info", "--mat", "o.mat", "--raw"}, "--raw"},
        Case{{"--raw", "x.fif", "--sel"}, "--sel"}, Case{{"--raw", "x.fif", "--mat"}, "--mat"},
        Case{{"--raw", "x.fif", "--tag"}, "--tag"}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.option) + ": argument required.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, LeftoverArgumentsAreRefusedBeforeAnythingIsLoaded) {
  struct Case {
    Args args;
    const char *leftovers;
  };
  // Options match by their full spelling only, so the value behind a misspelt one is left over
  // too. In the third case --info is taken out from between a and b, which leaves "--rawx a b ".
  // An empty argument still counts and shows as the blank printed after it.
  for (const Case &c :
       {Case{{"--raw", "x.fif", "extra"}, "extra "}, Case{{"-raw", "x.fif"}, "-raw x.fif "},
        Case{{"--rawx", "a", "--info", "b", "--raw", "x.fif"}, "--rawx a b "},
        Case{{"--raw", "x.fif", ""}, " "}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unrecognized arguments : " + std::string(c.leftovers) +
                         "\nCheck the command line.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, TagThatNoVariableNameCanStartWithIsRefused) {
  const std::string too_long(55, 'a');  // + "_raw_info" is 64 characters
  // In turn: a digit first, an underscore first, a hyphen, a space, bytes above 127, and one
  // character too many. The input file does not exist, but the tag is checked before the banner,
  // so the message is about the tag alone.
  for (const std::string &tag : {std::string("1run"), std::string("_run"), std::string("run-1"),
                                 std::string("run 1"), std::string("r\xc3\xbcn"), too_long}) {
    SCOPED_TRACE(tag);
    RunResult r = run({"--raw", "missing.fif", "--tag", tag, "--mat", "o.mat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "--tag: " + tag +
                         " is not a valid variable name prefix (a letter, then letters, digits "
                         "and underscores, at most 54 characters).\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CommandLine, LongestValidTagPassesTheCheck) {
  const std::string tag = "Z" + std::string(53, '_');  // 63 characters with "_raw_info"
  RunResult r = run({"--raw", "missing.fif", "--tag", tag});
  std::string version, rest;
  ASSERT_TRUE(split_banner(r.err, &version, &rest)) << r.err;
  // Only the start is compared, because the message about the missing file follows the banner.
  // Reaching the banner at all shows that the tag was accepted.
  EXPECT_EQ(rest.substr(0, banner_tail("missing.fif", nullptr, nullptr).size()),
            banner_tail("missing.fif", nullptr, nullptr));
  EXPECT_EQ(r.status, 1);  // the file does not exist
}

TEST_F(CommandLine, ValueIsTakenVerbatim) {
  // --version right behind --raw is the name of the input file.
  RunResult r = run({"--raw", "--version"});
  std::string version, rest;
  ASSERT_TRUE(split_banner(r.err, &version, &rest)) << r.err;
  EXPECT_TRUE(std::regex_match(version, kVersionLine));
  const std::string tail = banner_tail("--version", nullptr, nullptr);
  EXPECT_EQ(rest.substr(0, tail.size()), tail);
  EXPECT_GT(rest.size(), tail.size());  // the load error follows
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

class CommandLineWithFile : public CommandLine {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
  // input file.
  void SetUp() override {
    ASSERT_TRUE(qav_test::make_sample(dir_, "good.fif",
                                      {"--meg", "3", "--eeg", "1", "--stim", "1", "--seconds",
                                       "0.2", "--sfreq", "100", "--bufsize", "10"}));
  }
};

TEST_F(CommandLineWithFile, InfoRunWithoutOutputFile) {
  RunResult r = run({"--raw", "good.fif", "--info"});
  EXPECT_EQ(r.status, 0);
  std::string version, rest;
  ASSERT_TRUE(split_banner(r.err, &version, &rest)) << r.err;
  EXPECT_TRUE(std::regex_match(version, kVersionLine));
  // The comparison is exact, so it also shows that the data were not read: read_columns would have
  // added its line with the number of samples.
  EXPECT_EQ(rest, banner_tail("good.fif", nullptr, nullptr) +
                      "Raw data info read\nPick raw data from all channels\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CommandLineWithFile, InfoDiscardsTheSelectionFile) {
  // --info clears the selection name after the scan, wherever it stands on the line and before the
  // banner is printed, so the missing file is never opened.
  RunResult r = run({"--sel", "no-such-selection.txt", "--raw", "good.fif", "--info"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string version, rest;
  ASSERT_TRUE(split_banner(r.err, &version, &rest)) << r.err;
  EXPECT_EQ(rest.substr(0, rest.find("Raw data info read")),
            banner_tail("good.fif", nullptr, nullptr));
}

TEST_F(CommandLineWithFile, LastRawCounts) {
  // Each occurrence overwrites the stored value, so the first name is neither opened nor
  // mentioned.
  RunResult r = run({"--raw", "missing.fif", "--raw", "good.fif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("raw data file          = good.fif\n"), std::string::npos);
  EXPECT_EQ(r.err.find("missing.fif"), std::string::npos);
}

TEST_F(CommandLineWithFile, EmptyTagMeansTheDefaultPrefix) {
  RunResult r = run({"--raw", "good.fif", "--tag", "", "--mat", "o.mat"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string mat = qav_test::read_file(dir_.file("o.mat"));
  // The name can be found in the raw bytes because the default version 6 file is uncompressed;
  // with --mat-version 7 this search could not be relied on.
  const size_t at = mat.find("QAV_raw_info");
  ASSERT_NE(at, std::string::npos);
  // "_raw_info" starts at + 3 within the name just found, so searching from at + 4 skips that one
  // and finds only a second.
  EXPECT_EQ(mat.find("_raw_info", at + 4), std::string::npos);  // no other prefix
}

// The run function, called in-process as a fuzz harness would.
TEST(RunFunction, LeavesArgvAloneAndForgetsEarlierSettings) {
  TempDir dir;
  // Writable arrays rather than literals, since the function takes char **.
  char a0[] = "qav_raw2mat", a1[] = "--info", a2[] = "--sel", a3[] = "s.txt", a4[] = "--mat",
       a5[] = "o.mat", a6[] = "--raw";
  std::string missing = dir.file("missing.fif");
  char *argv[] = {a0, a1, a2, a3, a4, a5, a6, missing.data(), nullptr};
  char *const copy[] = {a0, a1, a2, a3, a4, a5, a6, missing.data()};
  {
    // The function prints to this process's own standard error. The block ends this capture before
    // the second one begins.
    qav_test::StderrCapture cap(dir);
    EXPECT_EQ(qav_raw2mat_run(8, argv, 0), 1);
  }
  // Compares the pointers, not the text: the scan must remove options from its own copy of the
  // list, leaving the caller's array in order.
  for (int k = 0; k < 8; k++) EXPECT_EQ(argv[k], copy[k]);
  EXPECT_STREQ(argv[1], "--info");

  char *second[] = {a0, a6, missing.data(), nullptr};
  qav_test::StderrCapture cap(dir);
  // This call fails as well, but only when the file is opened, so the banner checked below has
  // already been printed.
  EXPECT_EQ(qav_raw2mat_run(3, second, 0), 1);
  const std::string &err = cap.text();
  // Nothing of the first call's --sel and --mat survives into the second.
  EXPECT_NE(err.find("select all channels\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("matlab output file"), std::string::npos) << err;
}

}  // namespace
