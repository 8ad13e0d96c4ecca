// Picking: the layout of the matrix (skips as zero columns, channels in pick
// order, samples bit for bit), the pick report, and the refusals that keep
// the copy inside the matrix.
#include "qav_raw2mat/pick_save_raw_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_tag_header.h"
#include "qav/qav_handles.h"
#include "qav_raw2mat/mat_read_test_util.h"
#include "qav_raw2mat/raw_request.h"
#include "qav_raw2mat/test_util.h"

namespace {

using qav_test::MatValue;
using qav_test::TempDir;
using Names = std::vector<std::string>;


// One data buffer as the file holds it.
struct Buffer {
  int type;
  int pos;
  size_t nval;
  std::string bytes;
};

struct PickRun {
  int res;
  std::string err;  // standard error
  std::string message;
};

class Picking : public ::testing::Test {
 protected:
  // A file of 4 channels in 12 slots of 100 samples: 3 skipped before the
  // first buffer (they add nothing), 2 between the two buffers, 5 after the
  // last (nothing). The generator places a skip after the first B slots.
  const Names kSkipFile = {"--meg",     "2",   "--eeg",     "1",   "--stim", "1",
                           "--seconds", "1.2", "--bufsize", "100", "--skip", "0:3",
                           "--skip",    "4:2", "--skip",    "7:5"};

  bool open(const Names &options) {
    if (!qav_test::make_sample(dir_, "raw.fif", options)) return false;
    return reopen();
  }
  bool reopen() {
    in_.reset();
    info_.reset();
    qavRawInfo info = nullptr;
    if (qav_load_raw_info(dir_.file("raw.fif").c_str(), 0, &info) != 0) return false;
    info_.reset(info);
    in_.reset(fiff_open(dir_.file("raw.fif").c_str()));
    return in_ != nullptr;
  }

  // Entries of the raw data directory of one kind, by index.
  std::vector<int> entries(int kind) const {
    std::vector<int> k;
    for (int i = 0; i < info_->ndir; i++)
      if (info_->rawDir[i].kind == kind) k.push_back(i);
    return k;
  }

  // Kinds of the data buffers and skips, in directory order.
  std::vector<int> data_kinds() const {
    std::vector<int> kinds;
    for (int i = 0; i < info_->ndir; i++)
      if (info_->rawDir[i].kind == FIFF_DATA_BUFFER || info_->rawDir[i].kind == FIFF_DATA_SKIP)
        kinds.push_back(info_->rawDir[i].kind);
    return kinds;
  }

  std::vector<Buffer> buffers() const {
    std::vector<Buffer> bufs;
    fiffTagRec tag{};
    for (int k : entries(FIFF_DATA_BUFFER)) {
      const fiffDirEntryRec &e = info_->rawDir[k];
      EXPECT_NE(fiff_read_this_tag(in_->fd, e.pos, &tag), -1);
      size_t width = (tag.type == FIFFT_INT || tag.type == FIFFT_FLOAT) ? 4 : 2;
      bufs.push_back({tag.type, e.pos, tag.size / (width * info_->nchan),
                      std::string(static_cast<char *>(tag.data), tag.size)});
    }
    std::free(tag.data);
    return bufs;
  }

  // Overwrites the count of a skip tag in the file (big-endian).
  void patch_skip(int entry, int32_t count) {
    FILE *f = std::fopen(dir_.file("raw.fif").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    unsigned char be[4];
    base::put_be32(be, static_cast<uint32_t>(count));
    ASSERT_EQ(std::fseek(f, info_->rawDir[entry].pos + fiff::kTagHeaderBytes, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(be, 1, 4, f), 4u);
    std::fclose(f);
    ASSERT_TRUE(reopen());
  }

  PickRun pick(const Names &names, const char *savename, int output_data = 1, uint64_t cap = 0,
               const char *vartag = nullptr) {
    std::vector<char *> list;
    for (const std::string &n : names) list.push_back(const_cast<char *>(n.c_str()));
    std::string path = savename ? dir_.file(savename) : "";
    err_clear_error();
    qav_test::StderrCapture cap_err(dir_);
    int res = pick_save_raw_data_limited(
        in_.get(), info_.get(), list.data(), static_cast<int>(list.size()),
        savename ? path.c_str() : nullptr, vartag, output_data, cap);
    PickRun r{res, cap_err.text(), err_get_error() ? err_get_error() : ""};
    return r;
  }

  Names all_names() const {
    Names n;
    for (int k = 0; k < info_->nchan; k++) n.push_back(info_->chInfo[k].ch_name);
    return n;
  }

  qav_test::MatVariables output(const char *name) {
    return qav_test::read_mat(qav_test::read_file(dir_.file(name)));
  }

  // The files of the scratch directory besides the input.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename() != "raw.fif") names.push_back(e.path().filename().string());
    return names;
  }

  TempDir dir_;
  qav::RawInfoPtr info_;
  fiff::FiffFilePtr in_;
};

// Element (row, col) of the matrix equals sample j of channel ch of buffer b.
template <typename T>
void expect_column_from(const MatValue &m, size_t col, const Buffer &b, size_t j,
                        const std::vector<int> &chans, size_t nchan) {
  for (size_t l = 0; l < chans.size(); l++) {
    T want;
    std::memcpy(&want, b.bytes.data() + (j * nchan + chans[l]) * sizeof(T), sizeof(T));
    ASSERT_EQ(m.at<T>(l, col), want) << "row " << l << " column " << col;
  }
}

TEST_F(Picking, SkipsBetweenBuffersBecomeZeroColumns) {
  ASSERT_TRUE(open(kSkipFile));
  ASSERT_EQ(data_kinds(), (std::vector<int>{FIFF_DATA_SKIP, FIFF_DATA_BUFFER, FIFF_DATA_SKIP,
                                            FIFF_DATA_BUFFER, FIFF_DATA_SKIP}));
  PickRun r = pick(all_names(), "out.mat");
  ASSERT_EQ(r.res, 0) << r.message;
  const std::string progress =
      "Pick raw data from all channels\nReading data..[done]\n400 samples (including skips) read\n";
  EXPECT_EQ(r.err.substr(0, progress.size()), progress);
  const qav_test::MatVariables vars = output("out.mat");
  const MatValue &data = vars.at(0).second.field("data");
  ASSERT_EQ(data.rows(), 4u);
  ASSERT_EQ(data.cols(), 400u);
  std::vector<Buffer> bufs = buffers();
  const std::vector<int> chans = {0, 1, 2, 3};
  for (size_t j = 0; j < 100; j++) {
    expect_column_from<int16_t>(data, j, bufs[0], j, chans, 4);
    expect_column_from<int16_t>(data, 300 + j, bufs[1], j, chans, 4);
  }
  for (size_t col = 100; col < 300; col++)
    for (size_t l = 0; l < 4; l++) ASSERT_EQ(data.at<int16_t>(l, col), 0) << col;
}

TEST_F(Picking, BufferTableCountsSkipsLikeTheData) {
  ASSERT_TRUE(open(kSkipFile));
  PickRun r = pick(all_names(), "info.mat", 0);
  ASSERT_EQ(r.res, 0) << r.message;
  EXPECT_EQ(r.err.find("Reading data"), std::string::npos);
  EXPECT_EQ(r.err.find("samples (including skips)"), std::string::npos);
  qav_test::MatVariables vars = output("info.mat");
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].first, "QAV_raw_info");
  EXPECT_EQ(vars[0].second.field("nsamp").at<int32_t>(0, 0), 400);
  const MatValue &t = vars[0].second.field("bufs");
  ASSERT_EQ(t.rows(), 2u);
  ASSERT_EQ(t.cols(), 4u);
  std::vector<Buffer> bufs = buffers();
  const int data0 = bufs[0].pos + fiff::kTagHeaderBytes, data1 = bufs[1].pos + fiff::kTagHeaderBytes;
  const int want[2][4] = {{2, data0, 0, 100}, {2, data1, 300, 100}};
  for (size_t i = 0; i < 2; i++)
    for (size_t j = 0; j < 4; j++) EXPECT_EQ(t.at<int32_t>(i, j), want[i][j]) << i << "," << j;
}

// Nothing is read with --info: a position is listed as stored, and only one
// whose data position (+ 16) an int cannot hold is refused.
TEST_F(Picking, BufferTableListsPositionsAsStored) {
  ASSERT_TRUE(open(kSkipFile));
  fiffDirEntryRec &e = info_->rawDir[entries(FIFF_DATA_BUFFER)[0]];
  struct Case {
    int pos;
    int listed;
  };
  for (const Case &c : {Case{-16, 0}, Case{-1000, -984}, Case{INT32_MIN, INT32_MIN + 16},
                        Case{INT32_MAX - 16, INT32_MAX}}) {
    SCOPED_TRACE(c.pos);
    e.pos = c.pos;
    PickRun r = pick(all_names(), "info.mat", 0);
    ASSERT_EQ(r.res, 0) << r.message;
    EXPECT_EQ(output("info.mat").at(0).second.field("bufs").at<int32_t>(0, 1), c.listed);
  }
  std::remove(dir_.file("info.mat").c_str());
  e.pos = INT32_MAX - 15;
  PickRun r = pick(all_names(), "info.mat", 0);
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(r.message, "Data buffer at position 2147483632 lies outside the file");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Picking, EveryTypeIsCopiedBitForBitInPickOrder) {
  struct Case {
    const char *type;
    int cls;
  };
  for (const Case &c : {Case{"2", 10}, Case{"16", 10}, Case{"3", 12}, Case{"4", 7}}) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(open({"--meg", "3", "--eeg", "2", "--stim", "1", "--seconds", "0.25", "--bufsize",
                      "100", "--type", c.type}));
    std::vector<Buffer> bufs = buffers();
    ASSERT_EQ(bufs.size(), 3u);  // the last one short
    // All channels in order (whole columns at once), then a reordered subset
    // with a repeat, matched without regard to case.
    Names picked = {"sti 014", "meg 0002", "EEG 001", "MEG 0002"};
    for (const auto &[names, chans] : {std::pair{all_names(), std::vector<int>{0, 1, 2, 3, 4, 5}},
                                       std::pair{picked, std::vector<int>{5, 1, 3, 1}}}) {
      PickRun r = pick(names, "out.mat");
      ASSERT_EQ(r.res, 0) << r.message;
      const qav_test::MatVariables vars = output("out.mat");
      const MatValue &data = vars.at(0).second.field("data");
      EXPECT_EQ(data.cls, c.cls);
      ASSERT_EQ(data.rows(), chans.size());
      ASSERT_EQ(data.cols(), 250u);
      size_t col = 0;
      for (const Buffer &b : bufs)
        for (size_t j = 0; j < b.nval; j++, col++) {
          if (c.cls == 10)
            expect_column_from<int16_t>(data, col, b, j, chans, 6);
          else
            expect_column_from<uint32_t>(data, col, b, j, chans, 6);
        }
    }
  }
}

TEST_F(Picking, ReportBreaksTheLineAfterEveryEighthName) {
  ASSERT_TRUE(
      open({"--meg", "8", "--eeg", "3", "--stim", "1", "--seconds", "0.1", "--bufsize", "100"}));
  Names nine = {"MEG 0001", "meg 0002", "MEG 0003", "MEG 0004", "MEG 0005",
                "MEG 0006", "MEG 0007", "MEG 0008", "Eeg 001"};
  PickRun r = pick(nine, nullptr);
  ASSERT_EQ(r.res, 0) << r.message;
  EXPECT_EQ(r.err,
            "Pick raw data from channels:\n\t<MEG 0001> <meg 0002> <MEG 0003> <MEG 0004> "
            "<MEG 0005> <MEG 0006> <MEG 0007> <MEG 0008> \n\t<Eeg 001> \n"
            "Reading data.[done]\n100 samples (including skips) read\n");
  EXPECT_TRUE(leftovers().empty());

  // As many names as channels reads as "all", whatever the names are.
  Names same_count(12, "STI 014");
  r = pick(same_count, nullptr);
  ASSERT_EQ(r.res, 0) << r.message;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Pick raw data from all channels\n");
}

TEST_F(Picking, UnknownNameFailsBeforeAnyOutput) {
  ASSERT_TRUE(open({"--meg", "2", "--eeg", "1", "--seconds", "0.1", "--bufsize", "100"}));
  PickRun r = pick({"MEG 0001", "MEG 0099", "nothing"}, "out.mat");
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(r.message, "Didn't find channel called MEG 0099");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Picking, BuffersOfDifferentClassesAreRefusedBeforeReading) {
  ASSERT_TRUE(open({"--meg", "2", "--eeg", "1", "--seconds", "0.3", "--bufsize", "100"}));
  info_->rawDir[entries(FIFF_DATA_BUFFER)[1]].type = FIFFT_FLOAT;
  PickRun r = pick(all_names(), "out.mat");
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(r.message, "Raw data buffers of different types (2 and 4) cannot be combined");
  EXPECT_EQ(r.err.find("Reading data"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());

  // The buffer table lists each buffer's own type instead.
  r = pick(all_names(), "info.mat", 0);
  ASSERT_EQ(r.res, 0) << r.message;
  const qav_test::MatVariables vars = output("info.mat");
  const MatValue &t = vars.at(0).second.field("bufs");
  EXPECT_EQ(t.at<int32_t>(0, 0), 2);
  EXPECT_EQ(t.at<int32_t>(1, 0), 4);
}

TEST_F(Picking, BufferThatBreaksItsDirectoryPromiseIsRefused) {
  struct Case {
    const char *what;
    int dsize;
    int type;
  };
  const int sample = 4 * 2;  // four 16-bit channels
  for (const Case &c : {Case{"one sample fewer promised", -sample, FIFFT_SHORT},
                        Case{"one sample more promised", sample, FIFFT_SHORT},
                        Case{"16-bit type of the other code", 0, FIFFT_SAMPLE16}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(open({"--meg", "2", "--eeg", "1", "--seconds", "0.3", "--bufsize", "100"}));
    ASSERT_EQ(info_->nchan * 2, sample);
    fiffDirEntryRec &e = info_->rawDir[entries(FIFF_DATA_BUFFER)[1]];
    e.size += c.dsize;
    e.type = c.type;
    PickRun r = pick(all_names(), "out.mat");
    EXPECT_EQ(r.res, -1);
    EXPECT_EQ(r.message, "Data buffer at position " + std::to_string(e.pos) +
                             " does not match its directory entry");
    EXPECT_TRUE(leftovers().empty());
  }
}

// What a named pipe delivers, read in a thread until the writer closes it.
class PipeReader {
 public:
  explicit PipeReader(const std::string &path)
      : thread_([this, path] {
          std::ifstream in(path, std::ios::binary);
          bytes_.assign(std::istreambuf_iterator<char>(in), {});
        }) {}
  std::string bytes() {
    thread_.join();
    return bytes_;
  }

 private:
  std::string bytes_;
  std::thread thread_;
};

// A file gets the data while they are read; a pipe, which cannot take back
// what it was given, gets them only once every buffer was read, and then the
// same bytes (after the header, which holds the time of writing).
TEST_F(Picking, PipeGetsWhatAFileGetsOrNothing) {
  ASSERT_TRUE(open(kSkipFile));
  const std::string pipe = dir_.file("pipe.mat");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const Names &names : {all_names(), Names{"sti 014", "MEG 0001", "meg 0001"}}) {
    PickRun r = pick(names, "out.mat");
    ASSERT_EQ(r.res, 0) << r.message;
    const std::string file = qav_test::read_file(dir_.file("out.mat"));
    PipeReader reader(pipe);
    r = pick(names, "pipe.mat");
    const std::string piped = reader.bytes();
    ASSERT_EQ(r.res, 0) << r.message;
    ASSERT_EQ(piped.size(), file.size());
    EXPECT_TRUE(piped.compare(128, std::string::npos, file, 128) == 0);
  }
  // Buffers of 80000 bytes, each large enough to go out at once when written.
  ASSERT_TRUE(open({"--meg", "2", "--eeg", "1", "--stim", "1", "--seconds", "30", "--sfreq", "1000",
                    "--bufsize", "10000"}));
  ASSERT_EQ(entries(FIFF_DATA_BUFFER).size(), 3u);
  info_->rawDir[entries(FIFF_DATA_BUFFER)[2]].size += 4 * 2;  // one sample more promised
  PipeReader reader(pipe);
  PickRun r = pick(all_names(), "pipe.mat");
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(reader.bytes().size(), 0u) << "bytes reached the pipe";
}

TEST_F(Picking, SkipCounts) {
  ASSERT_TRUE(open(kSkipFile));
  const std::vector<int> skips = entries(FIFF_DATA_SKIP);  // before, between, after
  const int between = skips[1];

  // Counts before the first buffer and after the last are never taken.
  patch_skip(skips[0], -1);
  patch_skip(skips[2], 0x7fffffff);
  PickRun r = pick(all_names(), nullptr);
  ASSERT_EQ(r.res, 0) << r.message;
  EXPECT_NE(r.err.find("400 samples"), std::string::npos) << r.err;

  patch_skip(between, -1);
  r = pick(all_names(), "out.mat");
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(r.message,
            "Negative data skip count at position " + std::to_string(info_->rawDir[between].pos));

  patch_skip(between, 0x7fffffff);
  for (int output_data : {1, 0}) {
    r = pick(all_names(), "out.mat", output_data);
    EXPECT_EQ(r.res, -1);
    EXPECT_EQ(r.message, "Too many samples in this file (214748364900)");
  }
  EXPECT_TRUE(leftovers().empty());
}

// --calibrated and the library's calibrated buffers form each value alike,
// bit for bit, but for the trigger channel, whose cal --calibrated takes as
// 1 (as ch_cals shows it).
TEST_F(Picking, CalibratedOutputIsTheLibrarysButForTheTriggerChannel) {
  ASSERT_TRUE(open({"--meg", "2", "--eeg", "1", "--stim", "2", "--seconds", "0.2", "--bufsize",
                    "100", "--realistic-meg"}));
  const int nchan = info_->nchan;
  ASSERT_EQ(std::string(info_->chInfo[3].ch_name), "STI 014");
  for (int k : {3, 4}) {  // both stimulus channels: range x cal that is not range
    info_->chInfo[k].range = 2.38218f;
    info_->chInfo[k].cal = 0.00334f;
  }
  RawRequest req;
  req.calibrated = true;
  Names names = all_names();
  std::vector<char *> list;
  for (std::string &n : names) list.push_back(n.data());
  qav_test::StderrCapture quiet(dir_);
  ASSERT_EQ(pick_save_raw_request(in_.get(), info_.get(), list.data(), nchan,
                                  dir_.file("out.mat").c_str(), nullptr, 1, req),
            0)
      << err_get_error();
  const qav_test::MatVariables vars = output("out.mat");
  const MatValue &data = vars.at(0).second.field("data");
  ASSERT_EQ(data.cols(), 200u);
  const std::vector<Buffer> bufs = buffers();
  std::vector<float> values(100 * static_cast<size_t>(nchan));
  std::vector<float *> rows(100);
  for (size_t j = 0; j < 100; j++) rows[j] = values.data() + j * nchan;
  const std::vector<int> data_entries = entries(FIFF_DATA_BUFFER);
  for (size_t b = 0; b < data_entries.size(); b++) {
    ASSERT_EQ(qav_read_raw_buffer(in_.get(), &info_->rawDir[data_entries[b]], rows.data(), nchan,
                                  100, info_->chInfo, nullptr, 0),
              0)
        << err_get_error();
    for (size_t j = 0; j < 100; j++)
      for (int k = 0; k < nchan; k++) {
        const float converted = data.at<float>(k, b * 100 + j);
        int16_t stored;
        std::memcpy(&stored, bufs[b].bytes.data() + 2 * (j * nchan + k), 2);
        const fiffChInfoRec &ch = info_->chInfo[k];
        ASSERT_EQ(rows[j][k], static_cast<float>(stored) * (ch.range * ch.cal)) << k;
        if (k == 3)
          ASSERT_EQ(converted, static_cast<float>(stored) * ch.range) << j;
        else
          ASSERT_EQ(std::memcmp(&converted, &rows[j][k], sizeof(float)), 0) << k << " " << j;
      }
  }
}

TEST_F(Picking, MatrixSizeLimits) {
  ASSERT_TRUE(open(kSkipFile));
  // 3,000,000 skipped buffers: 300,000,200 columns of 4 channels, 2.4 GB.
  patch_skip(entries(FIFF_DATA_SKIP)[1], 3000000);
  const uint64_t var_bytes = matStructVariableBytes("run_raw", "data", 4, 300000200, mxINT16_CLASS);
  ASSERT_GT(var_bytes, MAT_MAX_VARIABLE_BYTES);
  PickRun r = pick(all_names(), "out.mat", 1, 0, "run");
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(r.message,
            "Raw data too large for a MAT file variable (" + std::to_string(var_bytes) +
                " bytes); write --mat-version 7.3, or convert fewer channels or a shorter window");
  // Without an output file every buffer is read and checked, but no matrix
  // is made that could exhaust the memory.
  r = pick(all_names(), nullptr, 1, 1 << 20);
  EXPECT_EQ(r.res, 0) << r.message;
  EXPECT_NE(r.err.find("Reading data..[done]\n300000200 samples"), std::string::npos) << r.err;

  // The description alone is small whatever the count.
  r = pick(all_names(), "info.mat", 0, 1 << 20);
  EXPECT_EQ(r.res, 0) << r.message;

  patch_skip(entries(FIFF_DATA_SKIP)[1], 2);
  r = pick(all_names(), "out.mat", 1, 3199);  // 4 x 400 x 2 bytes
  EXPECT_EQ(r.res, -1);
  EXPECT_EQ(r.message, "Raw data matrix too large (3200 bytes)");
  r = pick(all_names(), "out.mat", 1, 3200);
  EXPECT_EQ(r.res, 0) << r.message;
}

}  // namespace
