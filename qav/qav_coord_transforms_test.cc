/*
 * Checks the printed forms, text files, made transformations and FIFF searches of the coordinate
 * transformation functions against exact strings and records. Input files are built in a folder of
 * the fixture, passed to the functions by name, and the result is compared byte for byte with a
 * record made by fiff_make_transform or by the small builders below. The builders give records an
 * inverse pair that does not belong to the forward one, so a result that recomputes the inverse
 * instead of using the stored one is caught. Failures are compared by message; loops over failing
 * cases clear the error store first, so that an earlier message cannot pass for the expected one.
 */
#include "qav/qav_coord_transforms.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#if defined(__has_include)
#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_trans.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::Fif;
using fiff_test::put32;
using fiff_test::stored_error;
using Trans = base::MallocPtr<fiffCoordTransRec>;

// Compares bits, not values: 0.0 and -0.0 count as different, and the inverse pair is compared
// along with the forward one. Expected floats must therefore come from the same single-precision
// arithmetic as the result.
bool same_bytes(const fiffCoordTransRec &a, const fiffCoordTransRec &b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Gives each test its own folder object and turns plain names into paths in it. Names may be
// reused within a test, since write replaces what the file held.
class TempDir : public testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.file(name); }
  std::string write(const std::string &name, const std::string &bytes) const {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before its path is handed to a reader.
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  std::string read(const std::string &name) const {
    // A file that cannot be opened gives an empty string, which then fails the comparison with the
    // expected text.
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test_support::TempDir dir_;
};

// ---- Frame names and printing ---------------------------------------------

TEST(CoordFrameName, TableAndUnlistedCodes) {
  // Besides the listed codes, the table tries a negative one, 8, which follows the run from 0 to
  // 7, and 999, which lies below the block starting at 1001.
  const struct {
    int frame;
    const char *name;
  } cases[] = {
      {0, "unknown"}, {1, "MEG device"}, {2, "isotrak"}, {3, "hpi"}, {4, "head"},
      {5, "MRI (surface RAS)"}, {2001, "MRI voxel"}, {6, "MRI slice"}, {7, "MRI display"},
      {1001, "CTF MEG device"}, {1004, "CTF/4D/KIT head"}, {2002, "RAS (non-zero origin)"},
      {2003, "MNI Talairach"}, {2004, "Talairach (MNI z > 0)"}, {2005, "Talairach (MNI z < 0)"},
      {999, "unknown"}, {-1, "unknown"}, {8, "unknown"},
  };
  for (const auto &c : cases) EXPECT_STREQ(qav_coord_frame_name(c.frame), c.name) << c.frame;
}

// Runs print on a memory stream and returns what it wrote. buf and size hold the final text only
// after a flush or close, hence fclose comes before they are read; the buffer then belongs to this
// function, which frees it.
std::string printed(const std::function<void(FILE *)> &print) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buf, &size);
  print(out);
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

// The inverse pair does not belong to the forward one, so that it shows
// where the printed inverse comes from. 0x1.cd5f9ap-15 m is 0.05 mm when
// multiplied in single precision, 0.06 in double.
fiffCoordTransRec printed_record(int from, int to) {
  // The stored lengths are metres: -0.0025 is printed as -2.50 mm and -1.5 as -1500.00 mm. A true
  // inverse of this forward rotation would be its transpose, not the diagonal 2, 0.5, -1.
  return {from, to,
          {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {0.001f, -0.0025f, 0x1.cd5f9ap-15f},
          {{2, 0, 0}, {0, 0.5f, 0}, {0, 0, -1}}, {0.003f, 0, -1.5f}};
}

// The forward half of printed_record, independent of its frames. The fourth row is fixed text in
// the matrix form and carries no unit.
const char kForwardRows[] =
    "\t 0.000000 -1.000000  0.000000\t   1.00 mm\n"
    "\t 1.000000  0.000000  0.000000\t  -2.50 mm\n"
    "\t 0.000000  0.000000  1.000000\t   0.05 mm\n"
    "\t 0.000000  0.000000  0.000000     1.00\n";
// The inverse half of printed_record. -1500.00 takes eight characters where the other translations
// fill seven, so the number grows past its column and is not cut.
const char kInverseRows[] =
    "\t 2.000000  0.000000  0.000000\t   3.00 mm\n"
    "\t 0.000000  0.500000  0.000000\t   0.00 mm\n"
    "\t 0.000000  0.000000 -1.000000\t-1500.00 mm\n"
    "\t 0.000000  0.000000  0.000000     1.00\n";

// The heading names the frames in the direction of the rows below it, so the second heading of the
// two-way forms has them exchanged. The lambdas hold t and odd by reference and run while both are
// still in scope.
TEST(PrintCoordTransform, ExactForms) {
  fiffCoordTransRec t = printed_record(1, 4);
  fiffCoordTransRec odd = printed_record(999, -5);
  const std::string fwd = kForwardRows, inv = kInverseRows;
  const struct {
    const char *name;
    std::function<void(FILE *)> print;
    std::string expected;
  } cases[] = {
      {"forward", [&](FILE *o) { qav_print_coord_transform(o, &t); },
       "Coordinate transformation: MEG device -> head\n" + fwd},
      {"label, no newline after it", [&](FILE *o) { qav_print_coord_transform_label(o, "T", &t); },
       "TMEG device -> head\n" + fwd},
      {"empty label", [&](FILE *o) { qav_print_coord_transform_label(o, "", &t); },
       "Coordinate transformation: MEG device -> head\n" + fwd},
      {"both directions", [&](FILE *o) { qav_print_coord_transform_both(o, &t); },
       "Coordinate transformation: MEG device -> head\n" + fwd + "head -> MEG device\n" + inv},
      {"both with a label",
       [&](FILE *o) { qav_print_coord_transform_label_both(o, "Device to head: ", &t); },
       "Device to head: MEG device -> head\n" + fwd + "head -> MEG device\n" + inv},
      {"unlisted frames", [&](FILE *o) { qav_print_coord_transform(o, &odd); },
       "Coordinate transformation: unknown -> unknown\n" + fwd},
  };
  for (const auto &c : cases) EXPECT_EQ(printed(c.print), c.expected) << c.name;
}

// ---- Transform text files -------------------------------------------------

using TransformFile = TempDir;

// Every text holds rot rows (1 2 3) (5 6 7) (9 10 11) and the translation
// 4, 8, 12.5 mm.
TEST_F(TransformFile, ReadsTheSixteenNumbers) {
  // In the third text a '#' inside a word or inside quotes starts no comment: "6#" gives 6 and the
  // 7 after it is still read, and "3 #x" in quotes is one word giving 3. Units glued to a number,
  // as in 8mm, are passed over.
  const char *texts[] = {
      "1 2 3 4\n5 6 7 8\n9 10 11 12.5\n0 0 0 1\n",
      // Comments before and between, blank and indented lines, '\r' line
      // ends; a comment ends at '\r' too; no newline at the end.
      ("# head to MRI\n#\n\n   1 2 3 4 # the first row\r\n\t5 6\n7 8\r9 10 # to the CR\r"
       "11 12.5\n\n0 0 0 1"),
      // Quoted words, a '#' line that is all comment, '#' and units after
      // the number.
      "\"1\" \" 2\" \"3 #x\" 4\n#5\n5 6# 7 8mm\n9 10.0 11e0 12.5mm\n0 0 0 1\n",
      // 20 numbers, and words after the sixteenth that are no numbers.
      "1 2 3 4 5 6 7 8 9 10 11 12.5 0 0 0 1 20 30 40 50 and the rest",
      "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12.5\t0\t0\t0\t1",
  };
  float rot[3][3] = {{1, 2, 3}, {5, 6, 7}, {9, 10, 11}};
  // Divided in single precision, as the byte comparison needs: a quotient rounded another way
  // could differ in its last bit.
  const float move[3] = {4.0f / 1000.0f, 8.0f / 1000.0f, 12.5f / 1000.0f};
  Trans expected(fiff_make_transform(4, 5, rot, move));
  for (const char *text : texts) {
    Trans t(qav_read_transform_ascii(write("t.txt", text).c_str(), 4, 5));
    ASSERT_TRUE(t) << text << ": " << stored_error();
    EXPECT_TRUE(same_bytes(*t, *expected)) << text;
  }
  // t.txt still holds the last of the texts. The wrapper takes no frames, so only its choice of
  // them is checked here.
  Trans gd(qav_read_GDhead2mri_transform(path("t.txt").c_str()));
  ASSERT_TRUE(gd);
  EXPECT_EQ(gd->from, FIFFV_COORD_HEAD);
  EXPECT_EQ(gd->to, FIFFV_COORD_MRI);
}

TEST_F(TransformFile, Refusals) {
  // "1." and 997 zeros make 999 characters, the longest word accepted; one more zero makes 1000.
  // Both spell the value 1, so length alone decides between them.
  const std::string long999 = "1." + std::string(997, '0');
  const std::string long1000 = long999 + "0";
  const std::string rest = " 2 3 4 5 6 7 8 9 10 11 12 0 0 0 1";
  const struct {
    const char *name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"15 numbers", "1 2 3 4 5 6 7 8 9 10 11 12 0 0 0\n", false},
      {"the last one in a comment", "1 2 3 4 5 6 7 8 9 10 11 12 0 0 0 # 1", false},
      {"a word without a number", "1 2 3 4 5 abc 7 8 9 10 11 12 0 0 0 1", false},
      {"no number in the last row", "1 2 3 4 5 6 7 8 9 10 11 12 0 0 0 x", false},
      {"an empty quoted word", "1 2 \"\" 4 5 6 7 8 9 10 11 12 0 0 0 1", false},
      {"an empty file", "", false},
      {"a word of 999 characters", long999 + rest, true},
      {"a word of 1000 characters", long1000 + rest, false},
      {"a quoted word of 1000 characters", "\"" + long1000 + "\"" + rest, false},
  };
  for (const auto &c : cases) {
    // Without this, a refusal that stored no message could pass on the one left by the case before
    // it.
    err_clear_error();
    Trans t(qav_read_transform_ascii(write("t.txt", c.text).c_str(), 4, 5));
    if (c.accepted) {
      ASSERT_TRUE(t) << c.name << ": " << stored_error();
      // Shows that the 999 characters were taken as a single number: a word split in two would
      // shift the values that follow, and one cut at the wrong place could lose the leading 1.
      EXPECT_EQ(t->rot[0][0], 1.0f) << c.name;
    } else {
      EXPECT_FALSE(t) << c.name;
      EXPECT_EQ(stored_error(), "Cannot read the coordinate transformation") << c.name;
    }
  }
  EXPECT_EQ(qav_read_transform_ascii(path("none.txt").c_str(), 4, 5), nullptr);
  EXPECT_EQ(stored_error(), path("none.txt") + " : No such file or directory");
}

// The file has the rows of the printers without the " mm" after the translation and without a
// heading.
TEST_F(TransformFile, WritesRowsInMillimetres) {
  const float move[3] = {0.01f, 0.0f, 0.0f};
  Trans id(qav_identity_transform(4, 5));
  ASSERT_TRUE(id);
  // Only the forward translation is changed, so the inverse pair no longer matches it. That does
  // not matter here, as the file holds the forward mapping only: 0.01 m becomes 10.00.
  for (int k = 0; k < 3; k++) id->move[k] = move[k];
  ASSERT_EQ(qav_write_transform_ascii(path("id.txt").c_str(), id.get()), 0);
  EXPECT_EQ(read("id.txt"),
            "\t 1.000000  0.000000  0.000000\t  10.00\n"
            "\t 0.000000  1.000000  0.000000\t   0.00\n"
            "\t 0.000000  0.000000  1.000000\t   0.00\n"
            "\t 0.000000  0.000000  0.000000     1.00\n");

  // The single-precision product, as on the screen.
  fiffCoordTransRec t = printed_record(1, 4);
  ASSERT_EQ(qav_write_transform_ascii(path("t.txt").c_str(), &t), 0);
  EXPECT_EQ(read("t.txt"),
            "\t 0.000000 -1.000000  0.000000\t   1.00\n"
            "\t 1.000000  0.000000  0.000000\t  -2.50\n"
            "\t 0.000000  0.000000  1.000000\t   0.05\n"
            "\t 0.000000  0.000000  0.000000     1.00\n");
}

// Uses a general rotation, so that the decimals are really rounded. The sum of squares is 0.95,
// hence the division by the norm: an unnormalised quaternion would scale the matrix.
TEST_F(TransformFile, RoundTripToSixDecimalsAndAHundredthOfAMillimetre) {
  const float q[4] = {0.9f, 0.3f, -0.2f, 0.1f};
  const float norm = std::sqrt(0.9f * 0.9f + 0.3f * 0.3f + 0.2f * 0.2f + 0.1f * 0.1f);
  const float unit[4] = {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm};
  const float move[3] = {0.0123456f, -0.0456789f, 0.0789012f};
  Trans t(qav_quaternion_to_trans(1, 4, unit, move));
  ASSERT_EQ(qav_write_transform_ascii(path("t.txt").c_str(), t.get()), 0);
  Trans back(qav_read_transform_ascii(path("t.txt").c_str(), 1, 4));
  ASSERT_TRUE(back) << stored_error();
  for (int j = 0; j < 3; j++) {
    // Six decimals are off by at most half a unit of the last one, 5e-7; the remainder of the
    // bound allows for single-precision rounding.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(back->rot[j][k], t->rot[j][k], 5.01e-7) << j << k;
    // Two decimals of a millimetre are off by at most 0.005 mm, which is 0.005e-3 m, with 1e-9 m
    // added for single precision.
    EXPECT_NEAR(back->move[j], t->move[j], 0.005e-3 + 1e-9) << j;
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by a macro, Clang by __has_feature. The latter sits in a
// nested #if because a preprocessor that lacks it could not parse the call.
#define QAV_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAV_TEST_LSAN 1
#endif
#endif

// Allocations of this thread are not taken for leaks while it lives.
struct LeaksIgnored {
#ifdef QAV_TEST_LSAN
  // The two calls must be paired on the same thread, which constructor and destructor ensure on
  // every way out of the scope. In a build without the sanitizer the struct is empty.
  LeaksIgnored() { __lsan_disable(); }
  ~LeaksIgnored() { __lsan_enable(); }
#endif
};

// A locale that writes numbers with a decimal comma, for this thread only;
// made with localedef where the system has none. Null when none can be had.
class CommaLocale {
 public:
  // Tries the installed locale under two spellings first, and compiles one only if neither is
  // usable. Each failure leaves loc_ null, which the caller must test.
  CommaLocale() {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8"})
      if (take(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr)))) return;
    // Compiled from the system's locale sources into a folder of our own:
    // the system's locale folder stays as it is.
    const std::string made = dir_.file("de_DE.UTF-8");
    // With -c localedef writes its output even when it has warnings.
    const std::string cmd =
        "localedef -c -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
    // The exit status is not relied on, since localedef can report warnings and still produce the
    // locale; what counts is whether the output exists. The -1 covers only a command that could
    // not be started.
    if (std::system(cmd.c_str()) == -1 || !std::filesystem::exists(made)) return;
    const char *old = std::getenv("LOCPATH");
    // Copied, because the pointer from getenv may stop being valid once setenv changes the
    // variable.
    const std::string saved = old != nullptr ? old : "";
    // LOCPATH names the parent folder, in which the locale is looked up as a subfolder by its
    // name, here de_DE.UTF-8. The environment belongs to the whole process, so no other thread
    // should be using it meanwhile.
    setenv("LOCPATH", dir_.path().c_str(), 1);
    {
      // glibc keeps the search path LOCPATH gives with no pointer left to
      // it: not ours to report.
      [[maybe_unused]] const LeaksIgnored ignored;
      take(newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr)));
    }
    // Restores the earlier state exactly: a variable that was unset is removed, not left as an
    // empty string.
    if (old != nullptr)
      setenv("LOCPATH", saved.c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  // Runs before dir_ is destroyed, so the locale is released while its folder still exists. No
  // thread may have the locale in force at this point.
  ~CommaLocale() {
    if (loc_ != nullptr) freelocale(loc_);
  }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;
  locale_t get() const { return loc_; }

 private:
  // Takes ownership of loc in every case: it is kept when its decimal sign is a comma and freed
  // otherwise. Must not be called again after a success, as the locale held would be lost; the
  // constructor stops at the first one.
  bool take(locale_t loc) {
    if (loc == nullptr) return false;
    if (std::string(nl_langinfo_l(RADIXCHAR, loc)) != ",") {
      freelocale(loc);
      return false;
    }
    loc_ = loc;
    return true;
  }
  test_support::TempDir dir_;
  locale_t loc_ = nullptr;
};

// The calling thread's locale for as long as it lives.
class ThreadLocale {
 public:
  // uselocale sets the new locale and returns the previous one in one call; the destructor puts
  // that back. The object must end before loc is freed, as in the test below, where it lives in an
  // inner block.
  explicit ThreadLocale(locale_t loc) : old_(uselocale(loc)) {}
  ~ThreadLocale() { uselocale(old_); }
  ThreadLocale(const ThreadLocale &) = delete;
  ThreadLocale &operator=(const ThreadLocale &) = delete;

 private:
  locale_t old_;
};

// A program that set a comma locale writes and reads the files of every
// other program: the numbers are in the C locale's form either way.
TEST_F(TransformFile, NumbersKeepTheirFormInACommaLocale) {
  const CommaLocale comma;
  if (comma.get() == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be made";
  fiffCoordTransRec t = printed_record(1, 4);
  const std::string points = "0.690000 -0.580000 0.430000 12.30\n"
                             "0.580000 0.800000 0.150000 -4.75\n"
                             "-0.430000 0.150000 0.890000 0.5\n"
                             "0 0 0 1\n";
  // Declared outside the block, so that the comparisons run after the thread's own locale is back.
  Trans from_points, written_back;
  {
    ThreadLocale in_comma(comma.get());
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Without this check the test could pass with the comma locale not in force, having shown
    // nothing.
    ASSERT_STREQ(probe, "0,5");  // the locale is in force
    ASSERT_EQ(qav_write_transform_ascii(path("t.txt").c_str(), &t), 0);
    written_back.reset(qav_read_transform_ascii(path("t.txt").c_str(), 1, 4));
    from_points.reset(qav_read_transform_ascii(write("p.txt", points).c_str(), 1, 4));
  }
  // Written as in the C locale, byte for byte.
  EXPECT_EQ(read("t.txt"),
            "\t 0.000000 -1.000000  0.000000\t   1.00\n"
            "\t 1.000000  0.000000  0.000000\t  -2.50\n"
            "\t 0.000000  0.000000  1.000000\t   0.05\n"
            "\t 0.000000  0.000000  0.000000     1.00\n");
  // The same file read outside the comma locale is the reference for written_back.
  Trans in_c(qav_read_transform_ascii(path("t.txt").c_str(), 1, 4));
  ASSERT_TRUE(in_c) << stored_error();
  ASSERT_TRUE(written_back) << stored_error();
  EXPECT_TRUE(same_bytes(*written_back, *in_c));
  for (int j = 0; j < 3; j++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(in_c->rot[j][k], t.rot[j][k]) << j << k;
  // This is the telling value: the rotation entries of t are whole numbers and would survive a
  // reader that stops at the point, but -2.50 would come back as -2.
  EXPECT_EQ(in_c->move[1], -2.5f / 1000.0f);

  // Fractions in every rotation entry, from a file not written by the function under test; a
  // reader expecting commas would turn 0.69 into 0.
  float rot[3][3] = {{0.69f, -0.58f, 0.43f}, {0.58f, 0.8f, 0.15f}, {-0.43f, 0.15f, 0.89f}};
  const float move[3] = {12.3f / 1000.0f, -4.75f / 1000.0f, 0.5f / 1000.0f};
  Trans expected(fiff_make_transform(1, 4, rot, move));
  ASSERT_TRUE(from_points) << stored_error();
  EXPECT_TRUE(same_bytes(*from_points, *expected));
}

TEST_F(TransformFile, WriteFailuresAreReported) {
  Trans id(qav_identity_transform(4, 5));
  EXPECT_EQ(qav_write_transform_ascii(path("no/such/dir.txt").c_str(), id.get()), -1);
  EXPECT_EQ(stored_error(), path("no/such/dir.txt") + " : No such file or directory");
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened, but writing to it fails for lack of space. Rows held in a buffer meet
  // that failure only at the flush or close, so the result of that step must count too.
  EXPECT_EQ(qav_write_transform_ascii("/dev/full", id.get()), -1);
  EXPECT_EQ(stored_error(), "/dev/full : No space left on device");
}

// ---- Identity and quaternions ---------------------------------------------

TEST(MadeTransforms, IdentityAndQuaternions) {
  // The case "every entry" has four different components, so exchanged indices or signs show. With
  // q = (1, 2, 3, 4) the first entry is 1 + 4 - 9 - 16 = -20, the second 2(2*3 - 1*4) = 4, and its
  // mirror 2(2*3 + 1*4) = 20. The entries are quadratic in q, so (2, 0, 0, 0) gives 4 on the
  // diagonal.
  const float move[3] = {10, 20, 30};  // kept as given: no change of units
  const struct {
    const char *name;
    float q[4];
    float rot[3][3];
  } cases[] = {
      {"no rotation", {1, 0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"half turn about x", {0, 1, 0, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
      {"third of a turn about (1, 1, 1)", {0.5f, 0.5f, 0.5f, 0.5f}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
      {"not normalised", {2, 0, 0, 0}, {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}},
      {"every entry", {1, 2, 3, 4},
       {{-20, 4, 22}, {20, -10, 20}, {10, 28, 4}}},
  };
  for (const auto &c : cases) {
    Trans t(qav_quaternion_to_trans(1, 4, c.q, move));
    ASSERT_TRUE(t);
    float rot[3][3];
    // The cases are const; the copy gives fiff_make_transform an array that is not.
    std::memcpy(rot, c.rot, sizeof(rot));
    Trans expected(fiff_make_transform(1, 4, rot, move));
    EXPECT_TRUE(same_bytes(*t, *expected)) << c.name;
  }
  Trans id(qav_identity_transform(4, 5));
  float eye[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float zero[3] = {0, 0, 0};
  Trans expected(fiff_make_transform(4, 5, eye, zero));
  EXPECT_TRUE(same_bytes(*id, *expected));
}

// ---- Finding a transformation in a FIFF file ------------------------------

Bytes record_bytes(const fiffCoordTransRec &t) {
  Bytes b;
  put32(b, t.from);
  put32(b, t.to);
  for (const auto &row : t.rot)
    for (float v : row) put32(b, std::bit_cast<int32_t>(v));
  for (float v : t.move) put32(b, std::bit_cast<int32_t>(v));
  for (const auto &row : t.invrot)
    for (float v : row) put32(b, std::bit_cast<int32_t>(v));
  for (float v : t.invmove) put32(b, std::bit_cast<int32_t>(v));
  return b;
}

// A record told apart by mark, whose inverse pair is stored as it is.
fiffCoordTransRec marked(int from, int to, float mark) {
  return {from, to, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {mark, 0.5f, 0.25f},
          {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {-mark, 10, 11}};
}

// What an inverted search result must look like: frames and stored pairs exchanged, nothing
// computed. The sizes of the forward fields serve for the inverse ones too, as they have the same
// shape.
fiffCoordTransRec swapped(const fiffCoordTransRec &t) {
  fiffCoordTransRec r;
  r.from = t.to;
  r.to = t.from;
  std::memcpy(r.rot, t.invrot, sizeof(r.rot));
  std::memcpy(r.move, t.invmove, sizeof(r.move));
  std::memcpy(r.invrot, t.rot, sizeof(r.rot));
  std::memcpy(r.invmove, t.move, sizeof(r.move));
  return r;
}

// The two tags put at the start of each test file, before the tags or blocks of the test itself.
// No directory is written, and the pointer to it is -1.
Fif file_head() {
  Fif f;
  Bytes id;
  for (int32_t v : {0x00010003, 1, 2, 3, 4}) put32(id, v);
  f.tag(FIFF_FILE_ID, FIFFT_ID_STRUCT, id);
  f.int_tag(FIFF_DIR_POINTER, -1);
  return f;
}

// Returns the tag's position in the file, which the failure messages quote.
int trans_tag(Fif &f, const fiffCoordTransRec &t) {
  return f.tag(FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, record_bytes(t));
}

class FindTransform : public TempDir {
 protected:
  // Adds the closing tag to f itself, so it is to be called once per file, after the last of its
  // tags.
  std::string save(Fif &f) {
    f.nop();
    return write("t.fif", std::string(f.b.begin(), f.b.end()));
  }
};

// The position in the file outranks the direction: an inverted 4 -> 1 record wins over a direct 1
// -> 4 that follows it. The direction matters only within one record, as for 4 -> 4, which fits
// both ways and comes back unswapped.
TEST_F(FindTransform, FirstFittingTagInDirectoryOrder) {
  const struct {
    const char *name;
    std::vector<fiffCoordTransRec> tags;
    int from, to;
    fiffCoordTransRec expected;
  } cases[] = {
      {"as stored, the first of two", {marked(1, 5, 1), marked(1, 4, 2), marked(1, 4, 3)}, 1, 4,
       marked(1, 4, 2)},
      {"inverted", {marked(5, 1, 1), marked(4, 1, 2)}, 1, 4, swapped(marked(4, 1, 2))},
      {"an inverted one before a direct one", {marked(4, 1, 1), marked(1, 4, 2)}, 1, 4,
       swapped(marked(4, 1, 1))},
      {"direct tried before inverted", {marked(4, 4, 1)}, 4, 4, marked(4, 4, 1)},
  };
  for (const auto &c : cases) {
    Fif f = file_head();
    f.start(FIFFB_MEASUREMENT);
    for (const auto &t : c.tags) trans_tag(f, t);
    f.end(FIFFB_MEASUREMENT);
    Trans t(qav_read_transform(save(f).c_str(), c.from, c.to));
    ASSERT_TRUE(t) << c.name << ": " << stored_error();
    EXPECT_TRUE(same_bytes(*t, c.expected)) << c.name;
  }
}

// The first tag is stored from head to MRI while the wrapper asks for MRI to head, so it must come
// back swapped; the second is stored as asked. Both lie outside any block.
TEST_F(FindTransform, WrappersAskForTheirFrames) {
  Fif f = file_head();
  trans_tag(f, marked(FIFFV_COORD_HEAD, FIFFV_COORD_MRI, 1));
  trans_tag(f, marked(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 2));
  const std::string name = save(f);
  Trans mri(qav_read_mri_transform(name.c_str()));
  ASSERT_TRUE(mri);
  EXPECT_TRUE(same_bytes(*mri, swapped(marked(FIFFV_COORD_HEAD, FIFFV_COORD_MRI, 1))));
  Trans meas(qav_read_meas_transform(name.c_str()));
  ASSERT_TRUE(meas);
  EXPECT_TRUE(same_bytes(*meas, marked(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 2)));
}

// A block's search sees only its own entries, not those of the blocks
// inside it; the file's search sees all.
TEST_F(FindTransform, NodeSearchesItsOwnEntries) {
  Fif f = file_head();
  f.start(FIFFB_MEAS_INFO);
  trans_tag(f, marked(1, 5, 1));
  f.start(FIFFB_HPI_RESULT);
  trans_tag(f, marked(1, 4, 2));
  f.end(FIFFB_HPI_RESULT);
  f.end(FIFFB_MEAS_INFO);
  const std::string name = save(f);
  fiff_test::FiffFile file(fiff_open(name.c_str()));
  ASSERT_TRUE(file) << stored_error();
  // The list is freed here, but the nodes it points to belong to the open file's tree. file is
  // declared first and so outlives both lists.
  base::MallocPtr<fiffDirNode> info(fiff_dir_tree_find(file->dirtree, FIFFB_MEAS_INFO));
  base::MallocPtr<fiffDirNode> hpi(fiff_dir_tree_find(file->dirtree, FIFFB_HPI_RESULT));
  ASSERT_TRUE(info && hpi);

  // The enclosing block holds only 1 -> 5 directly; the fitting record is one level down, so the
  // search must fail here and succeed from the inner block.
  EXPECT_EQ(qav_read_transform_from_node(file.get(), info.get()[0], 1, 4), nullptr);
  EXPECT_EQ(stored_error(), "No suitable coordinate transformation found");
  Trans in_hpi(qav_read_transform_from_node(file.get(), hpi.get()[0], 1, 4));
  ASSERT_TRUE(in_hpi);
  EXPECT_TRUE(same_bytes(*in_hpi, marked(1, 4, 2)));
  Trans in_file(qav_read_transform(name.c_str(), 1, 4));
  ASSERT_TRUE(in_file);
  EXPECT_TRUE(same_bytes(*in_file, marked(1, 4, 2)));
}

TEST_F(FindTransform, Failures) {
  const struct {
    const char *name;
    // Writes the file's tags; returns the message expected, which may name
    // a position or the file.
    std::function<std::string(Fif &, const std::string &)> write;
  } cases[] = {
      {"none fits",
       [](Fif &f, const std::string &name) {
         // 1 -> 5 and 5 -> 4 would combine to 1 -> 4, but the search does not chain records: a
         // single tag must connect the two frames.
         trans_tag(f, marked(1, 5, 1));
         trans_tag(f, marked(5, 4, 2));
         return "No suitable coordinate transformation found in " + name + ".";
       }},
      {"a tag shorter than a record",
       [](Fif &f, const std::string &) {
         Bytes b = record_bytes(marked(1, 4, 1));
         // Four bytes less than the 104 of a record, so just the last float is missing.
         b.resize(100);
         int pos = f.tag(FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, b);
         return "Tag of kind 222 at position " + std::to_string(pos) + " is too short (100 bytes)";
       }},
      {"an empty tag after a record that does not fit",
       [](Fif &f, const std::string &) {
         // The first record is readable but does not fit, so the search goes on to the empty tag
         // and must report it, not skip it.
         trans_tag(f, marked(1, 5, 1));
         int pos = f.tag(FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, {});
         return "Tag of kind 222 at position " + std::to_string(pos) + " is too short (0 bytes)";
       }},
      {"a tag that cannot be read",
       [](Fif &f, const std::string &) {
         int pos = trans_tag(f, marked(1, 4, 1));
         // A tag header is kind, type, size and next, four bytes each, so offset 8 is the size.
         f.set32(pos + 8, 1000);  // more than the file holds
         return "Failed to read tag data (pos = " + std::to_string(pos) +
                " kind = 222 size = 1000)";
       }},
  };
  for (const auto &c : cases) {
    Fif f = file_head();
    // Runs before save, because it is write that adds the tags; the path given must be the one
    // save uses, as the message may contain it.
    const std::string expected = c.write(f, path("t.fif"));
    const std::string name = save(f);
    err_clear_error();
    EXPECT_EQ(qav_read_transform(name.c_str(), 1, 4), nullptr) << c.name;
    EXPECT_EQ(stored_error(), expected) << c.name;
  }
  EXPECT_EQ(qav_read_transform(path("none.fif").c_str(), 1, 4), nullptr);
  EXPECT_EQ(stored_error(), path("none.fif") + " : No such file or directory");
}

}  // namespace
