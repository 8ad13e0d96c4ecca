// Bad-channel lists in FIFF files: the written block in golden bytes, the
// readers, and the in-place update, whose every step is checked byte for
// byte. Every failure must leave the file opening with its data and its
// earlier list (or the new one, when undoing fails too); refusals must leave
// it exactly as it was.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "err/errors.h"
#include "fiff/fiff_dir_tree.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_write_faults.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_process_bads.h"
#include "qav/qav_read_forward_solution.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::ch_info_bytes;
using fiff_test::Fif;
using fiff_test::FiffFile;
using fiff_test::stored_error;
using Names = std::vector<std::string>;

const fiffIdRec kId = {FIFFC_VERSION, {1, 2}, {3, 4}};
const Names kFailed = {"<failed>"};

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A measurement with MEG 0111, MEG 0112 and EEG 001 in its info block, a
// raw data block after it, no stored directory.
struct Measurement {
  Fif f;
  int last_channel = 0;  // the entry before the end of the info block
  int info_end = 0;
  int stray = 0;  // the first stray name tag

  explicit Measurement(bool stray_names = false) {
    f.id_tag(FIFF_FILE_ID, kId);
    f.int_tag(FIFF_DIR_POINTER, -1);
    f.start(FIFFB_MEASUREMENT);
    f.start(FIFFB_MEAS_INFO);
    f.int_tag(FIFF_NCHAN, 3);
    if (stray_names) stray = f.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes("STRAY"));
    f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(1, FIFFV_MEG_CH, "MEG 0111"));
    f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(2, FIFFV_MEG_CH, "MEG 0112"));
    last_channel =
        f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(3, FIFFV_EEG_CH, "EEG 001"));
    info_end = f.end(FIFFB_MEAS_INFO);
    f.start(FIFFB_RAW_DATA);
    if (stray_names) f.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes("STRAY 2"));
    f.end(FIFFB_RAW_DATA);
    f.end(FIFFB_MEASUREMENT);
    f.nop();
  }
};

// f with a stored directory behind its last tag (whose link is -1), listing
// every tag of its chain, and the pointer set to it.
Bytes with_stored_directory(Fif f) {
  auto word = [&f](size_t at) {
    return (int32_t)((uint32_t)f.b[at] << 24 | (uint32_t)f.b[at + 1] << 16 |
                     (uint32_t)f.b[at + 2] << 8 | f.b[at + 3]);
  };
  std::vector<fiffDirEntryRec> entries;
  for (size_t p = 0; p < f.b.size(); p += 16 + (size_t)word(p + 8))
    entries.push_back({word(p), word(p + 4), word(p + 8), (int32_t)p});
  entries.push_back({-1, -1, -1, -1});
  const int dir_pos = f.pos();
  f.dir_tag(entries);
  f.set32(36 + 16, dir_pos);  // the value of the pointer after the identifier
  return f.b;
}

class BadChannels : public testing::Test {
 protected:
  void TearDown() override { fiff::fail_write_after(0); }

  void write(const Bytes &b) {
    std::ofstream(path_, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
  }
  Bytes bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The list of the file, or kFailed.
  Names read_list() const {
    char **list = nullptr;
    int n = -1;
    if (qav_read_bad_channel_list(path_.c_str(), &list, &n) != 0) return kFailed;
    Names names(list, list + n);
    if (n == 0) {
      EXPECT_EQ(list, nullptr);
    }
    qav_free_name_list(list, n);
    return names;
  }
  int update(Names names) const {
    std::vector<char *> list;
    for (std::string &n : names) list.push_back(n.data());
    return qav_add_replace_bad_channel_list(path_.c_str(), list.data(), (int)list.size());
  }

  test_support::TempDir dir_;
  std::string path_ = dir_.file("f.fif");
};

// Two names of 8 characters: a 4-byte start holding 359, a 17-byte string
// with one colon, a 4-byte end holding 359.
TEST_F(BadChannels, WrittenBlockInGoldenBytes) {
  const Bytes golden = {
      0, 0, 0, 104, 0, 0, 0, 3, 0, 0, 0, 4,  0, 0, 0, 0, 0, 0, 1, 103,             // start
      0, 0, 13, 179, 0, 0, 0, 10, 0, 0, 0, 17, 0, 0, 0, 0,                         // names
      'M', 'E', 'G', ' ', '0', '1', '1', '1', ':', 'M', 'E', 'G', ' ', '0', '1', '1', '2',  //
      0, 0, 0, 105, 0, 0, 0, 3, 0, 0, 0, 4,  0, 0, 0, 0, 0, 0, 1, 103,             // end
  };
  base::StdioPtr out(std::fopen(path_.c_str(), "w+b"));
  ASSERT_TRUE(out);
  char a[] = "MEG 0111", b[] = "MEG 0112";
  char *list[] = {a, b};
  ASSERT_EQ(qav_write_bad_channel_list(out.get(), list, 2), 0);
  EXPECT_EQ(qav_write_bad_channel_list(out.get(), list, 0), 0);  // nothing for no names
  out.reset();
  EXPECT_EQ(bytes(), golden);

  out.reset(std::fopen(path_.c_str(), "wb"));
  fiff::fail_write_after(4);  // the data of the names
  EXPECT_EQ(qav_write_bad_channel_list(out.get(), list, 2), -1);
  EXPECT_EQ(stored_error(), "fiff_write_tag could not write data");
}

TEST_F(BadChannels, Readers) {
  EXPECT_EQ(read_list(), kFailed);  // no file
  char **list = reinterpret_cast<char **>(this);
  int n = -5;
  EXPECT_EQ(qav_read_bad_channel_list(path_.c_str(), &list, &n), -1);
  EXPECT_EQ(list, reinterpret_cast<char **>(this));
  EXPECT_EQ(n, -5);

  write(Measurement().f.b);
  EXPECT_EQ(read_list(), Names{});

  // The first block counts, and in it only the first name tag of its own
  // level; a name tag without data is no list.
  struct Case {
    const char *what;
    std::vector<std::string> first_block;  // "" for a tag without data
    bool nested_first;                     // a nested block ahead of its own tags
    Names names;
  } cases[] = {
      {"two tags", {"A:B", "C"}, false, {"A", "B"}},
      {"empty items", {"::A::"}, false, {"A"}},
      {"no data", {"", "C"}, false, {}},
      {"nested names are not its own", {"C"}, true, {"C"}},
  };
  for (const Case &c : cases) {
    Fif f;
    f.id_tag(FIFF_FILE_ID, kId);
    f.int_tag(FIFF_DIR_POINTER, -1);
    f.start(FIFFB_QAV_BAD_CHANNELS);
    if (c.nested_first) {
      f.start(FIFFB_QAV_BAD_CHANNELS);
      f.end(FIFFB_QAV_BAD_CHANNELS);
    }
    for (const std::string &t : c.first_block)
      f.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes(t));
    f.end(FIFFB_QAV_BAD_CHANNELS);
    f.start(FIFFB_QAV_BAD_CHANNELS);
    f.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes("SECOND"));
    f.end(FIFFB_QAV_BAD_CHANNELS);
    f.nop();
    write(f.b);
    EXPECT_EQ(read_list(), c.names) << c.what;

    // From a node: the second block alone.
    FiffFile in(fiff_open(path_.c_str()));
    ASSERT_TRUE(in);
    fiffDirNode second = in->dirtree->children[1];
    ASSERT_EQ(qav_read_bad_channel_list_from_node(in.get(), second, &list, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0], "SECOND");
    qav_free_name_list(list, n);
  }
}

// Add, replace, clear and add again; each step's bytes are the file before
// it with the links and kinds named here changed and the new tags appended.
TEST_F(BadChannels, AddReplaceClearAddAgain) {
  const Measurement m;
  write(m.f.b);

  // Add: a new block, the last item of the measurement info block.
  Fif expect = m.f;
  const int block = expect.pos();
  expect.set32(m.last_channel + 12, block);
  expect.start(FIFFB_QAV_BAD_CHANNELS);
  const int names1 = expect.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING,
                                text_bytes("MEG 0111:EEG 001"));
  expect.int_tag(FIFF_BLOCK_END, FIFFB_QAV_BAD_CHANNELS, m.info_end);
  ASSERT_EQ(update({"MEG 0111", "EEG 001"}), 0) << stored_error();
  EXPECT_EQ(bytes(), expect.b);
  EXPECT_EQ(read_list(), (Names{"MEG 0111", "EEG 001"}));
  {
    FiffFile in(fiff_open(path_.c_str()));
    ASSERT_TRUE(in);
    fiffDirNode info = in->dirtree->children[0]->children[0];
    ASSERT_EQ(info->type, FIFFB_MEAS_INFO);
    ASSERT_EQ(info->nchild, 1);
    EXPECT_EQ(info->children[0]->type, FIFFB_QAV_BAD_CHANNELS);
    EXPECT_EQ(info->dir[info->nent - 1].kind, FIFF_CH_INFO);
  }

  // Replace: the new name tag right after the block's start, the old one
  // freed.
  const int names2 = expect.pos();
  expect.set32(block + 12, names2);
  expect.set32(names1, FIFF_FREE_BLOCK);
  expect.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes("MEG 0112"), names1);
  ASSERT_EQ(update({"MEG 0112"}), 0) << stored_error();
  EXPECT_EQ(bytes(), expect.b);
  EXPECT_EQ(read_list(), Names{"MEG 0112"});

  // Clear: the block stays, empty.
  expect.set32(names2, FIFF_FREE_BLOCK);
  ASSERT_EQ(update({}), 0) << stored_error();
  EXPECT_EQ(bytes(), expect.b);
  EXPECT_EQ(read_list(), Names{});

  // Add again: the block's start now jumps; the new tag takes over its link.
  const int names3 = expect.pos();
  expect.set32(block + 12, names3);
  expect.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes("EEG 001"), names2);
  ASSERT_EQ(update({"EEG 001"}), 0) << stored_error();
  EXPECT_EQ(bytes(), expect.b);
  EXPECT_EQ(read_list(), Names{"EEG 001"});
}

// Name tags outside any bad-channel block are freed too; a new block is
// made for the list.
TEST_F(BadChannels, StrayNameTagsAreFreed) {
  Measurement m(true);
  write(m.f.b);
  ASSERT_EQ(update({"MEG 0112"}), 0) << stored_error();
  EXPECT_EQ(read_list(), Names{"MEG 0112"});
  FiffFile in(fiff_open(path_.c_str()));
  ASSERT_TRUE(in);
  int names = 0, freed = 0;
  for (int k = 0; k < in->nent - 1; k++) {
    names += in->dir[k].kind == FIFF_QAV_BAD_CHANNEL_NAMES;
    freed += in->dir[k].kind == FIFF_FREE_BLOCK;
  }
  EXPECT_EQ(names, 1);
  EXPECT_EQ(freed, 2);
}

// Refusals before anything is written leave the file byte for byte as it
// was, a stored directory and stray name tags included.
TEST_F(BadChannels, RefusalsLeaveTheFileAsItWas) {
  Fif no_info;  // channels of a parent block, no measurement info to end
  no_info.id_tag(FIFF_FILE_ID, kId);
  no_info.int_tag(FIFF_DIR_POINTER, -1);
  no_info.start(FIFFB_QAV_PARENT_MEAS_INFO);
  no_info.int_tag(FIFF_NCHAN, 1);
  no_info.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(1, FIFFV_MEG_CH, "MEG 0111"));
  no_info.tag(FIFF_QAV_BAD_CHANNEL_NAMES, FIFFT_STRING, text_bytes("STRAY"));
  no_info.end(FIFFB_QAV_PARENT_MEAS_INFO);
  no_info.nop();

  // A block end too many closes the file's outermost block: the readers of
  // the block tree see nothing after it, and a list put there would be lost.
  Fif closed_early;
  closed_early.id_tag(FIFF_FILE_ID, kId);
  closed_early.int_tag(FIFF_DIR_POINTER, -1);
  closed_early.start(FIFFB_MEASUREMENT);
  closed_early.end(FIFFB_MEASUREMENT);
  closed_early.end(FIFFB_MEASUREMENT);
  closed_early.start(FIFFB_MEAS_INFO);
  closed_early.int_tag(FIFF_NCHAN, 1);
  closed_early.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(1, FIFFV_MEG_CH, "MEG 0111"));
  closed_early.start(FIFFB_QAV_BAD_CHANNELS);
  closed_early.end(FIFFB_QAV_BAD_CHANNELS);
  closed_early.end(FIFFB_MEAS_INFO);
  closed_early.nop();

  Fif colon_channel;  // a channel whose name the list cannot hold
  colon_channel.id_tag(FIFF_FILE_ID, kId);
  colon_channel.int_tag(FIFF_DIR_POINTER, -1);
  colon_channel.start(FIFFB_MEAS_INFO);
  colon_channel.int_tag(FIFF_NCHAN, 1);
  colon_channel.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(1, FIFFV_MEG_CH, "B:2"));
  colon_channel.end(FIFFB_MEAS_INFO);
  colon_channel.nop();

  // A file that holds a list already, which a refusal must leave readable.
  write(Measurement().f.b);
  ASSERT_EQ(update({"MEG 0111"}), 0) << stored_error();
  const Bytes with_list = bytes();

  struct Case {
    const char *what;
    Bytes file;
    Names names;
    std::string message;
  } cases[] = {
      {"unknown name", Measurement().f.b, {"MEG 0111", "MEG 9999"},
       "No channel called <MEG 9999> in the data file\n"},
      {"letter case", with_stored_directory(Measurement(true).f), {"meg 0111"},
       "No channel called <meg 0111> in the data file\n"},
      {"no insertion point", with_stored_directory(no_info), {"MEG 0111"},
       "No insertion position found."},
      {"blocks the readers do not see", closed_early.b, {"MEG 0111"},
       "No insertion position found."},
      // Names the text form would not give back, whether channels bear them
      // or not.
      {"a colon", with_list, {"MEG 0112", "B:2", "EEG 001"},
       "The name \"B:2\" cannot be stored in a name list: it holds a colon"},
      {"an empty name", with_stored_directory(Measurement().f), {"MEG 0112", ""},
       "The name \"\" cannot be stored in a name list: it is empty"},
      {"a channel's name with a colon", colon_channel.b, {"B:2"},
       "The name \"B:2\" cannot be stored in a name list: it holds a colon"},
  };
  for (const Case &c : cases) {
    write(c.file);
    const Names earlier = read_list();
    EXPECT_EQ(update(c.names), -1) << c.what;
    EXPECT_EQ(stored_error(), c.message) << c.what;
    EXPECT_EQ(bytes(), c.file) << c.what;
    EXPECT_EQ(read_list(), earlier) << c.what;
  }
  char *missing[] = {nullptr};
  write(cases[2].file);
  EXPECT_EQ(qav_add_replace_bad_channel_list(path_.c_str(), missing, 1), -1);
  EXPECT_EQ(bytes(), cases[2].file);

  // Nothing to remove: nothing is changed.
  const Bytes stored = with_stored_directory(Measurement().f);
  write(stored);
  EXPECT_EQ(update({}), 0);
  EXPECT_EQ(bytes(), stored);
}

// A name tag whose header the tag reader would refuse is not made a free
// block: its size field is not believed. The update fails with the reader's
// message and takes back what it did, and the file is as it was.
TEST_F(BadChannels, NameTagsWithSizesPastBeliefAreNotFreed) {
  for (int32_t size : {-1, 1 << 30}) {
    SCOPED_TRACE(size);
    Measurement m(true);
    // The chain stays whole: the tag names its successor itself.
    m.f.set32(m.stray + 12, m.stray + 16 + 5);
    m.f.set32(m.stray + 8, size);
    write(m.f.b);
    const Names earlier = read_list();
    EXPECT_EQ(update({"MEG 0112"}), -1);
    EXPECT_EQ(stored_error(), "Failed to read tag data (pos = " + std::to_string(m.stray) +
                                  " kind = " + std::to_string(FIFF_QAV_BAD_CHANNEL_NAMES) +
                                  " size = " + std::to_string(size) + ")");
    EXPECT_EQ(bytes(), m.f.b);
    EXPECT_EQ(read_list(), earlier);
  }
}

TEST_F(BadChannels, NamesAreNotCheckedWithoutMegOrEeg) {
  Fif f;
  f.id_tag(FIFF_FILE_ID, kId);
  f.int_tag(FIFF_DIR_POINTER, -1);
  f.start(FIFFB_MEAS_INFO);
  f.int_tag(FIFF_NCHAN, 1);
  f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(1, 3, "STI 014"));
  f.end(FIFFB_MEAS_INFO);
  f.nop();
  write(f.b);
  ASSERT_EQ(update({"ANY"}), 0) << stored_error();
  EXPECT_EQ(read_list(), Names{"ANY"});
}

// Every write of an update fails in turn: until all of them succeed, the
// file is as before (no stored directory) and holds its earlier list.
TEST_F(BadChannels, EachFailingWriteLeavesTheEarlierList) {
  Measurement m(true);
  write(m.f.b);
  ASSERT_EQ(update({"MEG 0111"}), 0);
  const Bytes with_list = bytes();

  struct Case {
    const char *what;
    Bytes file;
    Names names;
    int writes;  // the update's tag writes: headers and data
  } cases[] = {
      {"add", Measurement().f.b, {"EEG 001", "MEG 0112"}, 7},  // three tags, the link
      {"add, strays freed", m.f.b, {"EEG 001"}, 9},
      {"replace", with_list, {"MEG 0112"}, 4},  // one tag, the link, one freed
      {"clear", with_list, {}, 1},
  };
  for (const Case &c : cases) {
    write(c.file);
    const Names earlier = read_list();
    int n = 1;
    for (;; n++) {
      write(c.file);
      fiff::fail_write_after(n);
      const int res = update(c.names);
      fiff::fail_write_after(0);
      if (res == 0) break;
      EXPECT_EQ(bytes(), c.file) << c.what << ", write " << n;
      EXPECT_EQ(read_list(), earlier) << c.what << ", write " << n;
      ASSERT_LE(n, c.writes) << c.what;
    }
    EXPECT_EQ(n, c.writes + 1) << c.what;
    EXPECT_EQ(read_list(), c.names) << c.what;
  }
}

// With a stored directory, update mode removes it first: after a failure
// the file opens by scanning, with its channels and its earlier list.
TEST_F(BadChannels, FailuresAfterUpdateModeKeepTheFileReadable) {
  const Bytes stored = with_stored_directory(Measurement(true).f);
  write(stored);
  const Names earlier = read_list();
  ASSERT_EQ(earlier, Names{});  // stray tags are no list
  int n = 1;
  for (;; n++) {
    write(stored);
    fiff::fail_write_after(n);
    const int res = update({"MEG 0111"});
    fiff::fail_write_after(0);
    if (res == 0) break;
    FiffFile in(fiff_open(path_.c_str()));
    ASSERT_TRUE(in) << n << ": " << stored_error();
    EXPECT_EQ(read_list(), earlier) << n;
    fiffChInfo chs = nullptr;
    int nchan = 0;
    ASSERT_EQ(qav_read_all_ch_info(path_.c_str(), &chs, &nchan), 0) << n;
    EXPECT_EQ(nchan, 3);
    std::free(chs);
    ASSERT_LE(n, 11);
  }
  EXPECT_EQ(n, 12);  // the pointer (header, data), three tags, the link, two strays
}

// Every write from the n-th on fails, as on a file system that is full, so
// that no step can be undone either: the file still opens with every tag it
// had (a name tag may be freed), and holds the earlier list until the new
// one is linked in, the new one from then on.
TEST_F(BadChannels, WritesFailingFromSomePointOnKeepEveryTag) {
  Measurement m(true);
  write(m.f.b);
  ASSERT_EQ(update({"MEG 0111"}), 0);
  const Bytes with_list = bytes();

  struct Case {
    const char *what;
    Bytes file;
    Names names;
    int writes;  // the update's tag writes: headers and data
    int link;    // the write that links the new list in; 0 for none
  } cases[] = {
      {"add", Measurement().f.b, {"EEG 001", "MEG 0112"}, 7, 7},
      {"add, strays freed", m.f.b, {"EEG 001"}, 9, 7},
      {"replace", with_list, {"MEG 0112"}, 4, 3},
      {"clear", with_list, {}, 1, 0},
      {"stored directory", with_stored_directory(Measurement(true).f), {"MEG 0111"}, 11, 9},
  };
  auto entries = [this](std::vector<fiffDirEntryRec> *dir) {
    FiffFile in(fiff_open(path_.c_str()));
    ASSERT_TRUE(in) << stored_error();
    dir->assign(in->dir, in->dir + in->nent - 1);
  };
  for (const Case &c : cases) {
    write(c.file);
    const Names earlier = read_list();
    std::vector<fiffDirEntryRec> before;
    entries(&before);
    int n = 1;
    for (;; n++) {
      write(c.file);
      fiff::fail_writes_from(n);
      const int res = update(c.names);
      fiff::fail_writes_from(0);
      if (res == 0) break;
      std::vector<fiffDirEntryRec> after;
      entries(&after);
      for (const fiffDirEntryRec &e : before) {
        bool found = false;
        for (const fiffDirEntryRec &a : after)
          found = found || (a.pos == e.pos && a.type == e.type && a.size == e.size &&
                            (a.kind == e.kind || (e.kind == FIFF_QAV_BAD_CHANNEL_NAMES &&
                                                  a.kind == FIFF_FREE_BLOCK)));
        EXPECT_TRUE(found) << c.what << ", write " << n << ": tag " << e.kind << " at " << e.pos;
      }
      EXPECT_EQ(read_list(), c.link > 0 && n > c.link ? c.names : earlier)
          << c.what << ", write " << n;
      ASSERT_LE(n, c.writes) << c.what;
    }
    EXPECT_EQ(n, c.writes + 1) << c.what;
    EXPECT_EQ(read_list(), c.names) << c.what;
  }
}

// A file-size limit stops the append part way: the file is as before.
TEST_F(BadChannels, FileSizeLimitLeavesTheFileAsItWas) {
  const Bytes file = Measurement().f.b;
  write(file);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = file.size() + 30;  // the block start fits, the names do not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const int res = update({"MEG 0111"});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(res, -1);
  EXPECT_EQ(stored_error(), "fiff_write_tag : File too large");
  EXPECT_EQ(bytes(), file);
  EXPECT_EQ(read_list(), Names{});
}

}  // namespace
