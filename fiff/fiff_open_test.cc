/*
 * Exercises opening, scanning and storing the directory of FIFF files that the tests build byte by
 * byte or with the library's writers. FiffOpen supplies a temporary folder and the helpers that
 * write a file and open it; FarFile adds sparse files larger than 2 GiB, and PutDir adds a sample
 * file with its scanned entries. Many expected values are byte positions that follow from the
 * layout: a tag is a 16-byte header, holding kind, type, size and next, followed by its data.
 * Failure tests compare the whole recorded message, so a change of wording in the library shows up
 * here.
 */
#include "fiff/fiff_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_writes.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

// Global, so that comparisons of vectors of entries find it.
static bool operator==(const fiffDirEntryRec &a, const fiffDirEntryRec &b) {
  return a.kind == b.kind && a.type == b.type && a.size == b.size && a.pos == b.pos;
}

namespace {

using namespace fiff_test;

constexpr fiffDirEntryRec kEnd = {-1, -1, -1, -1};

// File identifier (pos 0) and directory pointer (pos 36, value at 52).
Fif file_head(int32_t dir_pos = -1) {
  // The identifier takes 16 + 20 = 36 bytes and the pointer 16 + 4 = 20, so the first tag a test
  // adds lands at 56. A test that wants a stored directory right behind the head passes 56 as
  // dir_pos.
  Fif f;
  Bytes id;
  for (int32_t v : {0x00010003, 1, 2, 3, 4}) put32(id, v);
  f.tag(FIFF_FILE_ID, FIFFT_ID_STRUCT, id);
  f.int_tag(FIFF_DIR_POINTER, dir_pos);
  return f;
}
constexpr int kDirPointerPos = 36;
constexpr int kDirPointerValue = 52;

// nent counts the terminating entry, so the copy ends with it and comparisons cover it too.
std::vector<fiffDirEntryRec> entries_of(const fiffFileRec &file) {
  return std::vector<fiffDirEntryRec>(file.dir, file.dir + file.nent);
}

std::vector<int> kinds_of(const fiffFileRec &file) {
  std::vector<int> kinds;
  for (int k = 0; k < file.nent; k++) kinds.push_back(file.dir[k].kind);
  return kinds;
}

class FiffOpen : public testing::Test {
 protected:
  std::string path(const std::string &name = "in.fif") const { return dir_ + "/" + name; }

  std::string write(const Bytes &b, const std::string &name = "in.fif") const {
    std::string p = path(name);
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the path is handed out. An existing file of that name is replaced.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                             (std::streamsize)b.size());
    return p;
  }
  Bytes read(const std::string &p) const {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Each call writes to the same in.fif, so a test that opens several files this way replaces the
  // previous one.
  FiffFile open(const Fif &f) { return FiffFile(fiff_open(write(f.b).c_str())); }

  // A file made with the library's writers: a block of two tags, no directory.
  std::string write_sample(bool end_file = true) {
    const std::string p = path("sample.fif");
    FILE *out = std::fopen(p.c_str(), "w+b");
    EXPECT_NE(out, nullptr);
    EXPECT_GE(fiff_start_file(out), 0);
    EXPECT_GE(fiff_start_block(out, 100), 0);
    EXPECT_GE(fiff_write_int_tag(out, FIFF_NCHAN, 2), 0);
    EXPECT_GE(fiff_write_float_tag(out, FIFF_SFREQ, 1000.0f), 0);
    EXPECT_GE(fiff_end_block(out, 100), 0);
    // Without the closing tag the chain has no explicit end, and a scan has to stop at the end of
    // the file.
    if (end_file) {
      EXPECT_GE(fiff_end_file(out), 0);
    }
    std::fclose(out);
    return p;
  }

  // Scans the file and stores the directory in it; the extra entries are
  // appended to the scanned ones first.
  void put_scanned_dir(const std::string &p, std::vector<fiffDirEntryRec> extra = {}) {
    FILE *fd = std::fopen(p.c_str(), "r+b");
    ASSERT_NE(fd, nullptr);
    fiffDirEntry scanned = fiff_make_dir(fd);
    ASSERT_NE(scanned, nullptr);
    // The scanned terminator is left out so that the extra entries come before the end; a single
    // new one is appended after them.
    std::vector<fiffDirEntryRec> dir(scanned, scanned + fiff_how_many_entries(scanned) - 1);
    std::free(scanned);
    dir.insert(dir.end(), extra.begin(), extra.end());
    dir.push_back(kEnd);
    EXPECT_EQ(fiff_put_dir(fd, dir.data()), 0);
    std::fclose(fd);
  }

  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(FiffOpen, ScannedFileOpensWithIdentifierDirectoryAndTree) {
  FiffFile file(fiff_open(write_sample().c_str()));
  ASSERT_TRUE(file) << stored_error();
  EXPECT_EQ(kinds_of(*file), (std::vector<int>{FIFF_FILE_ID, FIFF_DIR_POINTER, FIFF_FREE_LIST,
                                               FIFF_BLOCK_START, FIFF_NCHAN, FIFF_SFREQ,
                                               FIFF_BLOCK_END, FIFF_NOP, -1}));
  // The identifier takes 36 bytes; the six tags after it hold 4 bytes of data each and so advance
  // by 20, which puts the closing tag at 156.
  const std::vector<int> positions = {0, 36, 56, 76, 96, 116, 136, 156};
  for (size_t k = 0; k < positions.size(); k++) EXPECT_EQ(file->dir[k].pos, positions[k]);
  EXPECT_EQ(file->dir[8], kEnd);
  EXPECT_EQ(file->id->version, 0x00010003);
  EXPECT_STREQ(file->file_name, path("sample.fif").c_str());
  // Opening reads all over the file, but must hand the stream back at the start.
  EXPECT_EQ(std::ftell(file->fd), 0);
  ASSERT_EQ(file->dirtree->nchild, 1);
  // The block's start and end tags are not counted among its entries, which leaves the two tags
  // written between them.
  EXPECT_EQ(file->dirtree->children[0]->nent, 2);
}

TEST_F(FiffOpen, StoredDirectoryGivesTheSameEntriesAsTheScan) {
  const std::string p = write_sample();
  // Taken before the directory is appended, since this old end is where the new tag will start. It
  // must stay below 256 for the one-byte comparison further down to hold.
  const long size_before = (long)std::filesystem::file_size(p);
  FiffFile scanned(fiff_open(p.c_str()));
  ASSERT_TRUE(scanned) << stored_error();
  put_scanned_dir(p);

  Bytes bytes = read(p);
  // The pointer names the directory appended at the old end of the file.
  EXPECT_EQ((Bytes{bytes.begin() + kDirPointerValue, bytes.begin() + kDirPointerValue + 4}),
            (Bytes{0, 0, 0, (uint8_t)size_before}));
  // The appended tag is a 16-byte header plus 16 bytes for each entry; nent includes the
  // terminator, which is stored as well.
  EXPECT_EQ((long)bytes.size(), size_before + 16 + 16 * scanned->nent);
  // Ending the chain early shows that the stored directory is what is read.
  Fif broken{bytes};
  // Offset 12 of a header is its next field, so this ends the chain at the third tag, at 56. A
  // scan would then list three tags, where the stored directory still gives them all.
  broken.set32(56 + 12, -1);
  write(broken.b, "broken.fif");

  for (const char *name : {"sample.fif", "broken.fif"}) {
    SCOPED_TRACE(name);
    FiffFile stored(fiff_open(path(name).c_str()));
    ASSERT_TRUE(stored) << stored_error();
    EXPECT_EQ(entries_of(*stored), entries_of(*scanned));
    // The root and the one block inside it.
    EXPECT_EQ(fiff_dir_tree_count(stored->dirtree), 2);
  }
}

TEST_F(FiffOpen, StoredDirectoryListingItselfDropsThatEntry) {
  const std::string p = write_sample();
  FiffFile scanned(fiff_open(p.c_str()));
  ASSERT_TRUE(scanned) << stored_error();
  // The directory tag will be appended at the present end of the file, so its own position is
  // known before it is written.
  const int end = (int)std::filesystem::file_size(p);
  // The size counts nent - 1 listed tags, this entry itself and the terminator: nent + 1 entries
  // of 16 bytes.
  put_scanned_dir(p, {{FIFF_DIRECTORY, FIFFT_DIR_ENTRY_STRUCT, 16 * (scanned->nent + 1), end}});
  FiffFile stored(fiff_open(p.c_str()));
  ASSERT_TRUE(stored) << stored_error();
  // read_dir turns the last entry before the terminator into the new terminator when its kind is
  // FIFF_DIRECTORY, and lowers nent by one.
  EXPECT_EQ(stored->nent, scanned->nent);
  EXPECT_EQ(entries_of(*stored), entries_of(*scanned));
}

TEST_F(FiffOpen, ChainWithoutFinalTagIsScannedToTheEnd) {
  FiffFile file(fiff_open(write_sample(false).c_str()));
  ASSERT_TRUE(file) << stored_error();
  // Seven tags and the terminator: one entry less than the sample that has its closing tag.
  ASSERT_EQ(file->nent, 8);
  EXPECT_EQ(file->dir[6].kind, FIFF_BLOCK_END);
}

TEST_F(FiffOpen, ScannedDirectoryGrowsPastItsFirstStep) {
  Fif f = file_head();
  for (int k = 0; k < 250; k++) f.int_tag(FIFF_NCHAN, k);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  // Two tags of the head, 250 integers, the closing tag and the terminator make 254.
  EXPECT_EQ(file->nent, 254);
  EXPECT_EQ(fiff_how_many_entries(file->dir), 254);
  // Entry 251 is the 250th integer tag, 249 steps of 20 bytes after position 56: 56 + 4980 = 5036.
  EXPECT_EQ(file->dir[251].pos, 56 + 250 * 20 - 20);
  EXPECT_EQ(file->dirtree->nent, 252);
  EXPECT_EQ(fiff_how_many_entries(nullptr), 0);
}

TEST_F(FiffOpen, BackwardLinksAreFollowed) {
  // Physical order: head, C (last, ends the chain), B; the chain is head, B, C.
  Fif f = file_head();
  // C lands at 56 and ends the chain. The pointer's next field is then aimed at 76, where B goes,
  // and B links back to 56.
  const int c = f.int_tag(FIFF_SFREQ, 3, -1);
  f.set32(kDirPointerPos + 12, f.pos());
  f.int_tag(FIFF_NCHAN, 2, c);
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  EXPECT_EQ(kinds_of(*file),
            (std::vector<int>{FIFF_FILE_ID, FIFF_DIR_POINTER, FIFF_NCHAN, FIFF_SFREQ, -1}));
}

TEST_F(FiffOpen, KindMinusOneInTheChainEndsTheDirectory) {
  Fif f = file_head();
  f.int_tag(FIFF_NCHAN, 2);
  // The scan's array may go on past this tag, but fiff_how_many_entries stops at the first kind of
  // -1, so nent is 4.
  f.int_tag(-1, 5);
  f.int_tag(FIFF_SFREQ, 3);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  EXPECT_EQ(kinds_of(*file), (std::vector<int>{FIFF_FILE_ID, FIFF_DIR_POINTER, FIFF_NCHAN, -1}));
  // The fourth entry came from a real tag with a type, size and position; read_dir overwrites it,
  // so all four fields must be -1.
  EXPECT_EQ(file->dir[3], kEnd);
}

// A chain cut short: the file ends inside a header, or a next pointer
// leads past the end.
Fif header_cut_short() {
  // The head and one integer tag end at 76, so the file is 86 bytes long and the header starting
  // at 76 lacks 6 of its 16 bytes.
  Fif f = file_head();
  f.int_tag(FIFF_NCHAN, 2);
  f.b.resize(f.b.size() + 10);  // 10 bytes of a header
  return f;
}

Fif pointer_past_the_end() {
  Fif f = file_head();
  // This tag is at 56 and the closing tag runs from 76 to 92, so position 500 lies well outside
  // the file.
  f.int_tag(FIFF_NCHAN, 2, 500);
  f.nop();
  return f;
}

// Every way opening fails, each with its message.
TEST_F(FiffOpen, FailuresRecordTheirMessage) {
  // All cases are written to this one path, which is why the messages can be put together before
  // any file exists.
  const std::string name = path();
  struct Case {
    const char *what;
    Fif file;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", Fif{}, "File " + name + " is too short to be a FIFF file"});
  // One byte less than a header.
  cases.push_back(
      {"short header", Fif{Bytes(15, 0)}, "File " + name + " is too short to be a FIFF file"});
  {
    Fif f;
    f.int_tag(FIFF_DIR_POINTER, -1);
    cases.push_back({"other first tag", f, "File " + name + " does not start properly!"});
  }
  {
    Fif f;
    // Kind and type are right, but check_start also wants the size of a fiffIdRec, which is 20.
    f.tag(FIFF_FILE_ID, FIFFT_ID_STRUCT, Bytes(24, 0));
    cases.push_back({"identifier of 24 bytes", f, "File " + name + " does not start properly!"});
  }
  {
    Fif f = file_head();
    // The header is whole and 14 of the 20 data bytes remain. check_start reads just the header
    // and lets it pass, so the message comes from the tag reader.
    f.b.resize(30);
    cases.push_back({"identifier cut short", f,
                     "Failed to read tag data (pos = 0 kind = 100 size = 20)"});
  }
  {
    Fif f = file_head();
    // Cutting at 36 keeps the identifier and drops the pointer, so that another second tag can
    // take its place.
    f.b.resize(36);
    f.int_tag(FIFF_FREE_LIST, -1);
    cases.push_back({"no directory pointer", f, "FIFF_DIR_POINTER should follow FIFF_FILE_ID!"});
  }
  {
    Fif f = file_head();
    f.b.resize(36);
    // The kind is right, so the failure comes one step later, when the position is read from data
    // that are not there.
    f.tag(FIFF_DIR_POINTER, FIFFT_INT, {});
    cases.push_back({"empty directory pointer", f,
                     "Tag of kind 101 at position 36 is too short (0 bytes)"});
  }
  {
    Fif f = file_head();
    const int a = f.int_tag(FIFF_NCHAN, 1);
    f.int_tag(FIFF_SFREQ, 2, a);  // back to a: a loop
    cases.push_back({"looping chain", f, "Could not create tag directory!"});
  }
  {
    Fif f = file_head();
    f.int_tag(FIFF_NCHAN, 1, kDirPointerPos);  // back to the directory pointer
    cases.push_back({"chain looping to its start", f, "Could not create tag directory!"});
  }
  {
    // Headers every 4 bytes, each linking to the next: a chain of 100 tags in
    // 470 bytes, possible only when tags overlap.
    Fif f = file_head();
    // A header at p has its next field at p + 12. These three words start the header at 56; the
    // loop then writes x - 8 at x, so the word at 68 is 60 and the word at 72 is 64. Each of them
    // is the next field of one header and also part of the headers that follow it.
    for (int32_t v : {FIFF_NCHAN, FIFFT_INT, 4}) put32(f.b, v);
    // Headers at 56, 60 and so on up to 452 make 100; the final -1 lands at 464, the next field of
    // the last one.
    const int last = 56 + 4 * 99;
    for (int x = 68; x < last + 12; x += 4) put32(f.b, x - 8);
    put32(f.b, -1);
    cases.push_back({"overlapping headers", f, "Could not create tag directory!"});
  }
  cases.push_back({"a header cut short", header_cut_short(),
                   "File " + name + " is cut short: it ends inside the tag header at position "
                   "76 (86 bytes)"});
  cases.push_back({"a next pointer past the end", pointer_past_the_end(),
                   "File " + name + " is cut short: the tag at position 56 points to position "
                   "500, past its end (92 bytes)"});
  {
    // The pointer is positive, so read_dir goes for the stored directory and does not fall back on
    // scanning the chain, which is intact here.
    Fif f = file_head(10000);
    f.nop();
    cases.push_back({"directory past the end", f, "Could not read tag directory!"});
  }
  {
    Fif f = file_head(56);
    // A directory must begin with the identifier and the pointer; this one ends after the first.
    f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0}, kEnd});
    cases.push_back({"directory of one entry", f, "Could not read tag directory!"});
  }
  {
    Fif f = file_head(56);
    // Both required entries are present, but the order is checked as well.
    f.dir_tag({{FIFF_DIR_POINTER, FIFFT_INT, 4, 36}, {FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0}, kEnd});
    cases.push_back({"directory in the wrong order", f, "Could not read tag directory!"});
  }
  {
    Fif f = file_head(56);
    // The entries themselves are right; the tag's type alone makes read_stored_dir refuse it.
    f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0}, {FIFF_DIR_POINTER, FIFFT_INT, 4, 36}, kEnd},
              FIFFT_INT);
    cases.push_back({"directory of another type", f, "Could not read tag directory!"});
  }
  {
    Fif f = file_head(56);
    f.tag(FIFF_DIRECTORY, FIFFT_DIR_ENTRY_STRUCT, {}, -1);
    cases.push_back({"empty directory", f, "Could not read tag directory!"});
  }
  {
    Fif f = file_head(56);
    f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0}, {FIFF_DIR_POINTER, FIFFT_INT, 4, 36}, kEnd});
    // Offset 8 of a header is its size field. The tag can then no longer be read whole, and the
    // entries that are present are not used.
    f.set32(56 + 8, 1 << 20);  // claims more than the file holds
    cases.push_back({"directory larger than the file", f, "Could not read tag directory!"});
  }
  {
    Fif f = file_head(56);
    // The first two entries are in order, so the directory is not refused as unreadable; the
    // message names position 5000, where the block start should be.
    f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0},
               {FIFF_DIR_POINTER, FIFFT_INT, 4, 36},
               {FIFF_BLOCK_START, FIFFT_INT, 4, 5000},
               kEnd});
    cases.push_back({"block start listed past the end", f,
                     "Failed to read tag info (pos = 5000)"});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing first keeps the message of one case from passing for that of the next.
    err_clear_error();
    EXPECT_FALSE(open(c.file));
    EXPECT_EQ(stored_error(), c.message);
  }
}

// The scan alone gives no directory for them, and records no message.
TEST_F(FiffOpen, ScanOfAChainCutShortGivesNone) {
  for (const Fif &f : {header_cut_short(), pointer_past_the_end()}) {
    FILE *fd = std::fopen(write(f.b).c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    err_clear_error();
    EXPECT_EQ(fiff_make_dir(fd), nullptr);
    // stored_error gives this text when no message has been recorded since the clearing above.
    EXPECT_EQ(stored_error(), "<none>");
    std::fclose(fd);
  }
}

// A file that ends inside the data of its last tag ends the chain there:
// the tag is listed, and the tag reader refuses it.
TEST_F(FiffOpen, FileEndingInsideTheLastTagsDataListsIt) {
  // The file ends inside the tag either way, whether its next field asks to go on in sequence or
  // ends the chain.
  for (int32_t next : {0, -1}) {
    SCOPED_TRACE(next);
    Fif f = file_head();
    const int last = f.int_tag(FIFF_NCHAN, 2, next);
    // Two of the four data bytes are cut off; the header at 56 stays whole, which is enough for
    // the tag to be listed.
    f.b.resize(f.b.size() - 2);
    FiffFile file = open(f);
    ASSERT_TRUE(file) << stored_error();
    ASSERT_EQ(file->nent, 4);
    fiff::OwnedTag tag;
    EXPECT_EQ(fiff_read_this_tag(file->fd, last, &tag), -1);
    EXPECT_EQ(stored_error(), "Failed to read tag data (pos = 56 kind = 200 size = 4)");
  }
}

// Files past 2 GiB, their far parts written at their offsets into a sparse
// file: no tag can start past byte 2^31 - 1, so what lies there is refused
// where the file is opened, whether the chain or a stored directory is read.
class FarFile : public FiffOpen {
 protected:
  // 64 bytes below 2^31, that is 2147483584. kFar lies 164 bytes further on, so data of a tag at
  // kNear can run across the limit while its position still fits the 32-bit field.
  static constexpr int32_t kNear = INT32_MAX - 63;           // a tag within reach
  static constexpr int64_t kFar = (int64_t{1} << 31) + 100;  // past the last position

  void SetUp() override {
    FiffOpen::SetUp();
    // A file system that keeps no holes would have to fill gigabytes.
    const std::string probe = path("probe");
    // Extends an empty file to 64 MiB without writing to it. st_blocks counts units of 512 bytes,
    // so less than 1 MiB allocated shows that holes take no space; a failed call counts as no
    // holes, and the test is skipped.
    const int fd = ::open(probe.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    struct stat st;
    const bool holes = ftruncate(fd, 64 << 20) == 0 && fstat(fd, &st) == 0 &&
                       (int64_t)st.st_blocks * 512 < (1 << 20);
    ::close(fd);
    std::remove(probe.c_str());
    if (!holes) GTEST_SKIP() << "the file system keeps no holes";
  }

  // The head, then each piece at its offset; the file name.
  std::string write_far(const Fif &head, const std::vector<std::pair<int64_t, Bytes>> &pieces) {
    const std::string p = write(head.b);
    // Opened without truncation, so the head just written stays. Writing beyond the end leaves a
    // hole in between.
    const int fd = ::open(p.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    for (const auto &[at, bytes] : pieces)
      EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), (ssize_t)bytes.size());
    ::close(fd);
    return p;
  }

  // The head of a file whose chain goes on from 56 to kNear.
  static Fif head_to_near() {
    Fif f = file_head();
    f.int_tag(FIFF_NCHAN, 2, kNear);
    return f;
  }

  // The header of a tag at kNear whose data (not written) run up to end.
  static Bytes near_header(int64_t end, int32_t next) {
    Bytes b;
    // The size field leaves out the 16 header bytes: up to kFar it is 164 - 16 = 148, up to kFar +
    // 16 it is 164.
    for (int32_t v : {FIFF_SFREQ, FIFFT_FLOAT, (int32_t)(end - kNear - 16), next}) put32(b, v);
    return b;
  }

  static Bytes nop_bytes() {
    Fif f;
    f.nop();
    return f.b;
  }

  std::string past_2gib(const std::string &p) const {
    // The file length when a bare 16-byte header at kFar is the last thing in it.
    return "File " + p + " goes on past 2 GiB, which a FIFF file cannot address (" +
           std::to_string(kFar + 16) + " bytes)";
  }
};

TEST_F(FarFile, ChainGoingOnPastTheLastPositionIsRefused) {
  // next is 0, so the chain goes on in sequence from the end of the data, which is kFar, a
  // position no tag can have.
  const std::string p =
      write_far(head_to_near(), {{kNear, near_header(kFar, 0)}, {kFar, nop_bytes()}});
  ASSERT_EQ((int64_t)std::filesystem::file_size(p), kFar + 16);
  err_clear_error();
  EXPECT_EQ(fiff_open(p.c_str()), nullptr);
  EXPECT_EQ(stored_error(), past_2gib(p));
  FILE *fd = std::fopen(p.c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  // The bare scan refuses the chain too, not just the opening built on it.
  EXPECT_EQ(fiff_make_dir(fd), nullptr);
  std::fclose(fd);
}

TEST_F(FarFile, ChainEndedBeforeWhatLiesPastTheLastPositionIsRefused) {
  // next is -1 here, so the scan ends properly at kNear. What refuses the file is the check that
  // nothing lies beyond the listed tags.
  const std::string p =
      write_far(head_to_near(), {{kNear, near_header(kFar, -1)}, {kFar, nop_bytes()}});
  EXPECT_EQ(fiff_open(p.c_str()), nullptr);
  EXPECT_EQ(stored_error(), past_2gib(p));
}

TEST_F(FarFile, LastTagMayEndPastTheLastPosition) {
  // It starts within reach, and the file ends with it.
  const std::string p =
      write_far(head_to_near(), {{kNear, near_header(kFar + 16, 0)}, {kFar, Bytes(16, 0)}});
  // The data of 164 bytes end at kFar + 16, exactly where the file ends, so nothing is left
  // unlisted.
  FiffFile file(fiff_open(p.c_str()));
  ASSERT_TRUE(file) << stored_error();
  EXPECT_EQ(kinds_of(*file),
            (std::vector<int>{FIFF_FILE_ID, FIFF_DIR_POINTER, FIFF_NCHAN, FIFF_SFREQ, -1}));
  EXPECT_EQ(file->dir[3].pos, kNear);
}

TEST_F(FarFile, StoredDirectoryMustReachTheEnd) {
  const std::vector<fiffDirEntryRec> listed = {{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0},
                                               {FIFF_DIR_POINTER, FIFFT_INT, 4, 36}};
  // The directory lists just the two head tags and lies right behind them, which leaves the piece
  // at kFar covered by neither.
  Fif f = file_head(56);
  f.dir_tag({listed[0], listed[1], kEnd});
  const std::string p = write_far(f, {{kFar, nop_bytes()}});
  EXPECT_EQ(fiff_open(p.c_str()), nullptr);
  EXPECT_EQ(stored_error(), past_2gib(p));

  // A listed tag that ends with the file accounts for every byte.
  Fif g = file_head(56);
  // kFar - kNear = 164 is the data size near_header computes for the same tag, so this entry
  // reaches the last byte of the file.
  g.dir_tag({listed[0], listed[1], {FIFF_SFREQ, FIFFT_FLOAT, (int32_t)(kFar - kNear), kNear},
             kEnd});
  FiffFile file(fiff_open(
      write_far(g, {{kNear, near_header(kFar + 16, -1)}, {kFar, Bytes(16, 0)}}).c_str()));
  ASSERT_TRUE(file) << stored_error();
  EXPECT_EQ(file->nent, 4);
}

TEST_F(FiffOpen, UnopenableFileGivesSystemError) {
  const std::string missing = path("missing.fif");
  EXPECT_EQ(fiff_open(missing.c_str()), nullptr);
  EXPECT_EQ(stored_error(), missing + " : " + std::strerror(ENOENT));
  // A folder opens as a stream but cannot be read.
  EXPECT_EQ(fiff_open(dir_.c_str()), nullptr);
  // The text of the system error shows that check_start tells a failed read from a file that is
  // merely too short.
  EXPECT_EQ(stored_error(), dir_ + " : " + std::strerror(EISDIR));
}

TEST_F(FiffOpen, UnterminatedStoredDirectoryEndsWithItsData) {
  // The integer tag fills 56 to 76, so the directory that follows it starts at 76.
  Fif f = file_head(76);
  const int nchan = f.int_tag(FIFF_NCHAN, 2, -1);
  f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0},
             {FIFF_DIR_POINTER, FIFFT_INT, 4, 36},
             {FIFF_NCHAN, FIFFT_INT, 4, nchan}});
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  // Three entries were stored; read_stored_dir allocates one more and puts the terminator there
  // itself.
  ASSERT_EQ(file->nent, 4);
  EXPECT_EQ(file->dir[2].pos, nchan);
  EXPECT_EQ(file->dir[3], kEnd);
  EXPECT_EQ(file->dirtree->nent, 2);
}

TEST_F(FiffOpen, StoredDirectoryEntriesAfterTheTerminatorAreIgnored) {
  // Position 9999 lies outside the file. If the entry behind the terminator were used, nent would
  // be 5 and the block start would have to be read from there.
  Fif f = file_head(56);
  f.dir_tag({{FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 0},
             {FIFF_DIR_POINTER, FIFFT_INT, 4, 36},
             kEnd,
             {FIFF_BLOCK_START, FIFFT_INT, 4, 9999}});
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  EXPECT_EQ(file->nent, 3);
}

TEST_F(FiffOpen, CloseOfNullDoesNothing) { fiff_close(nullptr); }

// A stream just written: what waits in its buffer belongs to the file the
// scan sees (a bound on the entries comes from the file's length).
TEST(MakeDir, ScansWhatIsStillBufferedForWriting) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_GT(fiff_start_file(f), 0);
  for (int k = 0; k < 20; k++) ASSERT_GE(fiff_write_int_tag(f, FIFF_NCHAN, k), 0);
  ASSERT_GT(fiff_end_file(f), 0);
  fiffDirEntry dir = fiff_make_dir(f);
  ASSERT_NE(dir, nullptr);
  // Three tags from fiff_start_file, 20 integers, the closing tag and the terminator.
  EXPECT_EQ(fiff_how_many_entries(dir), 3 + 20 + 1 + 1);
  std::free(dir);
  std::fclose(f);
}

// Starts each test with a sample file, its scanned entries including the terminator, and a copy of
// its bytes to compare with afterwards.
class PutDir : public FiffOpen {
 protected:
  void SetUp() override {
    FiffOpen::SetUp();
    sample_ = write_sample();
    FILE *fd = std::fopen(sample_.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    fiffDirEntry scanned = fiff_make_dir(fd);
    ASSERT_NE(scanned, nullptr);
    dir_entries_.assign(scanned, scanned + fiff_how_many_entries(scanned));
    std::free(scanned);
    std::fclose(fd);
    original_ = read(sample_);
  }

  // fiff_put_dir on a stream of the sample file; its standard error.
  std::string put(const char *mode, std::vector<fiffDirEntryRec> &dir, int expected) {
    // The mode decides what can fail: with "rb" the stream can be read but writing the directory
    // cannot succeed.
    FILE *fd = std::fopen(sample_.c_str(), mode);
    EXPECT_NE(fd, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fiff_put_dir(fd, dir.data()), expected);
    std::string err = testing::internal::GetCapturedStderr();
    std::fclose(fd);
    return err;
  }

  std::string sample_;
  std::vector<fiffDirEntryRec> dir_entries_;
  Bytes original_;
};

TEST_F(PutDir, FailuresWriteTheirMessageAndLeaveTheFile) {
  std::vector<fiffDirEntryRec> no_pointer = dir_entries_;
  // Entry 1 is FIFF_DIR_POINTER. Without it there is no tag in which to store the directory's
  // position.
  no_pointer.erase(no_pointer.begin() + 1);
  EXPECT_EQ(put("r+b", no_pointer, -1), "Could not find place for directory!\n");
  std::vector<fiffDirEntryRec> empty = {kEnd};
  EXPECT_EQ(put("r+b", empty, -1), "Could not find place for directory!\n");

  std::vector<fiffDirEntryRec> lost_pointer = dir_entries_;
  // 1 MiB is far past the end of the small sample, so there is no tag to read there.
  lost_pointer[1].pos = 1 << 20;
  EXPECT_EQ(put("r+b", lost_pointer, -1), "Could not read FIFF_DIR_POINTER!\n");
  lost_pointer[1].pos = 0;  // the identifier holds no integer
  EXPECT_EQ(put("r+b", lost_pointer, -1), "Could not read FIFF_DIR_POINTER!\n");

  EXPECT_EQ(put("rb", dir_entries_, -1), "Could not update directory!\n");
  // Compared after all five failed calls, so none of them may have changed a byte, including those
  // on a writable stream.
  EXPECT_EQ(read(sample_), original_);
}

// A stream in memory whose writes fail below a given offset, unbuffered, so
// that the rewrite of the pointer fails while the appended directory does not.
struct MemFile {
  Bytes data;
  long pos = 0;
  long fail_below = 0;

  static ssize_t read(void *c, char *buf, size_t n) {
    auto *m = static_cast<MemFile *>(c);
    // A position at or past the end leaves nothing to read; the returned 0 then means end of file.
    size_t left = m->pos < (long)m->data.size() ? m->data.size() - (size_t)m->pos : 0;
    n = std::min(n, left);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += (long)n;
    return (ssize_t)n;
  }
  static ssize_t write(void *c, const char *buf, size_t n) {
    auto *m = static_cast<MemFile *>(c);
    // Tested against the start of the write, so appending at or behind fail_below goes through
    // while a rewrite of earlier bytes fails.
    if (m->pos < m->fail_below) {
      errno = EIO;
      return 0;  // a cookie stream's way of failing a write
    }
    // Grows the buffer to take a write that runs past its end; any gap is filled with zeros.
    if ((size_t)m->pos + n > m->data.size()) m->data.resize((size_t)m->pos + n);
    std::memcpy(m->data.data() + m->pos, buf, n);
    m->pos += (long)n;
    return (ssize_t)n;
  }
  static int seek(void *c, off64_t *off, int whence) {
    auto *m = static_cast<MemFile *>(c);
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : (long)m->data.size();
    // Refused before pos changes, so a failed seek leaves the position where it was.
    if (base + *off < 0) return -1;
    m->pos = base + (long)*off;
    *off = m->pos;
    return 0;
  }
};

TEST_F(PutDir, FailedPointerRewriteIsReported) {
  // fail_below is the sample's length: the directory, appended there, is accepted, and the pointer
  // tag at 36 cannot be rewritten.
  MemFile mem{original_, 0, (long)original_.size()};
  FILE *fd = fopencookie(&mem, "r+", {MemFile::read, MemFile::write, MemFile::seek, nullptr});
  ASSERT_NE(fd, nullptr);
  // With a buffer the failure could surface later, at a flush or at closing, and not in the call
  // that rewrites the pointer.
  setvbuf(fd, nullptr, _IONBF, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fiff_put_dir(fd, dir_entries_.data()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not update directory pointer!\n");
  std::fclose(fd);
  // The appended directory stays in place although the call failed: 16 header bytes and 16 for
  // each entry, the terminator included.
  EXPECT_EQ(mem.data.size(), original_.size() + 16 + 16 * dir_entries_.size());
}

TEST_F(PutDir, LeavesTheCallersDirectoryInHostOrder) {
  std::vector<fiffDirEntryRec> dir = dir_entries_;
  EXPECT_EQ(put("r+b", dir, 0), "");
  // The entries are stored big-endian, so a conversion done in the caller's array must have been
  // undone by the time the call returns.
  EXPECT_EQ(dir, dir_entries_);
}

}  // namespace
