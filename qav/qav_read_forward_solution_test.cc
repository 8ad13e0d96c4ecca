// Channel information: the table in scan order, the lists by kind, the
// sources of the device-to-head transformation, refusals of what the file
// cannot mean, and the location check of EEG channels. Files are written
// byte by byte.
#include "qav/qav_read_forward_solution.h"

#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

using fiff_test::Bytes;
using fiff_test::ch_info_bytes;
using fiff_test::Fif;
using fiff_test::stored_error;
using fiff_test::trans_bytes;

const fiffIdRec kFileId = {FIFFC_VERSION, {1, 2}, {3, 4}};
const fiffIdRec kParentId = {FIFFC_VERSION, {5, 6}, {7, 8}};
const float kMove[3] = {0.01f, 0.02f, 0.03f};

// The start of every file: identifier and directory pointer (no directory).
Fif file_start() {
  Fif f;
  f.id_tag(FIFF_FILE_ID, kFileId);
  f.int_tag(FIFF_DIR_POINTER, -1);
  return f;
}

void ch_tag(Fif *f, int scan, int kind, const char *name) {
  f->tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, ch_info_bytes(scan, kind, name));
}

void trans_tag(Fif *f, int from, int to, float move0 = kMove[0]) {
  const float move[3] = {move0, kMove[1], kMove[2]};
  f->tag(FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, trans_bytes(from, to, move));
}

// A measurement info block with NCHAN 3 and the channels in the scan order
// given, then the end of the file.
Bytes three_channels(std::vector<int> scans) {
  Fif f = file_start();
  f.start(FIFFB_MEAS_INFO);
  f.int_tag(FIFF_NCHAN, 3);
  for (int s : scans) ch_tag(&f, s, FIFFV_MEG_CH, ("MEG " + std::to_string(s)).c_str());
  f.end(FIFFB_MEAS_INFO);
  f.nop();
  return f.b;
}

class ChannelInfo : public testing::Test {
 protected:
  const char *write(const Bytes &b) {
    std::ofstream(path_, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
    return path_.c_str();
  }

  // The names of the table read from b, or {"<failed>"}; outputs must stay
  // untouched on failure.
  std::vector<std::string> all_names(const Bytes &b) {
    fiffChInfo chs = reinterpret_cast<fiffChInfo>(&sentinel_);
    int n = -7;
    if (qav_read_all_ch_info(write(b), &chs, &n) != 0) {
      EXPECT_EQ(chs, reinterpret_cast<fiffChInfo>(&sentinel_));
      EXPECT_EQ(n, -7);
      return {"<failed>"};
    }
    std::vector<std::string> names;
    for (int k = 0; k < n; k++) {
      EXPECT_EQ(chs[k].scanNo, k + 1);
      names.push_back(chs[k].ch_name);
    }
    if (n == 0) {
      EXPECT_EQ(chs, nullptr);
    }
    std::free(chs);
    return names;
  }

  test_support::TempDir dir_;
  std::string path_ = dir_.file("f.fif");
  int sentinel_ = 0;
};

TEST_F(ChannelInfo, TableIsInScanOrder) {
  EXPECT_EQ(all_names(three_channels({3, 1, 2})),
            (std::vector<std::string>{"MEG 1", "MEG 2", "MEG 3"}));
}

// The parent block wins over the measurement info; only the block's own
// tags count; a later count starts the table afresh.
TEST_F(ChannelInfo, WhichBlockAndWhichTags) {
  Fif f = file_start();
  f.start(FIFFB_MEAS_INFO);
  f.int_tag(FIFF_NCHAN, 1);
  ch_tag(&f, 1, FIFFV_MEG_CH, "FROM 101");
  f.end(FIFFB_MEAS_INFO);
  f.start(FIFFB_QAV_PARENT_MEAS_INFO);
  f.int_tag(FIFF_NCHAN, 5);
  ch_tag(&f, 4, FIFFV_MEG_CH, "DROPPED");
  f.int_tag(FIFF_NCHAN, 2);
  ch_tag(&f, 2, FIFFV_EEG_CH, "B");
  f.start(FIFFB_HPI_RESULT);
  ch_tag(&f, 3, FIFFV_MEG_CH, "NESTED");  // out of range if it were read
  f.end(FIFFB_HPI_RESULT);
  ch_tag(&f, 1, FIFFV_EEG_CH, "A");
  f.end(FIFFB_QAV_PARENT_MEAS_INFO);
  f.nop();
  EXPECT_EQ(all_names(f.b), (std::vector<std::string>{"A", "B"}));

  Fif empty = file_start();
  empty.start(FIFFB_MEAS_INFO);
  empty.int_tag(FIFF_SFREQ, 1000);
  empty.end(FIFFB_MEAS_INFO);
  empty.nop();
  EXPECT_EQ(all_names(empty.b), std::vector<std::string>{});
}

TEST_F(ChannelInfo, Refusals) {
  struct Case {
    const char *what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"scan number 0", three_channels({1, 0, 2}), "FIFF_CH_INFO : scan # out of range 0 (3)!"},
      {"scan number 4", three_channels({1, 2, 4}), "FIFF_CH_INFO : scan # out of range 4 (3)!"},
      {"one missing", three_channels({1, 3}), "Some of the channel information was missing."},
      {"one repeated", three_channels({1, 3, 1}), "Some of the channel information was missing."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(all_names(c.file), std::vector<std::string>{"<failed>"}) << c.what;
    EXPECT_EQ(stored_error(), c.message) << c.what;
  }

  // Counts: negative, more channels than the file could hold, none yet.
  struct Count {
    int nchan;
    std::string message;
  } counts[] = {
      {-1, "FIFF_NCHAN : invalid number of channels -1"},
      {100000, "FIFF_NCHAN : invalid number of channels 100000"},
  };
  for (const Count &c : counts) {
    Fif f = file_start();
    f.start(FIFFB_MEAS_INFO);
    f.int_tag(FIFF_NCHAN, c.nchan);
    f.end(FIFFB_MEAS_INFO);
    f.nop();
    EXPECT_EQ(all_names(f.b), std::vector<std::string>{"<failed>"}) << c.nchan;
    EXPECT_EQ(stored_error(), c.message);
  }
  Fif before = file_start();
  before.start(FIFFB_MEAS_INFO);
  ch_tag(&before, 1, FIFFV_MEG_CH, "EARLY");
  before.end(FIFFB_MEAS_INFO);
  before.nop();
  EXPECT_EQ(all_names(before.b), std::vector<std::string>{"<failed>"});
  EXPECT_EQ(stored_error(), "FIFF_CH_INFO : scan # out of range 1 (0)!");

  Fif none = file_start();
  none.nop();
  EXPECT_EQ(all_names(none.b), std::vector<std::string>{"<failed>"});
  EXPECT_EQ(stored_error(), "Could not find the channel information.");
}

// Tags too short for their value: positions are those of the tags.
TEST_F(ChannelInfo, ShortTagsAreRefused) {
  struct Case {
    int kind;
    int type;
    int bytes;
  } cases[] = {
      {FIFF_NCHAN, FIFFT_INT, 2},
      {FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, 40},
      {FIFF_PARENT_BID, FIFFT_ID_STRUCT, 12},
      {FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, 100},
  };
  for (const Case &c : cases) {
    Fif f = file_start();
    f.start(FIFFB_MEAS_INFO);
    const int pos = f.tag(c.kind, c.type, Bytes((size_t)c.bytes, 0));
    f.end(FIFFB_MEAS_INFO);
    f.nop();
    write(f.b);
    fiffChInfo meg = nullptr;
    int nmeg = 0;
    fiffId id = nullptr;
    EXPECT_EQ(qav_read_meg_eeg_ch_info(path_.c_str(), &meg, &nmeg, nullptr, nullptr, nullptr, &id),
              -1);
    EXPECT_EQ(stored_error(), "Tag of kind " + std::to_string(c.kind) + " at position " +
                                  std::to_string(pos) + " is too short (" +
                                  std::to_string(c.bytes) + " bytes)");
    // The table reader does not look at transformations (a short identifier
    // is refused already when the file is opened).
    const bool table_reads_it = c.kind != FIFF_TRANSFORM;
    EXPECT_EQ(all_names(f.b) == std::vector<std::string>{"<failed>"}, table_reads_it) << c.kind;
  }
}

// A file of 306 MEG, 3 compensation, 60 EEG and 10 other channels, the
// kinds interleaved.
Bytes mixed_channels() {
  Fif f = file_start();
  f.start(FIFFB_MEAS_INFO);
  f.int_tag(FIFF_NCHAN, 379);
  f.id_tag(FIFF_PARENT_BID, kParentId);
  trans_tag(&f, FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD);
  int left[4] = {306, 3, 60, 10};
  const int kinds[4] = {FIFFV_MEG_CH, FIFFV_MEG_COMP_CH, FIFFV_EEG_CH, 3};
  for (int scan = 379, j = 0; scan >= 1; j = (j + 1) % 4) {  // backwards, in turn
    if (left[j] == 0) continue;
    left[j]--;
    ch_tag(&f, scan, kinds[j], std::to_string(scan).c_str());
    scan--;
  }
  f.end(FIFFB_MEAS_INFO);
  f.nop();
  return f.b;
}

void expect_list(fiffChInfo chs, int n, int count, int kind) {
  ASSERT_EQ(n, count);
  ASSERT_NE(chs, nullptr);
  for (int k = 0; k < n; k++) {
    EXPECT_EQ(chs[k].kind, kind);
    if (k > 0) {
      EXPECT_LT(chs[k - 1].scanNo, chs[k].scanNo);
    }
  }
}

TEST_F(ChannelInfo, ListsByKind) {
  const char *path = write(mixed_channels());
  fiffChInfo meg = nullptr, comp = nullptr, eeg = nullptr;
  int nmeg = 0, ncomp = 0, neeg = 0;
  fiffCoordTrans t = nullptr;
  fiffId id = nullptr;
  ASSERT_EQ(qav_read_meg_comp_eeg_ch_info(path, &meg, &nmeg, &comp, &ncomp, &eeg, &neeg, &t, &id),
            0)
      << stored_error();
  expect_list(meg, nmeg, 306, FIFFV_MEG_CH);
  expect_list(comp, ncomp, 3, FIFFV_MEG_COMP_CH);
  expect_list(eeg, neeg, 60, FIFFV_EEG_CH);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->move[2], kMove[2]);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->machid[1], kParentId.machid[1]);
  for (void *p : {(void *)meg, (void *)comp, (void *)eeg, (void *)t, (void *)id}) std::free(p);

  // Without compensation outputs those channels are dropped; null outputs
  // release their items.
  meg = eeg = nullptr;
  ASSERT_EQ(qav_read_meg_eeg_ch_info(path, &meg, &nmeg, &eeg, &neeg, nullptr, nullptr), 0);
  expect_list(meg, nmeg, 306, FIFFV_MEG_CH);
  expect_list(eeg, neeg, 60, FIFFV_EEG_CH);
  std::free(meg);
  std::free(eeg);
  ASSERT_EQ(qav_read_meg_comp_eeg_ch_info(path, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr),
            0);

  // No channel of a kind: a null list and 0.
  meg = reinterpret_cast<fiffChInfo>(&sentinel_);
  nmeg = -1;
  ASSERT_EQ(qav_read_meg_eeg_ch_info(write(three_channels({1, 2, 3})), &eeg, &neeg, &meg, &nmeg,
                                     nullptr, &id),
            0);
  EXPECT_EQ(meg, nullptr);
  EXPECT_EQ(nmeg, 0);
  EXPECT_EQ(id, nullptr);  // no FIFF_PARENT_BID
  std::free(eeg);
}

// Where the device-to-head transformation comes from. Each transformation
// is told apart by its first translation.
TEST_F(ChannelInfo, TransformSources) {
  struct Trans {
    int from, to;
    float move0;
  };
  struct Case {
    const char *what;
    std::vector<Trans> before, in_block;  // before: a block ahead of the channels
    float move0;                          // of the result; NaN for none
  } cases[] = {
      {"the block's own", {}, {{1, 4, 0.01f}}, 0.01f},
      {"the block's last", {{1, 4, 0.03f}}, {{1, 4, 0.01f}, {1, 4, 0.02f}}, 0.02f},
      {"the last clears it: the file's first",
       {{1, 4, 0.03f}},
       {{1, 4, 0.01f}, {4, 5, 0.0f}},
       0.03f},
      {"the inverse of head to device", {}, {{4, 1, 0.01f}}, -0.01f},
      {"another block", {{1, 4, 0.03f}}, {}, 0.03f},
      {"none at all", {{4, 5, 0.03f}}, {}, std::nanf("")},
  };
  for (const Case &c : cases) {
    Fif f = file_start();
    f.start(FIFFB_HPI_RESULT);
    for (const Trans &t : c.before) trans_tag(&f, t.from, t.to, t.move0);
    f.end(FIFFB_HPI_RESULT);
    f.start(FIFFB_MEAS_INFO);
    f.int_tag(FIFF_NCHAN, 1);
    ch_tag(&f, 1, FIFFV_MEG_CH, "MEG 1");
    for (const Trans &t : c.in_block) trans_tag(&f, t.from, t.to, t.move0);
    f.end(FIFFB_MEAS_INFO);
    f.nop();
    const char *path = write(f.b);
    fiffCoordTrans t = reinterpret_cast<fiffCoordTrans>(&sentinel_);
    const int res = qav_read_meg_eeg_ch_info(path, nullptr, nullptr, nullptr, nullptr, &t, nullptr);
    if (std::isnan(c.move0)) {
      EXPECT_EQ(res, -1) << c.what;
      EXPECT_EQ(stored_error(), "MEG -> head coordinate transformation not found.") << c.what;
      EXPECT_EQ(t, reinterpret_cast<fiffCoordTrans>(&sentinel_));
    } else {
      ASSERT_EQ(res, 0) << c.what << ": " << stored_error();
      EXPECT_EQ(t->from, FIFFV_COORD_DEVICE) << c.what;
      EXPECT_EQ(t->to, FIFFV_COORD_HEAD) << c.what;
      EXPECT_NEAR(t->move[0], c.move0, 1e-7) << c.what;
      std::free(t);
    }
    // Without an output for it, no transformation is looked for.
    EXPECT_EQ(qav_read_meg_eeg_ch_info(path, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
  }
}

TEST(CheckChInfo, EegChannelsNeedLocations) {
  const float nan = std::nanf("");
  struct Case {
    int kind;
    float r0[3];
    int res;
  } cases[] = {
      {FIFFV_EEG_CH, {0.01f, 0.01f, 0.01f}, -1},  // about 1.73 cm
      {FIFFV_EEG_CH, {0.0f, 0.0f, 0.0f}, -1},
      {FIFFV_EEG_CH, {0.02f, 0.0f, 0.0f}, 0},
      {FIFFV_EEG_CH, {0.0f, -0.05f, 0.07f}, 0},
      {FIFFV_EEG_CH, {nan, 0.0f, 0.0f}, 0},
      {FIFFV_MEG_CH, {0.0f, 0.0f, 0.0f}, 0},
  };
  for (const Case &c : cases) {
    fiffChInfoRec chs[2] = {};
    chs[0].kind = FIFFV_EEG_CH;
    chs[0].chpos.r0[0] = 0.1f;
    chs[1].kind = c.kind;
    std::copy(c.r0, c.r0 + 3, chs[1].chpos.r0);
    err_clear_error();
    EXPECT_EQ(qav_check_chinfo(chs, 2), c.res) << c.r0[0] << " " << c.r0[1] << " " << c.r0[2];
    if (c.res != 0) {
      EXPECT_EQ(stored_error(), "Some EEG channels do not have locations assigned.");
    }
  }
  EXPECT_EQ(qav_check_chinfo(nullptr, 0), 0);
}

}  // namespace
