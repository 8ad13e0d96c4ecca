/*
 * Builds small FIFF files in memory, writes them to a temporary directory and opens them with
 * fiff_open, which scans the tags and builds the block tree. The tests then check the tree through
 * file->dirtree, through the search, tag and print functions, and through a copy made with
 * fiff_copy_subtree and opened again. Files that cannot be opened are made the same way, and there
 * the stored error text is compared. Some tests change directory entries after opening, to make
 * later reads fail.
 */
#include "fiff/fiff_dir_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff_id.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace fiff_test;

// The three identifiers differ in all fields but the first, so a match on the wrong one cannot
// pass unnoticed.
const fiffIdRec kFileId = {0x00010003, {0x12ab, 0x34cd}, {1000, 2000}};
const fiffIdRec kBlockId = {0x00010003, {7, 8}, {3000, 4000}};
const fiffIdRec kParentId = {0x00010003, {9, 10}, {5000, 6000}};

// The file identifier and a directory pointer of -1: a file to be scanned.
Fif file_head() {
  Fif f;
  f.id_tag(FIFF_FILE_ID, kFileId);
  f.int_tag(FIFF_DIR_POINTER, -1);
  return f;
}

// Compares all bytes of the record. Null matches nothing, so node->id can be passed unchecked.
bool same_id(const fiffIdRec *a, const fiffIdRec &b) {
  return a != nullptr && std::memcmp(a, &b, sizeof(b)) == 0;
}

// Holds the entries lying directly in the node: neither those of nested blocks nor the block's own
// start and end tags.
std::vector<int> kinds_of(fiffDirNode node) {
  std::vector<int> kinds;
  for (int k = 0; k < node->nent; k++) kinds.push_back(node->dir[k].kind);
  return kinds;
}

// The text must not be longer than width: the subtraction is unsigned and would wrap to a huge
// count. For "nchan" and 15 it adds ten blanks.
std::string padded(const std::string &text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

class BlockTree : public testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  std::string write(const Fif &f, const std::string &name = "in.fif") const {
    std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened by name.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(f.b.data()),
                                             (std::streamsize)f.b.size());
    return p;
  }

  // Each call writes in.fif anew, so a file opened earlier in the same test must be done with by
  // then. The result is empty if fiff_open fails.
  FiffFile open(const Fif &f) { return FiffFile(fiff_open(write(f).c_str())); }

  // Has to stand before dir_, which is initialised from it: members are constructed in order of
  // declaration.
  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(BlockTree, ExampleDirectoryGivesRootBlockAndNestedBlock) {
  Fif f = file_head();
  f.start(100);
  f.start(101);
  // int_tag returns the position where the tag starts, which the directory entry must repeat.
  const int nchan = f.int_tag(FIFF_NCHAN, 3);
  f.end(101);
  f.end(100);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  // Eight tags were written; the directory has one closing entry more.
  ASSERT_EQ(file->nent, 9);

  fiffDirNode root = file->dirtree;
  EXPECT_EQ(root->type, FIFFB_ROOT);
  EXPECT_EQ(root->parent, nullptr);
  EXPECT_TRUE(same_id(root->id, kFileId));
  // The file identifier (entry 0) and the closing entry are not among the root's own entries,
  // though nent_tree counts both.
  EXPECT_EQ(kinds_of(root), (std::vector<int>{FIFF_DIR_POINTER, FIFF_NOP}));
  EXPECT_EQ(root->dir_tree, file->dir);
  EXPECT_EQ(root->nent_tree, 9);
  ASSERT_EQ(root->nchild, 1);

  fiffDirNode outer = root->children[0];
  EXPECT_EQ(outer->type, 100);
  EXPECT_EQ(outer->parent, root);
  EXPECT_EQ(outer->id, nullptr);
  EXPECT_EQ(outer->nent, 0);
  // dir_tree points into the file's directory, not at a copy. The block covers entries 2 to 6 with
  // its start and end tags, hence 5; the inner one covers 3 to 5.
  EXPECT_EQ(outer->dir_tree, file->dir + 2);
  EXPECT_EQ(outer->nent_tree, 5);
  ASSERT_EQ(outer->nchild, 1);

  fiffDirNode inner = outer->children[0];
  EXPECT_EQ(inner->type, 101);
  EXPECT_EQ(inner->parent, outer);
  EXPECT_EQ(inner->dir_tree, file->dir + 3);
  EXPECT_EQ(inner->nent_tree, 3);
  EXPECT_EQ(inner->nchild, 0);
  ASSERT_EQ(inner->nent, 1);
  EXPECT_EQ(inner->dir[0].kind, FIFF_NCHAN);
  EXPECT_EQ(inner->dir[0].type, FIFFT_INT);
  EXPECT_EQ(inner->dir[0].size, 4);
  EXPECT_EQ(inner->dir[0].pos, nchan);
}

TEST_F(BlockTree, FileWithoutBlocksGivesRootWithAllTagsButTheFirst) {
  Fif f = file_head();
  f.int_tag(FIFF_NCHAN, 2);
  f.int_tag(FIFF_SFREQ, 1000);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  fiffDirNode root = file->dirtree;
  EXPECT_EQ(root->nchild, 0);
  EXPECT_EQ(root->nent_tree, file->nent);
  // Five tags and the closing entry make 6; the root owns entries 1 to 4.
  ASSERT_EQ(root->nent, file->nent - 2);
  EXPECT_EQ(0, std::memcmp(root->dir, file->dir + 1, sizeof(fiffDirEntryRec) * root->nent));
  EXPECT_EQ(fiff_dir_tree_count(root), 1);
}

TEST_F(BlockTree, FindListsMatchesDepthFirstEachNodeBeforeItsChildren) {
  Fif f = file_head();
  f.start(100);  // a
  f.start(101);
  f.start(100);  // c, inside a
  f.end(100);
  f.end(101);
  f.end(100);
  f.start(100);  // d
  f.start(102);
  f.end(102);
  f.end(100);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  fiffDirNode root = file->dirtree;
  ASSERT_EQ(fiff_dir_tree_count(root), 6);
  // The six nodes are the root, a, the 101 inside it, c, d and the 102 inside d.
  fiffDirNode a = root->children[0], c = a->children[0]->children[0], d = root->children[1];

  fiffDirNode *hits = fiff_dir_tree_find(root, 100);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits[0], a);
  // c comes before d although it lies deeper: everything inside a is listed before its sibling.
  EXPECT_EQ(hits[1], c);
  EXPECT_EQ(hits[2], d);
  EXPECT_EQ(hits[3], nullptr);
  std::free(hits);

  hits = fiff_dir_tree_find(root, FIFFB_ROOT);
  EXPECT_EQ(hits[0], root);
  EXPECT_EQ(hits[1], nullptr);
  std::free(hits);

  // A kind that does not occur, or no tree at all, still gives an array holding just the closing
  // null, which the caller has to free.
  for (fiffDirNode tree : {root, static_cast<fiffDirNode>(nullptr)}) {
    hits = fiff_dir_tree_find(tree, 555);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(hits[0], nullptr);
    std::free(hits);
  }
  EXPECT_EQ(fiff_dir_tree_count(nullptr), 0);
}

// A later block identifier replaces an earlier one. A parent block identifier counts only while
// there is no other: it does not displace one found before it and gives way to one found after it.
TEST_F(BlockTree, BlockIdentifierTakesPrecedence) {
  const fiffIdRec kOther = {0x00010003, {11, 12}, {1, 2}};
  struct Case {
    const char *name;
    std::vector<std::pair<int, fiffIdRec>> tags;
    const fiffIdRec *expected;
  };
  const std::vector<Case> cases = {
      {"parent then block", {{FIFF_PARENT_BID, kParentId}, {FIFF_BLOCK_ID, kBlockId}}, &kBlockId},
      {"block then parent", {{FIFF_BLOCK_ID, kBlockId}, {FIFF_PARENT_BID, kParentId}}, &kBlockId},
      {"parent only", {{FIFF_PARENT_BID, kParentId}}, &kParentId},
      {"file id in a block", {{FIFF_FILE_ID, kOther}, {FIFF_PARENT_BID, kParentId}}, &kOther},
      {"second block id wins", {{FIFF_BLOCK_ID, kBlockId}, {FIFF_BLOCK_ID, kOther}}, &kOther},
      {"parent file id is no identifier", {{FIFF_PARENT_FID, kParentId}}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fif f = file_head();
    f.id_tag(FIFF_PARENT_BID, kOther);  // the root keeps the file's identifier
    f.start(100);
    for (const auto &[kind, id] : c.tags) f.id_tag(kind, id);
    f.end(100);
    f.nop();
    FiffFile file = open(f);
    ASSERT_TRUE(file) << stored_error();
    EXPECT_TRUE(same_id(file->dirtree->id, kFileId));
    fiffDirNode block = file->dirtree->children[0];
    if (c.expected == nullptr) {
      EXPECT_EQ(block->id, nullptr);
    } else {
      EXPECT_TRUE(same_id(block->id, *c.expected));
      fiffIdRec wanted = *c.expected;
      EXPECT_EQ(fiff_dir_tree_find_id(file->dirtree, &wanted), block);
    }
    // Identifier tags stay among the block's own entries.
    EXPECT_EQ(block->nent, (int)c.tags.size());
  }
}

TEST_F(BlockTree, FindIdReportsMissingNode) {
  Fif f = file_head();
  f.start(100);
  f.id_tag(FIFF_BLOCK_ID, kBlockId);
  f.end(100);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  fiffIdRec file_id = kFileId, unknown = kParentId;
  EXPECT_EQ(fiff_dir_tree_find_id(file->dirtree, &file_id), file->dirtree);
  // Clears what earlier calls may have stored, so that the message below comes from this search.
  err_clear_error();
  EXPECT_EQ(fiff_dir_tree_find_id(file->dirtree, &unknown), nullptr);
  EXPECT_EQ(stored_error(), "Desired node not found");
}

TEST_F(BlockTree, GetTagReadsFirstOfKindAmongOwnEntries) {
  Fif f = file_head();
  f.int_tag(FIFF_NCHAN, 7);
  f.int_tag(FIFF_NCHAN, 8);
  f.start(101);
  f.int_tag(FIFF_SFREQ, 9);
  f.end(101);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();

  fiffTag tag = fiff_dir_tree_get_tag(file.get(), file->dirtree, FIFF_NCHAN);
  ASSERT_NE(tag, nullptr) << stored_error();
  EXPECT_EQ(tag->kind, FIFF_NCHAN);
  EXPECT_EQ(*static_cast<fiff_int_t *>(tag->data), 7);
  std::free(tag->data);
  std::free(tag);

  // The SFREQ lies in a nested block, not in the root.
  EXPECT_EQ(fiff_dir_tree_get_tag(file.get(), file->dirtree, FIFF_SFREQ), nullptr);
  // The message uses the blank-filled text of the kind, 15 characters wide, so "sfreq" is followed
  // by ten blanks.
  EXPECT_EQ(stored_error(), "Desired tag (sfreq" + std::string(10, ' ') + " [201]) not found");
}

TEST_F(BlockTree, GetTagPassesReadFailureOn) {
  Fif f = file_head();
  f.int_tag(FIFF_NCHAN, 7);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  // Entry 0 of the root is the directory pointer, so entry 1 is the NCHAN tag. 1 << 20 is the
  // 1048576 of the message.
  file->dirtree->dir[1].pos = 1 << 20;  // points past the end
  EXPECT_EQ(fiff_dir_tree_get_tag(file.get(), file->dirtree, FIFF_NCHAN), nullptr);
  EXPECT_EQ(stored_error(), "Failed to read tag info (pos = 1048576)");
}

TEST_F(BlockTree, PrintJoinsRunsOfEqualKinds) {
  Fif f = file_head();
  f.start(FIFFB_MEAS_INFO);
  f.int_tag(FIFF_NCHAN, 3);
  for (int k = 0; k < 3; k++) f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, Bytes(96, 0));
  f.int_tag(FIFF_SFREQ, 1000);
  f.start(FIFFB_RAW_DATA);
  f.id_tag(FIFF_BLOCK_ID, kBlockId);
  f.end(FIFFB_RAW_DATA);
  f.end(FIFFB_MEAS_INFO);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();

  testing::internal::CaptureStdout();
  fiff_dir_tree_print(file->dirtree);
  const std::string out = testing::internal::GetCapturedStdout();
  // A node's own tags come before its nested blocks, so the NOP, last in the file, is printed
  // ahead of the measurement block. Each level is indented by five and its tags by two more. In an
  // identifier 0x00010003 prints as 1.3, and the next two words are joined in hex without zero
  // filling, so {7, 8} gives 0x78.
  const std::string expected =
      "999 = " + padded("root", 14) + " { \t1.3 0x12ab34cd 1000 2000 \n" +
      "  101 = " + padded("dir pointer", 15) + "\n" +
      "  108 = " + padded("NOP", 15) + "\n" +
      "     101 = " + padded("meas. info", 14) + " { \n" +
      "       200 = " + padded("nchan", 15) + "\n" +
      "       203 = " + padded("channel", 15) + " [3]\n" +
      "       201 = " + padded("sfreq", 15) + "\n" +
      "          102 = " + padded("raw data", 14) + " { \t1.3 0x78 3000 4000 \n" +
      "            103 = " + padded("block ID", 15) + "\n" +
      "          }\n" +
      "     }\n" +
      "}\n";
  EXPECT_EQ(out, expected);
}

// A source file with one block holding an identifier, three tags (an old
// 56-byte channel record among them) and a nested block.
class CopySubtree : public BlockTree {
 protected:
  // The nested block stands between NCHAN and the channel record, so a copy that writes own tags
  // first differs in order from this source.
  void SetUp() override {
    BlockTree::SetUp();
    Fif f = file_head();
    f.start(100);
    f.id_tag(FIFF_BLOCK_ID, kBlockId);
    f.int_tag(FIFF_NCHAN, 1);
    f.start(101);
    f.int_tag(FIFF_NAVE, 4);
    f.end(101);
    Bytes old_eeg;
    // The second value, 7, comes back as the number in the name "EEG 007" once the record is
    // expanded.
    for (int32_t v : {1, 7, FIFFV_EEG_CH}) put32(old_eeg, v);
    old_eeg.resize(56, 0);
    f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, old_eeg);
    f.int_tag(FIFF_SFREQ, 600);
    f.end(100);
    f.nop();
    src_.reset(fiff_open(write(f, "src.fif").c_str()));
    // A failed ASSERT in SetUp makes googletest skip the test body, so the tests can use block_
    // without checking it.
    ASSERT_TRUE(src_) << stored_error();
    block_ = src_->dirtree->children[0];
    ASSERT_EQ(kinds_of(block_),
              (std::vector<int>{FIFF_BLOCK_ID, FIFF_NCHAN, FIFF_CH_INFO, FIFF_SFREQ}));
  }

  FiffFile src_;
  fiffDirNode block_ = nullptr;
};

TEST_F(CopySubtree, WritesOwnTagsThenNestedBlocksWithIdentifiers) {
  const std::string out_path = path("out.fif");
  FILE *out = std::fopen(out_path.c_str(), "w+b");
  ASSERT_NE(out, nullptr);
  ASSERT_GE(fiff_start_file(out), 0);
  EXPECT_EQ(fiff_copy_subtree(out, src_.get(), block_), 0) << stored_error();
  ASSERT_GE(fiff_end_file(out), 0);
  std::fclose(out);

  FiffFile copy(fiff_open(out_path.c_str()));
  ASSERT_TRUE(copy) << stored_error();
  ASSERT_EQ(copy->dirtree->nchild, 1);
  fiffDirNode block = copy->dirtree->children[0];
  EXPECT_EQ(block->type, 100);
  // The source's BLOCK_ID tag is not copied as it stands: its value goes into PARENT_BID, the
  // source file's identifier into PARENT_FID, and BLOCK_ID gets a new value. The nested block has
  // no identifier, so none of the three appears there.
  EXPECT_EQ(kinds_of(block), (std::vector<int>{FIFF_PARENT_FID, FIFF_BLOCK_ID, FIFF_PARENT_BID,
                                               FIFF_NCHAN, FIFF_CH_INFO, FIFF_SFREQ}));
  ASSERT_EQ(block->nchild, 1);
  EXPECT_EQ(block->children[0]->type, 101);
  EXPECT_EQ(kinds_of(block->children[0]), (std::vector<int>{FIFF_NAVE}));

  ASSERT_NE(block->id, nullptr);
  EXPECT_FALSE(same_id(block->id, kBlockId));  // a new block identifier
  // Gives an all-zero identifier if the tag is missing, so that the comparisons below fail instead
  // of reading through null.
  auto id_of = [&](int kind) {
    fiffTag t = fiff_dir_tree_get_tag(copy.get(), block, kind);
    fiffIdRec id{};
    if (t != nullptr) std::memcpy(&id, t->data, sizeof(id));
    if (t != nullptr) std::free(t->data);
    std::free(t);
    return id;
  };
  fiffIdRec parent_fid = id_of(FIFF_PARENT_FID), parent_bid = id_of(FIFF_PARENT_BID);
  EXPECT_TRUE(same_id(&parent_fid, kFileId));
  EXPECT_TRUE(same_id(&parent_bid, kBlockId));

  // The expanded channel record is written whole, so it reads back the same.
  fiffTag ch = fiff_dir_tree_get_tag(copy.get(), block, FIFF_CH_INFO);
  ASSERT_NE(ch, nullptr) << stored_error();
  EXPECT_EQ(ch->size, (int)sizeof(fiffChInfoRec));
  const fiffChInfoRec *rec = static_cast<const fiffChInfoRec *>(ch->data);
  EXPECT_STREQ(rec->ch_name, "EEG 007");
  EXPECT_EQ(rec->unit, FIFF_UNIT_V);
  std::free(ch->data);
  std::free(ch);
}

TEST_F(CopySubtree, FailureLeavesOutputAsLongAsBefore) {
  struct Case {
    const char *name;
    fiffDirEntryRec *entry;
  };
  // The third tag copied from the block itself, and the tag of its nested
  // block, which is copied after them.
  const Case cases[] = {{"own third tag", &block_->dir[3]},
                        {"nested block", &block_->children[0]->dir[0]}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one source, so the position is put back after each round; otherwise the
    // second case would already fail at the entry of the first.
    const fiff_int_t saved = c.entry->pos;
    c.entry->pos = 1 << 20;
    const std::string out_path = path("out.fif");
    FILE *out = std::fopen(out_path.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    ASSERT_GE(fiff_start_file(out), 0);
    const long before = std::ftell(out);
    EXPECT_EQ(fiff_copy_subtree(out, src_.get(), block_), -1);
    EXPECT_EQ(stored_error(), "Failed to read tag info (pos = 1048576)");
    EXPECT_EQ(std::ftell(out), before);
    // fstat sees only what has reached the file, so buffered bytes must be flushed first. Checking
    // the size as well as the position tells a file that was cut from one merely rewound.
    std::fflush(out);
    struct stat st;
    ASSERT_EQ(fstat(fileno(out), &st), 0);
    EXPECT_EQ(st.st_size, before);
    std::fclose(out);
    c.entry->pos = saved;
  }
}

TEST_F(BlockTree, UnmatchedEndStopsTheRoot) {
  Fif f = file_head();
  f.int_tag(FIFF_NCHAN, 1);
  f.end(100);
  f.int_tag(FIFF_SFREQ, 1);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  // The end tag closes the root although no block is open, so SFREQ and NOP after it belong to no
  // node. Entries 0 to 3, the end tag included, make 4.
  EXPECT_EQ(kinds_of(file->dirtree), (std::vector<int>{FIFF_DIR_POINTER, FIFF_NCHAN}));
  EXPECT_EQ(file->dirtree->nent_tree, 4);
}

TEST_F(BlockTree, MissingEndRunsBlockToTheEndOfTheDirectory) {
  Fif f = file_head();
  f.start(100);
  f.start(101);
  f.int_tag(FIFF_NCHAN, 1);
  f.end(101);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  fiffDirNode root = file->dirtree;
  ASSERT_EQ(file->nent, 8);
  EXPECT_EQ(root->nent_tree, 8);
  ASSERT_EQ(root->nchild, 1);
  // The NOP falls into the unclosed block 100, which runs from entry 2 to the closing entry 7,
  // hence 6. The 101 inside has its end tag and keeps its 3.
  EXPECT_EQ(kinds_of(root->children[0]), (std::vector<int>{FIFF_NOP}));
  EXPECT_EQ(root->children[0]->nent_tree, 6);
  EXPECT_EQ(root->children[0]->children[0]->nent_tree, 3);
}

TEST_F(BlockTree, TooShortTagsFailCleanly) {
  struct Case {
    const char *name;
    int kind;
    int type;
    int size;
  };
  // A block start needs four bytes for the block's kind and an identifier needs 20, so even 16 is
  // one word short.
  const Case cases[] = {
      {"block start without data", FIFF_BLOCK_START, FIFFT_INT, 0},
      {"block start of two bytes", FIFF_BLOCK_START, FIFFT_SHORT, 2},
      {"short block id", FIFF_BLOCK_ID, FIFFT_ID_STRUCT, 8},
      {"short parent block id", FIFF_PARENT_BID, FIFFT_ID_STRUCT, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fif f = file_head();
    if (c.kind != FIFF_BLOCK_START) f.start(100);
    const int pos = f.tag(c.kind, c.type, Bytes(c.size, 1));
    if (c.kind != FIFF_BLOCK_START) f.end(100);
    f.nop();
    err_clear_error();
    EXPECT_FALSE(open(f));
    char expected[100];
    std::snprintf(expected, sizeof(expected),
                  "Tag of kind %d at position %d is too short (%d bytes)", c.kind, pos, c.size);
    EXPECT_EQ(stored_error(), expected);
  }
}

TEST_F(BlockTree, UnreadableBlockStartFailsTheBuild) {
  Fif f = file_head();
  const int pos = f.pos();
  // A bare 16-byte tag header in big-endian order: kind, type, size 4 and a last word of 0. The
  // four data bytes it announces are missing, so reading the block's kind runs into the end of the
  // file.
  f.b.insert(f.b.end(), {0, 0, 0, FIFF_BLOCK_START, 0, 0, 0, FIFFT_INT, 0, 0, 0, 4, 0, 0, 0, 0});
  EXPECT_FALSE(open(f));
  EXPECT_EQ(stored_error(), "Failed to read tag data (pos = " + std::to_string(pos) +
                                " kind = 104 size = 4)");
}

TEST_F(BlockTree, NestingIsBoundedAtTheMaximumDepth) {
  for (int depth : {FIFF_MAX_BLOCK_DEPTH, FIFF_MAX_BLOCK_DEPTH + 1}) {
    SCOPED_TRACE(depth);
    Fif f = file_head();
    for (int k = 0; k < depth; k++) f.start(100 + k % 10);
    f.int_tag(FIFF_NCHAN, 1);
    for (int k = depth - 1; k >= 0; k--) f.end(100 + k % 10);
    f.nop();
    err_clear_error();
    FiffFile file = open(f);
    if (depth > FIFF_MAX_BLOCK_DEPTH) {
      EXPECT_FALSE(file);
      EXPECT_EQ(stored_error(), "Blocks nested too deeply in " + path("in.fif"));
      continue;
    }
    ASSERT_TRUE(file) << stored_error();
    // The root is the one node beyond the depth and does not count towards the limit.
    EXPECT_EQ(fiff_dir_tree_count(file->dirtree), depth + 1);
    fiffDirNode node = file->dirtree;
    int levels = 0;
    while (node->nchild == 1) {
      node = node->children[0];
      levels++;
      // What remains is a start and an end tag for each level from here down, plus NCHAN: 2001
      // entries at the first of 1000 levels, 3 at the last.
      EXPECT_EQ(node->nent_tree, 2 * (depth - levels + 1) + 1);
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(kinds_of(node), (std::vector<int>{FIFF_NCHAN}));
  }
}

TEST_F(BlockTree, CreateReplacesTheTreeAndNeedsAStream) {
  Fif f = file_head();
  f.start(100);
  f.end(100);
  f.nop();
  FiffFile file = open(f);
  ASSERT_TRUE(file) << stored_error();
  // Releases the old tree, so node pointers taken before this call would be stale after it.
  ASSERT_EQ(fiff_dir_tree_create(file.get()), 0);
  EXPECT_EQ(fiff_dir_tree_count(file->dirtree), 2);

  FILE *fd = file->fd;
  // Without a stream the build fails, and the old tree is gone too: dirtree must be null, not left
  // pointing at released nodes.
  file->fd = nullptr;
  EXPECT_EQ(fiff_dir_tree_create(file.get()), -1);
  EXPECT_EQ(file->dirtree, nullptr);
  // Put back so that the record has its stream again before file is destroyed.
  file->fd = fd;
  fiff_dir_tree_free(nullptr);
}

}  // namespace
