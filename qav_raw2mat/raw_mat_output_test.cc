// The output file: variable names, the description's fields in order and
// only when present, per-channel rows following the picks, and no trace of
// a failed write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "err/errors.h"
#include "qav/qav_handles.h"
#include "qav_raw2mat/mat_read_test_util.h"
#include "qav_raw2mat/raw_mat_output.h"
#include "qav_raw2mat/test_util.h"

namespace {

using qav_test::MatValue;
using qav_test::MatVariables;
using qav_test::TempDir;
using Fields = std::vector<std::string>;


// Runs write_raw_file against a small generated recording and reads the resulting MAT file back to
// compare it with the description in memory. SetUp builds the recording afresh for each test and
// loads its description into info_, so a test may alter that description without touching the
// others. A test then calls write, which starts from a cleared error text, and afterwards either
// read for the variables or err_get_error for the message. Two tests aim at paths where the write
// has to fail, and check what is reported and what is left on disk.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qav_test::make_sample(
        dir_, "raw.fif",
        {"--meg", "3", "--eeg", "1", "--stim", "1", "--seconds", "0.1", "--bufsize", "100"}));
    // The handle goes into info_ only after the load is asserted to have succeeded; from then on
    // info_ releases it.
    qavRawInfo info = nullptr;
    ASSERT_EQ(qav_load_raw_info(dir_.file("raw.fif").c_str(), 0, &info), 0);
    info_.reset(info);
    ASSERT_EQ(info_->nchan, 5);
    // The later tests rely on index 4 being the stimulus channel, 3 + 1 + 1 channels having been
    // asked for.
    ASSERT_EQ(std::string(info_->chInfo[4].ch_name), "STI 014");
  }

  // write_raw_file with a small int16 matrix (unless info_only) and the
  // given picks; the captured standard error in *err.
  int write(const std::string &name, const char *vartag, const std::vector<int> &picks,
            bool info_only = false, std::string *err = nullptr) {
    // Stays null for info_only, so that no data variable is written. Otherwise the matrix has one
    // row per pick and 3 columns, matching the sample count passed below, and is handed to
    // write_raw_file without being destroyed here.
    mxArray *raw = nullptr;
    if (!info_only) {
      const mwSize dims[2] = {picks.size(), 3};
      raw = mxCreateNumericArray(2, dims, mxINT16_CLASS, mxREAL);
    }
    bufDefRec table[1] = {{2, 1000, 0, 3}};
    err_clear_error();
    qav_test::StderrCapture cap(dir_);
    int res = write_raw_file(name.c_str(), vartag, raw, info_.get(), picks.data(),
                             static_cast<int>(picks.size()), 3, info_only ? table : nullptr,
                             info_only ? 1 : 0);
    if (err) *err = cap.text();
    return res;
  }

  // Takes a name inside dir_, whereas write takes a complete path; that is what lets write aim at
  // a device.
  MatVariables read(const std::string &name) {
    return qav_test::read_mat(qav_test::read_file(dir_.file(name)));
  }

  TempDir dir_;
  qav::RawInfoPtr info_;
};

TEST_F(Output, VariablesAndFieldsInOrder) {
  const std::vector<int> all = {0, 1, 2, 3, 4};
  std::string err;
  ASSERT_EQ(write(dir_.file("data.mat"), "run1", all, false, &err), 0) << err_get_error();
  MatVariables vars = read("data.mat");
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].first, "run1_raw");
  EXPECT_EQ(vars[0].second.field_names(), Fields{"data"});
  EXPECT_EQ(vars[1].first, "run1_raw_info");
  EXPECT_EQ(vars[1].second.field_names(),
            (Fields{"orig_file", "nchan", "nsamp", "sfreq", "highpass", "lowpass", "ch_names",
                    "ch_types", "ch_lognos", "ch_units", "ch_pos", "ch_cals", "meg_head_trans"}));
  // The whole text is compared, so a missing, additional or reordered step fails here even if the
  // file itself is right.
  EXPECT_EQ(err, "Writing " + dir_.file("data.mat") +
                     "...\n\tRaw data...done.\n\tFilename...done.\n\tnchan...done.\n"
                     "\tnsamp...done.\n\tsampling frequency...done.\n\thighpass...done.\n"
                     "\tlowpass...done.\n\tchannel names...done.\n\tchannel types...done.\n"
                     "\tlogical channel nos...done.\n\tunits...done.\n"
                     "\tchannel locations...done.\n\tCalibration coeffs...done.\n"
                     "\tMEG -> head transform...done.\nDone.\n");

  ASSERT_EQ(write(dir_.file("info.mat"), nullptr, all, true), 0) << err_get_error();
  vars = read("info.mat");
  // Without a matrix the description is the only variable, and a null tag gives the prefix QAV
  // where the tag run1 gave run1.
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].first, "QAV_raw_info");
  const Fields names = vars[0].second.field_names();
  // Must stop the test when it fails, since the next check forms an iterator 5 names past the
  // start.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(Fields(names.begin(), names.begin() + 5),
            (Fields{"orig_file", "nchan", "nsamp", "bufs", "sfreq"}));
  const MatValue &bufs = vars[0].second.field("bufs");
  // Class 12 is mxINT32_CLASS. Row 0 is the single table entry of write, and its column 1 is the
  // second member, 1000.
  EXPECT_EQ(bufs.cls, 12);
  EXPECT_EQ(bufs.at<int32_t>(0, 1), 1000);
}

TEST_F(Output, ChannelRowsFollowThePicks) {
  std::strcpy(info_->chInfo[1].ch_name, "sTi 014");  // the rule ignores case
  // Neither sorted nor unique: the rows must keep this order and repeat channel 0, giving 4 rows
  // although the recording has 5 channels.
  const std::vector<int> picks = {4, 1, 0, 0};
  ASSERT_EQ(write(dir_.file("o.mat"), nullptr, picks), 0) << err_get_error();
  MatVariables vars = read("o.mat");
  const MatValue &d = vars.at(1).second;
  EXPECT_EQ(d.field("nchan").at<int32_t>(0, 0), 4);
  EXPECT_EQ(d.field("nsamp").at<int32_t>(0, 0), 3);
  EXPECT_EQ(d.field("orig_file").row_text(0), dir_.file("raw.fif"));
  const MatValue &names = d.field("ch_names"), &types = d.field("ch_types"),
                 &lognos = d.field("ch_lognos"), &units = d.field("ch_units"),
                 &pos = d.field("ch_pos"), &cals = d.field("ch_cals");
  ASSERT_EQ(names.rows(), 4u);
  ASSERT_EQ(pos.cols(), 12u);
  for (size_t k = 0; k < picks.size(); k++) {
    SCOPED_TRACE(k);
    const fiffChInfoRec &ch = info_->chInfo[picks[k]];
    EXPECT_EQ(names.row_text(k), ch.ch_name);
    EXPECT_EQ(types.at<int32_t>(k, 0), ch.kind);
    EXPECT_EQ(types.at<int32_t>(k, 1), ch.chpos.coil_type);
    EXPECT_EQ(lognos.at<int32_t>(k, 0), ch.logNo);
    EXPECT_EQ(units.at<int32_t>(k, 0), ch.unit);
    EXPECT_EQ(units.at<int32_t>(k, 1), ch.unit_mul);
    const float *vecs[4] = {ch.chpos.r0, ch.chpos.ex, ch.chpos.ey, ch.chpos.ez};
    // The 12 columns are the four vectors end to end: column 7 is vecs[2][1], the second component
    // of ey. Widening a float to double is exact, so equality can be asked for.
    for (size_t j = 0; j < 12; j++)
      EXPECT_EQ(pos.at<double>(k, j), static_cast<double>(vecs[j / 3][j % 3])) << j;
    EXPECT_EQ(cals.at<double>(k, 0), static_cast<double>(ch.range));
    // Rows 0 and 1 carry the trigger name and get a calibration of 1; rows 2 and 3 keep the stored
    // one. The range in column 0 is the stored value for all four.
    const bool stim = picks[k] == 4 || picks[k] == 1;
    EXPECT_EQ(cals.at<double>(k, 1), stim ? 1.0 : static_cast<double>(ch.cal));
  }
  EXPECT_NE(info_->chInfo[1].cal, 1.0f);  // the rule, not the file, gave the 1

  ASSERT_NE(info_->trans, nullptr);
  const MatValue &t = d.field("meg_head_trans");
  ASSERT_EQ(t.rows(), 4u);
  ASSERT_EQ(t.cols(), 4u);
  // The rotation fills the upper left 3 by 3 block, the translation the last column, and the
  // bottom row is 0 0 0 1.
  for (size_t i = 0; i < 3; i++) {
    for (size_t j = 0; j < 3; j++) EXPECT_EQ(t.at<double>(i, j), info_->trans->rot[i][j]);
    EXPECT_EQ(t.at<double>(i, 3), info_->trans->move[i]);
    EXPECT_EQ(t.at<double>(3, i), 0.0);
  }
  EXPECT_EQ(t.at<double>(3, 3), 1.0);
}

TEST_F(Output, OptionalFieldsOnlyWhenPresent) {
  // Both are set to zero because they are treated differently: a zero lowpass is left out, while a
  // zero highpass is still written.
  info_->lowpass = 0.0f;
  info_->highpass = 0.0f;
  std::free(info_->trans);
  // Cleared after the free, so that the writer sees no transform and info_ does not release it a
  // second time.
  info_->trans = nullptr;
  ASSERT_EQ(write(dir_.file("o.mat"), nullptr, {0}), 0) << err_get_error();
  MatVariables vars = read("o.mat");
  // The description is the second variable here, behind the data.
  const MatValue &d = vars.at(1).second;
  EXPECT_FALSE(d.has("lowpass"));
  EXPECT_FALSE(d.has("meg_head_trans"));
  ASSERT_TRUE(d.has("highpass"));
  EXPECT_EQ(d.field("highpass").at<double>(0, 0), 0.0);
}

TEST_F(Output, FailedWriteLeavesTheOldFileAlone) {
  const std::string path = dir_.file("keep.mat");
  { std::ofstream(path) << "the user's file"; }
  // A name MATLAB cannot load is refused by the writer after the file was opened.
  EXPECT_EQ(write(path, "1bad", {0, 1}), -1);
  EXPECT_STREQ(err_get_error(), "Could not write structure");
  EXPECT_EQ(qav_test::read_file(path), "the user's file");
  size_t files = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir_.path())) files++;
  EXPECT_EQ(files, 2u);  // raw.fif and keep.mat: no temporary file stays behind

  // The parent directories do not exist, so this fails when the file is created, earlier than the
  // refused name above, and the message carries the system's reason.
  const std::string nowhere = dir_.file("no/such/dir/o.mat");
  EXPECT_EQ(write(nowhere, nullptr, {0}), -1);
  EXPECT_EQ(std::string(err_get_error()),
            "Could not create file " + nowhere + " : No such file or directory");
}

TEST_F(Output, FailureAtCloseIsAFailure) {
  // /dev/full takes the file as it is (no temporary beside it) and refuses
  // the bytes: the failure surfaces only when the file is completed.
  std::string err;
  EXPECT_EQ(write("/dev/full", nullptr, {0}, false, &err), -1);
  EXPECT_EQ(std::string(err_get_error()),
            "Could not write file /dev/full : " + std::string(std::strerror(ENOSPC)));
  // The search is case-sensitive: the steps may have printed their "done.", but the closing
  // "Done." must not appear.
  EXPECT_EQ(err.find("Done."), std::string::npos) << err;
}

}  // namespace
