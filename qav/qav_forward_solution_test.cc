// Forward solutions: which block serves which method, the attributes read
// beside the matrix, and the checks when MEG and EEG are read together.
// Files are written through the library's writers.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff.h"
#include "qav/qav_allocs.h"
#include "qav/qav_named_matrix.h"
#include "qav/qav_read_forward_solution.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

std::string stored() {
  const char *m = err_get_error();
  return m ? m : "<none>";
}

// One forward-solution block; a field below 0 (or a method of 0) is left out.
struct Block {
  int method;
  int nrow = 2;            // source points: rows of the matrix
  int source_ori = 1;
  int coord_frame = -1;    // absent
  bool nsource = true;
  bool nchan = true;
  bool matrix = true;
  bool empty_method = false;  // a FIFF_QAV_METHOD tag without data
};

class ForwardSolution : public testing::Test {
 protected:
  // Row i of a block's matrix holds (first + i, first + i + 0.5, ...).
  void write(const std::vector<Block> &blocks, bool any_block = true) {
    FILE *f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_GT(fiff_start_file(f), 0);
    float first = 1.0f;
    for (const Block &b : blocks) {
      if (!any_block) break;
      fiff_start_block(f, FIFFB_QAV_FORWARD_SOLUTION);
      if (b.empty_method) {
        fiffTagRec t = {FIFF_QAV_METHOD, FIFFT_INT, 0, 0, nullptr};
        fiff_write_tag(f, &t);
      } else if (b.method != 0) {
        fiff_write_int_tag(f, FIFF_QAV_METHOD, b.method);
      }
      if (b.source_ori >= 0) fiff_write_int_tag(f, FIFF_QAV_SOURCE_ORIENTATION, b.source_ori);
      if (b.coord_frame >= 0) fiff_write_int_tag(f, FIFF_QAV_COORD_FRAME, b.coord_frame);
      if (b.nsource) fiff_write_int_tag(f, FIFF_QAV_NSOURCE, b.nrow);
      if (b.nchan) fiff_write_int_tag(f, FIFF_NCHAN, 3);
      if (b.matrix) {
        float **data = qav_cmatrix(b.nrow, 3);
        for (int i = 0; i < b.nrow; i++)
          for (int j = 0; j < 3; j++) data[i][j] = first + (float)i + 0.5f * (float)j;
        qavNamedMatrix m = qav_build_named_matrix(b.nrow, 3, nullptr, nullptr, data);
        EXPECT_EQ(qav_write_named_matrix(f, FIFF_QAV_FORWARD_SOLUTION, m), 0);
        qav_free_named_matrix(m);
      }
      fiff_end_block(f, FIFFB_QAV_FORWARD_SOLUTION);
      first += 100.0f;
    }
    ASSERT_GT(fiff_end_file(f), 0);
    ASSERT_EQ(std::fclose(f), 0);
  }

  // Reads; on failure the outputs must be as they were.
  int read(int meg, int eeg) {
    qav_free_named_matrix(meg_);
    qav_free_named_matrix(eeg_);
    meg_ = eeg_ = nullptr;
    qavNamedMatrix m = sentinel(), e = sentinel();
    int ori = -7, frame = -7;
    const int res = qav_read_forward_solution(path_.c_str(), meg, eeg, &m, &e, &ori, &frame);
    if (res != 0) {
      EXPECT_EQ(m, sentinel());
      EXPECT_EQ(e, sentinel());
      EXPECT_EQ(ori, -7);
      EXPECT_EQ(frame, -7);
      return res;
    }
    if (m != sentinel()) meg_ = m;
    if (e != sentinel()) eeg_ = e;
    ori_ = ori;
    frame_ = frame;
    return res;
  }
  qavNamedMatrix sentinel() { return reinterpret_cast<qavNamedMatrix>(&dir_); }

  ~ForwardSolution() override {
    qav_free_named_matrix(meg_);
    qav_free_named_matrix(eeg_);
  }

  test_support::TempDir dir_;
  std::string path_ = dir_.file("fwd.fif");
  qavNamedMatrix meg_ = nullptr, eeg_ = nullptr;
  int ori_ = 0, frame_ = 0;
};

const int MEG = FIFFV_QAV_METHOD_MEG, EEG = FIFFV_QAV_METHOD_EEG;

TEST_F(ForwardSolution, MegEegAndBoth) {
  Block meg{MEG};
  meg.coord_frame = 5;
  Block eeg{EEG};
  eeg.coord_frame = 5;
  write({meg, eeg});
  ASSERT_EQ(read(1, 0), 0) << stored();
  ASSERT_NE(meg_, nullptr);
  EXPECT_EQ(eeg_, nullptr);  // not written with MEG only
  EXPECT_EQ(meg_->nrow, 2);
  EXPECT_EQ(meg_->data[1][2], 3.0f);
  EXPECT_EQ(ori_, 1);
  EXPECT_EQ(frame_, 5);
  ASSERT_EQ(read(0, 1), 0) << stored();
  EXPECT_EQ(meg_, nullptr);
  ASSERT_NE(eeg_, nullptr);
  EXPECT_EQ(eeg_->data[0][0], 101.0f);
  ASSERT_EQ(read(1, 1), 0) << stored();
  EXPECT_EQ(meg_->data[0][0], 1.0f);
  EXPECT_EQ(eeg_->data[0][0], 101.0f);
  // Neither: only a forward-solution block must be there.
  ASSERT_EQ(read(0, 0), 0);
  EXPECT_EQ(meg_, nullptr);
}

// The later block of a method wins; blocks without a readable method, or
// with another one, are passed over; an absent frame is the head frame.
TEST_F(ForwardSolution, WhichBlockServes) {
  Block no_method{0};
  Block empty_method{MEG};
  empty_method.empty_method = true;
  Block other{7};
  write({Block{MEG}, no_method, Block{MEG}, empty_method, other});
  ASSERT_EQ(read(1, 0), 0) << stored();
  EXPECT_EQ(meg_->data[0][0], 201.0f);  // the third block
  EXPECT_EQ(frame_, FIFFV_COORD_HEAD);
}

TEST_F(ForwardSolution, MismatchesAndMissingParts) {
  Block meg{MEG}, eeg{EEG};
  struct Case {
    const char *what;
    std::vector<Block> blocks;
    int meg, eeg;
    std::string message;
  };
  Block eeg_rows{EEG};
  eeg_rows.nrow = 3;
  Block meg_cols{MEG};  // same rows, other columns would still match: rows are compared
  Block eeg_ori{EEG};
  eeg_ori.source_ori = 2;
  Block eeg_frame{EEG};
  eeg_frame.coord_frame = 5;
  Block eeg_head{EEG};
  eeg_head.coord_frame = FIFFV_COORD_HEAD;  // absent in the MEG block: both head
  Block meg_no_ori{MEG};
  meg_no_ori.source_ori = -1;
  Block meg_no_nsource{MEG};
  meg_no_nsource.nsource = false;
  Block eeg_no_nchan{EEG};
  eeg_no_nchan.nchan = false;
  Block meg_no_matrix{MEG};
  meg_no_matrix.matrix = false;
  Block eeg_no_matrix{EEG};
  eeg_no_matrix.matrix = false;
  const Case cases[] = {
      {"only EEG, MEG asked", {eeg}, 1, 0, "MEG forward solution not found."},
      {"only MEG, EEG asked", {meg}, 0, 1, "EEG forward solution not found."},
      {"rows differ", {meg, eeg_rows}, 1, 1,
       "Number of source points does not match in the MEG and EEG forward matrices."},
      {"orientations differ", {meg, eeg_ori}, 1, 1,
       "Source orientation constraints do not match between MEG and EEG"},
      {"frames differ", {meg, eeg_frame}, 1, 1,
       "Forward calculation coordinate frames do not match between MEG and EEG"},
      {"no orientation", {meg_no_ori}, 1, 0,
       "Desired tag (unknown [3521]) not found"},
      {"no source count", {meg_no_nsource}, 1, 0,
       "Desired tag (unknown [3512]) not found"},
      {"no channel count", {meg, eeg_no_nchan}, 1, 1,
       "Desired tag (nchan           [200]) not found"},
      {"no MEG matrix", {meg_no_matrix}, 1, 0, "MEG forward solution matrix not found"},
      {"no EEG matrix", {eeg_no_matrix}, 0, 1, "EEG forward solution matrix not found"},
  };
  for (const Case &c : cases) {
    write(c.blocks);
    err_clear_error();
    EXPECT_EQ(read(c.meg, c.eeg), -1) << c.what;
    EXPECT_EQ(stored(), c.message) << c.what;
  }
  write({meg_cols, eeg_head});
  EXPECT_EQ(read(1, 1), 0) << stored();
}

TEST_F(ForwardSolution, NoBlockOrNoFile) {
  write({}, false);
  EXPECT_EQ(read(0, 0), -1);
  EXPECT_EQ(stored(), "Could not find any forward solutions.");
  path_ = dir_.file("missing.fif");
  EXPECT_EQ(read(1, 0), -1);
  EXPECT_EQ(stored(), path_ + " : No such file or directory");
}

}  // namespace
