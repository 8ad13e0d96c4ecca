// The libraries from several threads at once, on different files and
// records: every thread reads a raw data file, searches its tree, asks for
// words, and fails on purpose, and each must see its own results and its own
// messages. Built a second time under ThreadSanitizer (make test).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "err/errors.h"
#include "fiff/fiff.h"
#include "qav/qav.h"
#include "tests/support/fiff_test_file.h"
#include "tests/support/temp_dir.h"

namespace {

// A raw data file of nchan channels, written through the library.
void write_raw_file(const std::string &path, int nchan) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_GT(fiff_start_file(f), 0);
  fiff_start_block(f, FIFFB_MEASUREMENT);
  fiff_start_block(f, FIFFB_MEAS_INFO);
  fiff_write_int_tag(f, FIFF_NCHAN, nchan);
  fiff_write_float_tag(f, FIFF_SFREQ, 1000.0f);
  fiff_write_float_tag(f, FIFF_LOWPASS, 300.0f);
  fiff_write_float_tag(f, FIFF_HIGHPASS, 0.1f);
  for (int k = 1; k <= nchan; k++) {
    fiffChInfoRec ch;
    std::memset(&ch, 0, sizeof(ch));
    ch.scanNo = k;
    ch.kind = FIFFV_EEG_CH;
    ch.range = 1.0f;
    ch.cal = 1.0f;
    std::snprintf(ch.ch_name, sizeof(ch.ch_name), "EEG %03d", k);
    fiffTagRec tag = {FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, (fiff_int_t)sizeof(ch), 0, &ch};
    fiff_write_tag(f, &tag);
  }
  fiff_end_block(f, FIFFB_MEAS_INFO);
  fiff_start_block(f, FIFFB_RAW_DATA);
  std::vector<short> samples(static_cast<size_t>(nchan) * 10, 1);
  fiffTagRec buf = {FIFF_DATA_BUFFER, FIFFT_SHORT, (fiff_int_t)(samples.size() * 2), 0,
                    samples.data()};
  fiff_write_tag(f, &buf);
  fiff_end_block(f, FIFFB_RAW_DATA);
  fiff_end_block(f, FIFFB_MEASUREMENT);
  ASSERT_GT(fiff_end_file(f), 0);
  ASSERT_EQ(std::fclose(f), 0);
}

struct Outcome {
  int loads = 0;
  std::vector<std::string> faults;
};

// One thread's work: its own file (nchan channels), its own unit and its
// own failing names, many times over.
void work(int id, const std::string &raw, int nchan, Outcome *out) {
  const int units[] = {FIFF_UNIT_V, FIFF_UNIT_T, FIFF_UNIT_T_M};
  const char *want_unit[] = {"mV", "mT", "mT/m"};
  for (int round = 0; round < 40; round++) {
    fiffFile file = fiff_open(raw.c_str());
    if (file == nullptr) {
      out->faults.push_back("open: " + std::string(err_get_error() ? err_get_error() : ""));
      continue;
    }
    fiffDirNode *info = fiff_dir_tree_find(file->dirtree, FIFFB_MEAS_INFO);
    if (info == nullptr || info[0] == nullptr || info[1] != nullptr)
      out->faults.push_back("tree search");
    std::free(info);
    fiff_close(file);

    qavRawInfo ri = nullptr;
    if (qav_load_raw_info(raw.c_str(), 0, &ri) != 0 || ri->nchan != nchan)
      out->faults.push_back("load");
    else
      out->loads++;
    qav_free_raw_info(ri);

    const char *unit = fiff_explain_unit(units[id % 3], -3);
    std::string mine = unit;  // read before anything else runs in this thread
    if (mine != want_unit[id % 3]) out->faults.push_back("unit: " + mine);

    const std::string missing = "/nonexistent/thread-" + std::to_string(id) + "-" +
                                std::to_string(round) + ".fif";
    if (fiff_open(missing.c_str()) != nullptr) out->faults.push_back("opened " + missing);
    std::this_thread::yield();
    const char *msg = err_get_error();
    const std::string want = missing + " : No such file or directory";
    if (msg == nullptr || want != msg) out->faults.push_back("message: " + std::string(msg ? msg : "<none>"));
  }
}

TEST(Threads, EachThreadSeesItsOwnResultsAndMessages) {
  const test_support::TempDir dir;
  const int nthreads = 6;
  std::vector<std::string> files;
  for (int k = 0; k < nthreads; k++) {
    files.push_back(dir.file("raw" + std::to_string(k) + ".fif"));
    write_raw_file(files.back(), k + 1);
  }
  std::vector<Outcome> outcomes(nthreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < nthreads; k++)
    threads.emplace_back(work, k, files[static_cast<size_t>(k)], k + 1, &outcomes[static_cast<size_t>(k)]);
  for (std::thread &t : threads) t.join();
  for (int k = 0; k < nthreads; k++) {
    const Outcome &o = outcomes[static_cast<size_t>(k)];
    EXPECT_EQ(o.loads, 40) << "thread " << k;
    EXPECT_TRUE(o.faults.empty()) << "thread " << k << ": " << o.faults.front();
  }
  // The main thread's store was never touched by the others.
  err_set_error("main thread");
  std::thread([] { err_set_error("other thread"); }).join();
  EXPECT_STREQ(err_get_error(), "main thread");
}

}  // namespace
