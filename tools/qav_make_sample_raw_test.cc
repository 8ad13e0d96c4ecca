// Runs the built generator and reads its files back through the library;
// also runs the benchmark's buffer reader on them.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "qav/qav_raw_routines.h"
#include "tests/support/temp_dir.h"

namespace {

// The null case gets a text of its own because a std::string must not be built from a null
// pointer.
std::string stored() {
  const char *m = err_get_error();
  return m ? m : "<none>";
}

// A file that cannot be opened gives an empty string, so callers that index into the result check
// its size or content first.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The cast to a signed int lets four 0xff bytes read as -1, the value the directory test looks
// for. Nothing checks that at + 4 lies within bytes; the caller must.
int be32(const std::string &bytes, size_t at) {
  return static_cast<int>(base::get_be32(bytes.data() + at));
}

// Each test gets its own temporary folder and a new process for each program run. run and
// run_program leave the output in out_ and err_, make_and_load adds the parsed header in info_,
// and raw_layout then relies on both info_ and raw.fif still describing the same file.
class SampleRaw : public testing::Test {
 protected:
  // TearDown runs even when an ASSERT has ended the test early, so the info loaded last is
  // released on that path too.
  void TearDown() override { qav_free_raw_info(info_); }
  std::string path(const std::string &name = "raw.fif") const { return dir_ + "/" + name; }

  // Runs the generator with args; its output streams land in out_ and err_.
  int run(const std::vector<std::string> &args) { return run_program(QAV_MAKE_SAMPLE_RAW, args); }
  // The same for another program.
  int run_program(const char *program, const std::vector<std::string> &args) {
    // Both streams go to files rather than pipes, so the parent can simply wait: a child with much
    // output never blocks on a full pipe.
    std::string out = path("stdout"), err = path("stderr");
    pid_t pid = fork();
    if (pid == 0) {
      // O_TRUNC matters because the tests run programs repeatedly in one folder; without it the
      // tail of a longer earlier output would remain.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      // execv wants a null-terminated array of mutable pointers. They point into args and program,
      // which stay alive in the child until its image is replaced.
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(program));
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      // Reached only when execv fails. _exit ends the child without running the exit handlers and
      // stdio flushes it inherited from the test process, and 127 matches no status that the tests
      // expect.
      _exit(127);
    }
    int status = 0;
    // The output files are read only after the child has ended, so they are complete.
    waitpid(pid, &status, 0);
    out_ = slurp(out);
    err_ = slurp(err);
    // A child killed by a signal gives -1, so a crash cannot pass for the ordinary failure status
    // 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Makes raw.fif with args and loads it.
  void make_and_load(std::vector<std::string> args) {
    // The output path goes in front, so callers list only the options they care about and every
    // call overwrites the same raw.fif.
    args.insert(args.begin(), {"--out", path()});
    ASSERT_EQ(run(args), 0) << err_;
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "");
    // Tests call this in a loop, so the info from the previous round is released before a new one
    // is loaded.
    qav_free_raw_info(info_);
    // Clearing the pointer keeps TearDown from freeing the old info a second time if the load
    // fails and leaves info_ alone.
    info_ = nullptr;
    ASSERT_EQ(qav_load_raw_info(path().c_str(), 0, &info_), 0) << stored();
  }
  // The raw data block as text: "B<samples>" per buffer, "S<count>" per skip.
  std::string raw_layout() {
    // Call make_and_load first: the entries come from info_->rawDir, while the skip counts are
    // read from the file itself.
    fiffFile file = fiff_open(path().c_str());
    // EXPECT with an explicit return is used here because gtest's ASSERT macros need a function
    // that returns void.
    EXPECT_NE(file, nullptr) << stored();
    if (file == nullptr) return "";
    fiffTagRec tag{};
    // One tag serves all the reads. Its data starts null so that the free at the end is also right
    // for a file with no skips.
    tag.data = nullptr;
    std::string layout;
    int per_sample = 0;
    for (int k = 0; k < info_->ndir; k++) {
      const fiffDirEntryRec &e = info_->rawDir[k];
      if (!layout.empty()) layout += " ";
      if (e.kind == FIFF_DATA_SKIP) {
        EXPECT_NE(fiff_read_this_tag(file->fd, e.pos, &tag), -1) << stored();
        layout += "S" + std::to_string(*static_cast<fiff_int_t *>(tag.data));
      } else if (e.kind == FIFF_DATA_BUFFER) {
        // Integers and floats take 4 bytes, the other types 2. With 367 channels of shorts a
        // sample is 734 bytes, so an entry of 734000 bytes becomes "B1000". The remainder check
        // catches a buffer that ends in the middle of a sample.
        per_sample = info_->nchan * (e.type == FIFFT_INT || e.type == FIFFT_FLOAT ? 4 : 2);
        EXPECT_EQ(e.size % per_sample, 0);
        layout += "B" + std::to_string(e.size / per_sample);
      } else {
        // An unexpected kind is put into the text by number, so the layout comparison fails and
        // shows what was found.
        layout += "?" + std::to_string(e.kind);
      }
    }
    std::free(tag.data);
    fiff_close(file);
    return layout;
  }

  // tmp_ must stay ahead of dir_, because members are initialised in the order of declaration and
  // dir_ copies its path.
  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  std::string out_, err_;
  qavRawInfo info_ = nullptr;
};

TEST_F(SampleRaw, DefaultsDescribeAWholeHeadRecording) {
  make_and_load({});
  // 306 MEG, 60 EEG and 1 stimulus channel make 367; the name checks below sit on the first and
  // last channel of each group.
  ASSERT_EQ(info_->nchan, 367);
  EXPECT_STREQ(info_->chInfo[0].ch_name, "MEG 0001");
  EXPECT_STREQ(info_->chInfo[305].ch_name, "MEG 0306");
  EXPECT_STREQ(info_->chInfo[306].ch_name, "EEG 001");
  EXPECT_STREQ(info_->chInfo[365].ch_name, "EEG 060");
  EXPECT_STREQ(info_->chInfo[366].ch_name, "STI 014");
  EXPECT_FLOAT_EQ(info_->sfreq, 1000.0f);
  EXPECT_FLOAT_EQ(info_->lowpass, 1000.0f / 3);
  EXPECT_FLOAT_EQ(info_->highpass, 0.1f);
  EXPECT_EQ(info_->buf_size, 1000);
  // Ten buffers of 1000 samples at 1000 Hz make a recording of 10 seconds.
  EXPECT_EQ(raw_layout(), "B1000 B1000 B1000 B1000 B1000 B1000 B1000 B1000 B1000 B1000");
  EXPECT_EQ(info_->rawDir[0].type, FIFFT_SHORT);
  ASSERT_NE(info_->trans, nullptr);
  EXPECT_GT(info_->start_time.secs, 0);

  for (int k = 0; k < info_->nchan; k++) {
    const fiffChInfoRec &ch = info_->chInfo[k];
    SCOPED_TRACE(ch.ch_name);
    EXPECT_EQ(ch.scanNo, k + 1);
    EXPECT_FLOAT_EQ(ch.range, 1.0f);
    if (k < 306) {
      EXPECT_EQ(ch.kind, FIFFV_MEG_CH);
      // MEG channels come in threes: the first two of each are in T/m and the third, such as index
      // 2 or 305, is in T.
      EXPECT_EQ(ch.unit, k % 3 == 2 ? FIFF_UNIT_T : FIFF_UNIT_T_M);
      EXPECT_GT(ch.cal, 1e-14f);
      EXPECT_LT(ch.cal, 1e-11f);
      // A sensor's axes are orthonormal.
      const float *ax[3] = {ch.chpos.ex, ch.chpos.ey, ch.chpos.ez};
      for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
          double dot = 0;
          for (int i = 0; i < 3; i++) dot += ax[a][i] * ax[b][i];
          // Nine dot products cover the three lengths and all pairs of axes. The tolerance leaves
          // room for axes stored in single precision.
          EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-5);
        }
    } else if (k < 366) {
      EXPECT_EQ(ch.kind, FIFFV_EEG_CH);
      EXPECT_EQ(ch.unit, FIFF_UNIT_V);
    } else {
      EXPECT_EQ(ch.kind, 3);
      EXPECT_FLOAT_EQ(ch.cal, 1.0f);
    }
  }
}

TEST_F(SampleRaw, OptionsShapeTheFile) {
  // The fields after args are what the library must report for a file made with them. The layout
  // doubles as the trace label of the case.
  struct Case {
    std::vector<std::string> args;
    int nchan;
    float sfreq;
    int buf_size;
    int type;
    const char *layout;
    bool trans;
  };
  // A skip is first buffer:count. In the first case 400 samples make buffers 0 to 3, and 1:2
  // replaces two of them: "B100 S2 B100". In the second, 500 samples make buffers 0 to 4; the
  // skips are given out of order but written in order, and 5:2 starts right at the end, so it is
  // appended as S2. The fifth case shows that neighbouring skips stay separate, and that a short
  // last buffer can be skipped.
  const Case cases[] = {
      {{"--meg", "3", "--eeg", "0", "--stim", "1", "--seconds", "0.4", "--bufsize", "100",
        "--skip", "1:2"},
       4, 1000.0f, 100, FIFFT_SHORT, "B100 S2 B100", true},
      {{"--meg", "6", "--eeg", "2", "--stim", "2", "--seconds", "0.5", "--bufsize", "100",
        "--skip", "5:2", "--skip", "0:1", "--skip", "3:1", "--type", "3", "--directory", "none",
        "--no-trans"},
       10, 1000.0f, 100, FIFFT_INT, "S1 B100 B100 S1 B100 S2", false},
      {{"--meg", "0", "--eeg", "5", "--stim", "0", "--sfreq", "600", "--seconds", "1",
        "--bufsize", "250", "--type", "4"},
       5, 600.0f, 250, FIFFT_FLOAT, "B250 B250 B100", true},
      {{"--meg", "1", "--eeg", "1", "--stim", "1", "--seconds", "0.03", "--bufsize", "1000",
        "--type", "16", "--directory", "none"},
       3, 1000.0f, 30, FIFFT_SAMPLE16, "B30", true},
      {{"--meg", "2", "--eeg", "0", "--stim", "0", "--seconds", "0.35", "--bufsize", "100",
        "--skip", "2:1", "--skip", "3:1"},
       2, 1000.0f, 100, FIFFT_SHORT, "B100 B100 S1 S1", true},
      {{"--meg", "2", "--eeg", "0", "--stim", "1", "--seconds", "0.02", "--bufsize", "5",
        "--no-trans", "--skip", "0:1", "--skip", "4:1"},
       3, 1000.0f, 5, FIFFT_SHORT, "S1 B5 B5 B5 S1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout);
    make_and_load(c.args);
    // A failed ASSERT inside make_and_load returns only from that helper, so the loop itself must
    // step over a case that has no info to look at.
    if (info_ == nullptr) continue;
    EXPECT_EQ(info_->nchan, c.nchan);
    EXPECT_FLOAT_EQ(info_->sfreq, c.sfreq);
    EXPECT_FLOAT_EQ(info_->lowpass, c.sfreq / 3);
    EXPECT_EQ(info_->buf_size, c.buf_size);
    // Two of the cases begin with a skip, whose entry does not carry the sample type; there the
    // first buffer is entry 1.
    EXPECT_EQ(info_->rawDir[0].kind == FIFF_DATA_BUFFER ? info_->rawDir[0].type
                                                         : info_->rawDir[1].type,
              c.type);
    EXPECT_EQ(raw_layout(), c.layout);
    EXPECT_EQ(info_->trans != nullptr, c.trans);
  }
}

// Every kind of channel, in its place, and MEG calibrations that put the
// generated fields at realistic sizes.
TEST_F(SampleRaw, ChannelsOfEveryKindAndRealisticMegFields) {
  make_and_load({"--meg", "6", "--ref-meg", "2", "--eeg", "1", "--eog", "1", "--emg", "1",
                 "--ecg", "1", "--misc", "2", "--stim", "1", "--seconds", "0.5", "--bufsize",
                 "500", "--realistic-meg"});
  struct Want {
    const char *name;
    int kind, unit;
  } want[] = {{"MEG 0001", 1, 201}, {"MEG 0002", 1, 201}, {"MEG 0003", 1, 112},
              {"MEG 0004", 1, 201}, {"MEG 0005", 1, 201}, {"MEG 0006", 1, 112},
              {"REF 001", 301, 112}, {"REF 002", 301, 112}, {"EEG 001", 2, 107},
              {"EOG 001", 202, 107}, {"EMG 001", 302, 107},  {"ECG 001", 402, 107},
              {"MISC 001", 502, 107}, {"MISC 002", 502, 107}, {"STI 014", 3, 107}};
  // The loop below indexes want by channel, so a wrong count has to end the test here.
  ASSERT_EQ(info_->nchan, static_cast<int>(std::size(want)));
  fiffFile file = fiff_open(path().c_str());
  ASSERT_NE(file, nullptr) << stored();
  fiffTagRec tag{};
  ASSERT_NE(fiff_read_this_tag(file->fd, info_->rawDir[0].pos, &tag), -1) << stored();
  // The default sample type is short, so the 500 samples of the first buffer are 500 rows of 15
  // shorts.
  const auto *s = static_cast<const fiff_short_t *>(tag.data);
  for (int k = 0; k < info_->nchan; k++) {
    const fiffChInfoRec &ch = info_->chInfo[k];
    SCOPED_TRACE(want[k].name);
    EXPECT_STREQ(ch.ch_name, want[k].name);
    EXPECT_EQ(ch.kind, want[k].kind);
    EXPECT_EQ(ch.unit, want[k].unit);
    int peak = 0;
    // Sample j of channel k is at j * nchan + k; sample 2 of channel 3 is at 33. Widening to int
    // first keeps the absolute value of -32768 representable.
    for (int j = 0; j < 500; j++) peak = std::max(peak, std::abs(int{s[j * info_->nchan + k]}));
    // A stored number times range times cal gives the value in the channel's unit.
    const double field = peak * static_cast<double>(ch.range) * ch.cal;
    // MEG channels in T must peak between 0.05 and 5 pT.
    if (ch.kind == 1 && ch.unit == 112) {
      EXPECT_GT(field, 0.05e-12);
      EXPECT_LT(field, 5e-12);
    } else if (ch.kind == 1) {
      // The MEG channels in T/m must peak between 1 and 100 pT/m, which is 10 to 1000 fT/cm.
      EXPECT_GT(field, 1e-12);
      EXPECT_LT(field, 100e-12);
    } else if (ch.kind != 3) {
      // The reference channels are checked here as well, since the field limits above apply to
      // kind 1 only. The stimulus channel is left out: its pulse in this half second has the value
      // 1.
      EXPECT_GT(peak, 50);  // a signal, not only noise
    }
  }
  std::free(tag.data);
  fiff_close(file);
}

TEST_F(SampleRaw, StimulusChannelNames) {
  make_and_load({"--meg", "0", "--eeg", "0", "--stim", "16", "--seconds", "0.01"});
  const char *names[] = {"STI 014", "STI 001", "STI 013", "STI 015", "STI 016"};
  // "STI 014" always leads, and the others count up from 001 without repeating it: index 13 is
  // "STI 013" and index 14 jumps to "STI 015".
  const int at[] = {0, 1, 13, 14, 15};
  for (int k = 0; k < 5; k++) EXPECT_STREQ(info_->chInfo[at[k]].ch_name, names[k]);
}

// Samples are interleaved channel by channel: the trigger channel, last in
// the buffer, pulses with its count at the start of every second.
TEST_F(SampleRaw, TriggerPulsesInTheLastChannel) {
  make_and_load({"--meg", "3", "--eeg", "1", "--stim", "1", "--seconds", "2", "--bufsize",
                 "500", "--seed", "7"});
  fiffFile file = fiff_open(path().c_str());
  ASSERT_NE(file, nullptr) << stored();
  fiffTagRec tag{};
  tag.data = nullptr;
  // Each row is buffer, sample within it, and expected trigger value. A pulse lasts 20 samples, so
  // sample 19 is still 1 and sample 20 is 0. Buffer 2 begins at sample 1000, the start of the next
  // second, where the value is 2.
  const int want[][3] = {{0, 0, 1}, {0, 19, 1}, {0, 20, 0}, {0, 499, 0}, {2, 0, 2}, {2, 30, 0}};
  for (const auto &w : want) {
    SCOPED_TRACE(w[0] * 500 + w[1]);
    const fiffDirEntryRec &e = info_->rawDir[w[0]];
    ASSERT_NE(fiff_read_this_tag(file->fd, e.pos, &tag), -1) << stored();
    // With five channels the trigger is at offset 4 of each sample; sample 19 is read at 19 * 5 +
    // 4 = 99.
    EXPECT_EQ(static_cast<fiff_short_t *>(tag.data)[w[1] * 5 + 4], w[2]);
    // MEG samples are not all alike.
    fiff_short_t *s = static_cast<fiff_short_t *>(tag.data);
    // Elements 0 and 5 are the first MEG channel at two successive samples.
    EXPECT_NE(s[0], s[5]);
  }
  std::free(tag.data);
  fiff_close(file);
}

// Pulses asked for replace the ones of every second: 0 elsewhere, a later
// pulse over an earlier one, samples counted across a skipped buffer, codes
// rounded for integer samples and kept for floats; the trigger channel
// takes the name given.
TEST_F(SampleRaw, ChosenPulsesOnANamedTriggerChannel) {
  struct Case {
    const char *type;
    // The pulse 10:2.5:3 covers samples 10 to 12, and 11:5:2 then overrides 11 and 12 with 5,
    // leaving 13 at 0. The pulse at 25 lies wholly in the skipped buffer, so 30 is 0. As shorts,
    // 2.5 and -2.5 become 3 and -3, rounded away from zero.
    float at[8];  // the trigger channel at samples 0, 9, 10, 11, 12, 13, 30, 39
  } cases[] = {{"2", {7, 0, 3, 5, 5, 0, 0, -3}}, {"4", {7, 0, 2.5f, 5, 5, 0, 0, -2.5f}}};
  const int samples[8] = {0, 9, 10, 11, 12, 13, 30, 39};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    // Buffers of 10 samples, the second (10 .. 19) written, the third skipped.
    make_and_load({"--meg", "1", "--eeg", "0", "--stim", "2", "--seconds", "0.04", "--bufsize",
                   "10", "--type", c.type, "--skip", "2:1", "--trigger-name", "Trig Ger",
                   "--pulse", "0:7", "--pulse", "10:2.5:3", "--pulse", "11:5:2", "--pulse",
                   "25:9:5", "--pulse", "39:-2.5"});
    // The given name goes to the first stimulus channel, in place of "STI 014"; the second keeps
    // its usual name.
    EXPECT_STREQ(info_->chInfo[1].ch_name, "Trig Ger");
    EXPECT_STREQ(info_->chInfo[2].ch_name, "STI 001");
    EXPECT_EQ(raw_layout(), "B10 B10 S1 B10");
    fiffFile file = fiff_open(path().c_str());
    ASSERT_NE(file, nullptr) << stored();
    fiffTagRec tag{};
    tag.data = nullptr;
    for (int k = 0; k < 8; k++) {
      const int t = samples[k];
      SCOPED_TRACE(t);
      // Samples 30 and 39 belong to the fourth buffer, which is entry 3 because the skipped one
      // still takes up an entry.
      const int dir = t < 20 ? t / 10 : 3;  // the skip stands in entry 2
      const fiffDirEntryRec &e = info_->rawDir[dir];
      ASSERT_EQ(e.kind, FIFF_DATA_BUFFER);
      ASSERT_NE(fiff_read_this_tag(file->fd, e.pos, &tag), -1) << stored();
      // Three channels per sample with the trigger second: sample 39 is row 9 of its buffer, so it
      // is read at 9 * 3 + 1 = 28.
      const int at = (t % 10) * 3 + 1;
      const float v = e.type == FIFFT_FLOAT ? static_cast<float *>(tag.data)[at]
                                            : static_cast<fiff_short_t *>(tag.data)[at];
      EXPECT_EQ(v, c.at[k]);
    }
    std::free(tag.data);
    fiff_close(file);
  }
}

// With a stored directory, the entries the library has after opening must equal those found by
// walking the file's tags. Without one, the pointer must be -1.
TEST_F(SampleRaw, StoredDirectoryMatchesTheScan) {
  for (const char *mode : {"stored", "none"}) {
    SCOPED_TRACE(mode);
    make_and_load({"--meg", "3", "--eeg", "1", "--seconds", "0.5", "--bufsize", "100", "--skip",
                   "2:1", "--directory", mode});
    std::string bytes = slurp(path());
    // The directory pointer is the second tag's value, at 36 + 16.
    int dir_pos = be32(bytes, 52);
    if (std::string(mode) == "none") {
      EXPECT_EQ(dir_pos, -1);
      continue;
    }
    ASSERT_GT(dir_pos, 0);
    // be32 does no bounds check, so the position is tested before the tag there is read.
    ASSERT_LT(static_cast<size_t>(dir_pos) + 16, bytes.size());
    EXPECT_EQ(be32(bytes, dir_pos), FIFF_DIRECTORY);
    fiffFile file = fiff_open(path().c_str());
    ASSERT_NE(file, nullptr) << stored();
    fiffDirEntry scanned = fiff_make_dir(file->fd);
    ASSERT_NE(scanned, nullptr);
    // The counts must agree first, or the memcmp could run past the shorter array.
    ASSERT_EQ(fiff_how_many_entries(scanned), file->nent);
    EXPECT_EQ(std::memcmp(scanned, file->dir, file->nent * sizeof(fiffDirEntryRec)), 0);
    std::free(scanned);
    fiff_close(file);
  }
}

// The benchmark's buffer reader reads every buffer of a generated file; a
// stored directory entry that claims more samples than the first buffer
// holds is refused before any room is made for them.
TEST_F(SampleRaw, BenchReaderRefusesABufferLongerThanTheFirst) {
  make_and_load({"--meg", "3", "--eeg", "1", "--seconds", "0.05", "--bufsize", "10",
                 "--directory", "stored"});
  ASSERT_EQ(info_->nchan, 5);
  // The untouched file has to be read successfully first, so that the refusals below can be put
  // down to the changed entry alone.
  ASSERT_EQ(run_program(QAV_BENCH_READ_BUFFERS, {path()}), 0) << err_;
  // Searching back from position 0 makes this a test of the prefix; the sum that follows is left
  // open.
  EXPECT_EQ(out_.rfind("50 samples of 5 channels, sum ", 0), 0u) << out_;
  EXPECT_EQ(err_, "");

  // The second data buffer's entry in the stored directory.
  const std::string bytes = slurp(path());
  const int dir_pos = be32(bytes, 52);
  ASSERT_GT(dir_pos, 0);
  size_t entry = 0;
  int buffers = 0;
  // Skips the directory tag's 16-byte header, then steps through entries of 16 bytes: kind at 0,
  // size at 8 and position at 12. The counter moves only on data buffers, and the loop ends at the
  // second.
  for (size_t at = dir_pos + 16; at + 16 <= bytes.size() && buffers < 2; at += 16)
    if (be32(bytes, at) == FIFF_DATA_BUFFER && ++buffers == 2) entry = at;
  // Offset 0 can mean "not found" because the search starts well past it.
  ASSERT_NE(entry, 0u);
  // Ten samples of five channels at 2 bytes each make 100 bytes; this confirms that the right
  // field is about to be changed.
  ASSERT_EQ(be32(bytes, entry + 8), 10 * 5 * 2);
  const std::string expected = "bench_read_buffers: Data buffer at position " +
                               std::to_string(be32(bytes, entry + 12)) +
                               " holds more samples than the first (10)\n";
  // The first claim, 110 bytes, is just one sample too many. The second is close to the largest
  // signed 32-bit value and comes to 214748363 samples. Both must give the same message, which
  // names the position and the limit but not the claim.
  for (uint32_t claim : {11u * 5 * 2, 0x7ffffff0u}) {
    SCOPED_TRACE(claim);
    std::string claims = bytes;
    // The size is overwritten in place, so every other offset in the file stays valid.
    base::put_be32(claims.data() + entry + 8, claim);
    std::ofstream(path("claims.fif"), std::ios::binary) << claims;
    EXPECT_EQ(run_program(QAV_BENCH_READ_BUFFERS, {path("claims.fif")}), 1);
    // The reader prints its totals only after the last buffer, so a refusal leaves standard output
    // empty.
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, expected);
  }
}

TEST_F(SampleRaw, SameOptionsSameBytes) {
  const std::vector<std::string> opts = {"--meg", "9",  "--eeg",  "3",   "--seconds",
                                         "0.7",   "--bufsize", "200", "--skip", "1:1"};
  // Each call writes to a file of its own name, so equal bytes also show that the output name does
  // not end up in the file.
  auto make = [&](const std::string &name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--out", path(name)};
    args.insert(args.end(), opts.begin(), opts.end());
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(run(args), 0) << err_;
    return slurp(path(name));
  };
  std::string a = make("a.fif", {});
  std::string b = make("b.fif", {});
  std::string c = make("c.fif", {"--seed", "2"});
  ASSERT_FALSE(a.empty());
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
  EXPECT_TRUE(a == b);
  // Another seed may change the sample values but not the structure, so the sizes still agree.
  EXPECT_EQ(a.size(), c.size());
  EXPECT_FALSE(a == c);
}

TEST_F(SampleRaw, BadOptionsFailWithoutAFile) {
  // "@" stands for the output path, which is known only at run time. The skip cases rest on the
  // defaults, 10000 samples in buffers of 1000. 200000 channels by 10000 samples of 2 bytes would
  // be 4e9 bytes, more than a signed 32-bit size holds, and 16777217 is 2^24 + 1, the first whole
  // number that a float cannot represent.
  const std::vector<std::vector<std::string>> cases = {
      {"--meg", "3"},  // no --out
      {"--out", "@", "--type", "5"},
      {"--out", "@", "--meg", "-1"},
      {"--out", "@", "--meg", "x"},
      {"--out", "@", "--bogus"},
      {"--out", "@", "--bufsize"},
      {"--out", "@", "--skip", "3"},
      {"--out", "@", "--skip", "1:-2"},
      {"--out", "@", "--directory", "maybe"},
      {"--out", "@", "--seconds", "0"},
      {"--out", "@", "--sfreq", "nan"},
      {"--out", "@", "--meg", "0", "--eeg", "0", "--stim", "0"},
      // 10 buffers: a skip past the end, of all of them, or inside another.
      {"--out", "@", "--skip", "11:1"},
      {"--out", "@", "--skip", "0:10"},
      {"--out", "@", "--skip", "3:2", "--skip", "4:1"},
      {"--out", "@", "--meg", "200000", "--eeg", "0", "--stim", "0", "--bufsize", "20000"},
      {"--out", "@", "--sfreq", "100000", "--seconds", "10000"},
      {"--out", "@", "--pulse", "5"},
      {"--out", "@", "--pulse", "-1:3"},
      {"--out", "@", "--pulse", "5:x"},
      {"--out", "@", "--pulse", "5:3:0"},
      {"--out", "@", "--pulse", "5:16777217"},
      {"--out", "@", "--pulse", "5:3:2:1"},
      {"--out", "@", "--trigger-name", ""},
      {"--out", "@", "--trigger-name", "sixteen chars ab"},
  };
  // Each case is copied, since its placeholder is replaced in the loop.
  for (std::vector<std::string> args : cases) {
    std::string shown;
    for (std::string &a : args) {
      if (a == "@") a = path();
      shown += a + " ";
    }
    SCOPED_TRACE(shown);
    // Clears the path first, so the check at the end speaks only of this run.
    std::filesystem::remove(path());
    // Exactly 1 is wanted: a program that could not be started gives 127 and one that crashed
    // gives -1, and neither counts as a proper refusal.
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_.rfind("qav_make_sample_raw: ", 0), 0u) << err_;
    EXPECT_FALSE(std::filesystem::exists(path()));
  }
}

}  // namespace
