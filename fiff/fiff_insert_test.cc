// Update mode and insertion into the tag chain. Files are written byte by
// byte; after every failure the file must be byte for byte as before (or,
// where update mode has already removed the stored directory, open by
// scanning with all its tags).
#include "fiff/fiff_insert.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_write_faults.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::Fif;
using fiff_test::FiffFile;
using fiff_test::stored_error;

const fiffIdRec kId = {FIFFC_VERSION, {1, 2}, {3, 4}};

class Insert : public testing::Test {
 protected:
  void TearDown() override { fiff::fail_write_after(0); }

  // FILE_ID, DIR_POINTER (-1, or the directory's position), a block holding
  // two int tags, the end marker, and with stored a directory behind it.
  Fif sample(bool stored) {
    Fif f;
    f.id_tag(FIFF_FILE_ID, kId);
    ptr_pos_ = f.int_tag(FIFF_DIR_POINTER, -1);
    f.int_tag(FIFF_FREE_LIST, -1);
    f.start(FIFFB_MEAS_INFO);
    f.int_tag(FIFF_NCHAN, 7);
    f.int_tag(FIFF_NCHAN, 8);
    f.end(FIFFB_MEAS_INFO);
    f.nop();
    if (stored) {
      std::vector<fiffDirEntryRec> entries;
      // Scanned from the bytes so far: every tag in order, then the end.
      const Bytes &b = f.b;
      for (size_t p = 0; p < b.size();) {
        auto w = [&](size_t at) {
          return (int32_t)((uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 |
                           (uint32_t)b[at + 2] << 8 | b[at + 3]);
        };
        entries.push_back({w(p), w(p + 4), w(p + 8), (int32_t)p});
        p += 16 + (size_t)w(p + 8);
      }
      // The end marker ends the chain; the directory comes behind it.
      const int dir_pos = f.pos();
      entries.push_back({-1, -1, -1, -1});
      f.dir_tag(entries);
      f.set32(ptr_pos_ + 16, dir_pos);
      dir_pos_ = dir_pos;
    }
    return f;
  }
  void write(const Bytes &b) {
    std::ofstream(path_, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
  }
  Bytes bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The kinds of the chain as a scan meets them.
  std::vector<int> chain() const {
    FILE *f = std::fopen(path_.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    fiffDirEntry d = fiff_make_dir(f);
    std::fclose(f);
    std::vector<int> kinds;
    for (int k = 0; d != nullptr && d[k].kind != -1; k++) kinds.push_back(d[k].kind);
    std::free(d);
    return kinds;
  }

  test_support::TempDir dir_;
  std::string path_ = dir_.file("f.fif");
  int ptr_pos_ = 0;
  int dir_pos_ = 0;
};

struct IntTags {
  fiff_int_t values[3];
  fiffTagRec tags[3];
  explicit IntTags(int first) {
    for (int k = 0; k < 3; k++) {
      values[k] = first + k;
      tags[k] = {FIFF_COMMENT + k, FIFFT_INT, 4, 12345, &values[k]};
    }
  }
};

TEST_F(Insert, UpdateModeRemovesAStoredDirectoryAtTheEnd) {
  write(sample(true).b);
  const size_t before = bytes().size();
  {
    FiffFile f(fiff_open_update(path_.c_str()));
    ASSERT_TRUE(f) << stored_error();
    EXPECT_EQ(std::ftell(f->fd), dir_pos_);  // at the new end
  }
  Bytes after = bytes();
  EXPECT_LT(after.size(), before);
  EXPECT_EQ((int)after.size(), dir_pos_);
  Fif expect = sample(false);
  EXPECT_EQ(after, expect.b);  // the pointer reads -1 again, nothing else moved
  FiffFile reopened(fiff_open(path_.c_str()));
  EXPECT_TRUE(reopened);
}

// A stored directory with listed tags behind it is no longer pointed to,
// but it is not cut off: the tags behind it stay.
TEST_F(Insert, UpdateModeKeepsTagsBehindAStoredDirectory) {
  Fif f;
  f.id_tag(FIFF_FILE_ID, kId);
  const int ptr = f.int_tag(FIFF_DIR_POINTER, -1);
  const int start = f.start(FIFFB_MEAS_INFO);
  const int nchan = f.int_tag(FIFF_NCHAN, 7);
  const int dir = f.pos();
  const int behind = dir + 16 + 7 * 16;  // the directory holds seven entries
  f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0},
             {FIFF_DIR_POINTER, FIFFT_INT, 4, ptr},
             {FIFF_BLOCK_START, FIFFT_INT, 4, start},
             {FIFF_NCHAN, FIFFT_INT, 4, nchan},
             {FIFF_BLOCK_END, FIFFT_INT, 4, behind},
             {FIFF_NOP, FIFFT_VOID, 0, behind + 20},
             {-1, -1, -1, -1}});
  ASSERT_EQ(f.end(FIFFB_MEAS_INFO), behind);
  f.nop();
  f.set32(ptr + 16, dir);
  f.set32(nchan + 12, behind);  // the chain jumps over the directory
  write(f.b);
  {
    FiffFile u(fiff_open_update(path_.c_str()));
    ASSERT_TRUE(u) << stored_error();
  }
  EXPECT_EQ(bytes().size(), f.b.size());
  FiffFile reopened(fiff_open(path_.c_str()));
  ASSERT_TRUE(reopened) << stored_error();
  EXPECT_EQ(reopened->nent, 7);
  EXPECT_EQ(reopened->dir[5].kind, FIFF_NOP);
}

TEST_F(Insert, UpdateModeWithoutStoredDirectoryKeepsTheLength) {
  Fif f = sample(false);
  write(f.b);
  FiffFile u(fiff_open_update(path_.c_str()));
  ASSERT_TRUE(u);
  EXPECT_EQ(bytes(), f.b);
}

TEST_F(Insert, UpdateModeRefusesAPointerThatIsNoIntegerAndLeavesTheFile) {
  Fif f;
  f.id_tag(FIFF_FILE_ID, kId);
  Bytes eight(8, 0);
  f.tag(FIFF_DIR_POINTER, FIFFT_INT, eight);
  f.nop();
  write(f.b);
  EXPECT_EQ(fiff_open_update(path_.c_str()), nullptr);
  EXPECT_EQ(stored_error(), "Could not read directory pointer!");
  EXPECT_EQ(bytes(), f.b);
}

// Without its stored directory a file opens by scanning its chain: when the
// chain does not list what the directory lists, the file would change its
// content, and update mode refuses it untouched.
TEST_F(Insert, UpdateModeRefusesAChainThatDiffersFromTheDirectory) {
  struct Case {
    const char *what;
    int at;  // offset of the word changed, from the second NCHAN's start
    int32_t value;
  } cases[] = {
      {"the chain skips a listed tag", -20 + 12, 136},  // the first NCHAN jumps
      {"the chain loops", 12, 76},
      {"a tag is not what is listed", 0, FIFF_TRANSFORM},
      {"the chain runs out of the file", 8, 0x7fff0000},
  };
  for (const Case &c : cases) {
    Fif f = sample(true);
    f.set32(116 + c.at, c.value);
    write(f.b);
    FiffFile listed(fiff_open(path_.c_str()));
    ASSERT_TRUE(listed) << c.what << ": " << stored_error();  // it opens by its directory
    listed.reset();
    EXPECT_EQ(fiff_open_update(path_.c_str()), nullptr) << c.what;
    EXPECT_EQ(stored_error(), "The tag chain of " + path_ + " does not match its directory!")
        << c.what;
    EXPECT_EQ(bytes(), f.b) << c.what;
  }
}

// A chain may lead into the data of a tag it listed before. Headers written
// in place there would land in that tag's data: update mode refuses such a
// file and leaves it as it was.
TEST_F(Insert, UpdateModeRefusesTagsThatOverlap) {
  Fif f;
  f.id_tag(FIFF_FILE_ID, kId);
  f.int_tag(FIFF_DIR_POINTER, -1);
  f.start(FIFFB_MEAS_INFO);
  f.end(FIFFB_MEAS_INFO);
  // A text whose data hold a whole header, and whose link leads into them:
  // the chain ends with that header, its data the text's last four bytes.
  const int text = f.pos();
  Bytes header;
  for (int32_t w : {FIFF_NOP, FIFFT_VOID, 0, 0}) fiff_test::put32(header, w);
  f.tag(FIFF_COMMENT, FIFFT_STRING, header, text + 16);
  write(f.b);
  FiffFile listed(fiff_open(path_.c_str()));
  ASSERT_TRUE(listed) << stored_error();
  ASSERT_EQ(listed->dir[listed->nent - 2].pos, text + 16);
  listed.reset();
  EXPECT_EQ(fiff_open_update(path_.c_str()), nullptr);
  EXPECT_EQ(stored_error(), "The tags at positions " + std::to_string(text) + " and " +
                                std::to_string(text + 16) + " of " + path_ +
                                " overlap: the file cannot be changed in place!");
  EXPECT_EQ(bytes(), f.b);
}

TEST_F(Insert, TwoTagsAfterEntryThree) {
  write(sample(false).b);
  FiffFile f(fiff_open_update(path_.c_str()));
  ASSERT_TRUE(f);
  const int nent = f->nent;
  std::vector<fiffDirEntryRec> old(f->dir, f->dir + nent);
  IntTags t(100);
  ASSERT_EQ(fiff_insert_after(f.get(), 3, t.tags, 2), 0) << stored_error();
  ASSERT_EQ(f->nent, nent + 2);
  EXPECT_EQ(f->dir[4].kind, FIFF_COMMENT);
  EXPECT_EQ(f->dir[5].kind, FIFF_COMMENT + 1);
  for (int k = 4; k < nent; k++) EXPECT_EQ(f->dir[k + 2].pos, old[(size_t)k].pos) << k;
  EXPECT_EQ(t.tags[0].next, 0);
  EXPECT_EQ(t.tags[1].next, old[4].pos);  // the anchor's following tag
  fiff_int_t v;
  fiffTagRec tag = {0, 0, 0, 0, nullptr};
  ASSERT_GE(fiff_read_this_tag(f->fd, f->dir[5].pos, &tag), 0);
  std::memcpy(&v, tag.data, 4);
  EXPECT_EQ(v, 101);
  std::free(tag.data);
  f.reset();
  // A scan meets the new tags right behind the anchor (the block start).
  EXPECT_EQ(chain(), (std::vector<int>{FIFF_FILE_ID, FIFF_DIR_POINTER, FIFF_FREE_LIST,
                                       FIFF_BLOCK_START, FIFF_COMMENT, FIFF_COMMENT + 1,
                                       FIFF_NCHAN, FIFF_NCHAN, FIFF_BLOCK_END, FIFF_NOP}));
}

TEST_F(Insert, AfterAJumpAndAtTheChainsEnd) {
  // The block start jumps over a stray tag straight to the first NCHAN.
  Fif f;
  f.id_tag(FIFF_FILE_ID, kId);
  f.int_tag(FIFF_DIR_POINTER, -1);
  const int start = f.start(FIFFB_MEAS_INFO);
  f.int_tag(FIFF_NOP, 0);  // not in the chain
  const int nchan = f.int_tag(FIFF_NCHAN, 7);
  f.end(FIFFB_MEAS_INFO);
  f.nop();
  f.set32(start + 12, nchan);
  write(f.b);
  FiffFile u(fiff_open_update(path_.c_str()));
  ASSERT_TRUE(u);
  ASSERT_EQ(u->dir[2].kind, FIFF_BLOCK_START);
  IntTags t(1);
  ASSERT_EQ(fiff_insert_after(u.get(), 2, t.tags, 1), 0);
  EXPECT_EQ(t.tags[0].next, nchan);
  IntTags last(5);
  ASSERT_EQ(fiff_insert_after(u.get(), u->nent - 2, last.tags, 2), 0);
  EXPECT_EQ(last.tags[1].next, -1);
  u.reset();
  EXPECT_EQ(chain(), (std::vector<int>{FIFF_FILE_ID, FIFF_DIR_POINTER, FIFF_BLOCK_START,
                                       FIFF_COMMENT, FIFF_NCHAN, FIFF_BLOCK_END, FIFF_NOP,
                                       FIFF_COMMENT, FIFF_COMMENT + 1}));
  FiffFile reopened(fiff_open(path_.c_str()));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->nent, 10);
}

TEST_F(Insert, IllegalInsertionPoints) {
  Fif f = sample(false);
  write(f.b);
  FiffFile u(fiff_open_update(path_.c_str()));
  ASSERT_TRUE(u);
  IntTags t(1);
  // After the file identifier the new tags would stand before the pointer.
  for (int where : {0, -1, u->nent - 1, u->nent}) {
    err_clear_error();
    EXPECT_EQ(fiff_insert_after(u.get(), where, t.tags, 1), -1) << where;
    EXPECT_EQ(stored_error(), "illegal insertion point in fiff_insert_after!");
  }
  EXPECT_EQ(fiff_insert_after(u.get(), 0, t.tags, 0), 0);  // nothing to insert
  // A negative count is no insertion and no success either; the tags stay
  // as they were given.
  const std::vector<fiffDirEntryRec> old(u->dir, u->dir + u->nent);
  t.tags[0].next = 12345;
  for (int ntag : {-1, INT_MIN}) {
    EXPECT_EQ(fiff_insert_after(u.get(), 2, t.tags, ntag), -1) << ntag;
    EXPECT_EQ(stored_error(),
              "illegal number of tags (" + std::to_string(ntag) + ") in fiff_insert_after!");
  }
  EXPECT_EQ(t.tags[0].next, 12345);
  ASSERT_EQ((size_t)u->nent, old.size());
  EXPECT_EQ(std::memcmp(u->dir, old.data(), old.size() * sizeof(fiffDirEntryRec)), 0);
  u.reset();
  EXPECT_EQ(bytes(), f.b);
}

// Of the anchor and of the last listed tag only the header is read, but what
// a read of their data would refuse is refused still, before anything is
// written.
struct UnreadableTag {
  const char *what;
  int at;  // offset of the header word changed: 4 the type, 8 the size
  int32_t value;
  const char *message;  // %d: the tag's position
};

const UnreadableTag kUnreadableTags[] = {
    {"negative size", 8, -4, "Failed to read tag data (pos = %d kind = 200 size = -4)"},
    {"data past the end of the file", 8, 1000000,
     "Failed to read tag data (pos = %d kind = 200 size = 1000000)"},
    {"channel record too short for either layout", 4, FIFFT_CH_INFO_STRUCT,
     "Tag of kind 200 at position %d is too short (4 bytes)"},
};

TEST_F(Insert, RefusesAnAnchorWhoseDataCannotBeRead) {
  for (const UnreadableTag &c : kUnreadableTags) {
    SCOPED_TRACE(c.what);
    Fif f = sample(false);
    write(f.b);
    FiffFile plain(fiff_open(path_.c_str()));
    ASSERT_TRUE(plain) << stored_error();
    ASSERT_EQ(plain->dir[4].kind, FIFF_NCHAN);
    const int anchor = plain->dir[4].pos;
    plain.reset();
    f.set32(anchor + c.at, c.value);
    f.set32(anchor + 12, anchor + 20);  // the chain jumps to the second NCHAN all the same
    write(f.b);
    FiffFile u(fiff_open_update(path_.c_str()));
    ASSERT_TRUE(u) << stored_error();
    std::vector<fiffDirEntryRec> old(u->dir, u->dir + u->nent);
    IntTags t(1);
    EXPECT_EQ(fiff_insert_after(u.get(), 4, t.tags, 2), -1);
    char message[128];
    std::snprintf(message, sizeof(message), c.message, anchor);
    EXPECT_EQ(stored_error(), message);
    EXPECT_EQ((size_t)u->nent, old.size());  // an insertion only adds entries
    EXPECT_EQ(std::memcmp(u->dir, old.data(), old.size() * sizeof(fiffDirEntryRec)), 0);
    u.reset();
    EXPECT_EQ(bytes(), f.b);
  }
}

TEST_F(Insert, UpdateModeRefusesALastTagWhoseDataCannotBeRead) {
  for (const UnreadableTag &c : kUnreadableTags) {
    if (c.at != 8) continue;  // the last listed tag, a NOP, has no data to be a record
    SCOPED_TRACE(c.what);
    Fif f = sample(true);
    const int nop = dir_pos_ - 16;  // right in front of the directory
    f.set32(nop + c.at, c.value);
    write(f.b);
    EXPECT_EQ(fiff_open_update(path_.c_str()), nullptr);
    EXPECT_EQ(stored_error(), "Could not read last tag in the directory list!");
    EXPECT_EQ(bytes(), f.b);
  }
}

// Each write of an insertion fails in turn (the n-th tag write), and a
// file-size limit cuts an append short: the file stays as it was, byte for
// byte, and the directory in memory too.
TEST_F(Insert, FailedWritesLeaveTheFileAsItWas) {
  Fif f = sample(false);
  for (int n = 1; n <= 5; n++) {
    write(f.b);
    FiffFile u(fiff_open_update(path_.c_str()));
    ASSERT_TRUE(u);
    std::vector<fiffDirEntryRec> old(u->dir, u->dir + u->nent);
    IntTags t(1);
    fiff::fail_write_after(n);  // headers and data of two tags, then the relink
    const int res = fiff_insert_after(u.get(), 4, t.tags, 2);
    fiff::fail_write_after(0);
    ASSERT_EQ(res, -1) << n;
    EXPECT_EQ(std::vector<fiffDirEntryRec>(u->dir, u->dir + u->nent).size(), old.size());
    EXPECT_EQ(std::memcmp(u->dir, old.data(), old.size() * sizeof(fiffDirEntryRec)), 0);
    u.reset();
    EXPECT_EQ(bytes(), f.b) << n;
  }

  write(f.b);
  FiffFile u(fiff_open_update(path_.c_str()));
  ASSERT_TRUE(u);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = f.b.size() + 30;  // the first new tag fits, the second does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  IntTags t(1);
  const int res = fiff_insert_after(u.get(), 4, t.tags, 2);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(res, -1);
  EXPECT_EQ(stored_error(), "fiff_write_tag : File too large");
  u.reset();
  EXPECT_EQ(bytes(), f.b);
}

// Update mode's own writes fail in turn: the file still opens with all its
// tags (the stored directory may be gone: it then opens by scanning).
TEST_F(Insert, FailedUpdateModeWritesKeepTheFileReadable) {
  Fif f = sample(true);
  // The last listed tag chains on to the directory: update mode relinks it.
  f.set32(dir_pos_ - 4, 0);
  for (int n = 1; n <= 3; n++) {
    write(f.b);
    fiff::fail_write_after(n);
    fiffFile u = fiff_open_update(path_.c_str());
    fiff::fail_write_after(0);
    EXPECT_EQ(u, nullptr) << n;
    fiff_close(u);
    FiffFile reopened(fiff_open(path_.c_str()));
    ASSERT_TRUE(reopened) << n << ": " << stored_error();
    EXPECT_EQ(reopened->nent, 9) << n;
  }
}

}  // namespace
