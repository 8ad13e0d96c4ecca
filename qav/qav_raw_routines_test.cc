/*
 * Checks the loading of raw data descriptions by writing small FIFF files and reading them back. A
 * FiffWriter puts tags and blocks into a file through the library's own writers, and its
 * destructor finishes that file, so tests close the writer's scope before they load. The RawInfo
 * fixture owns the temporary directory and the latest loaded record, frees that record before each
 * new load and at tear-down, and checks that a failed load leaves the output pointer alone.
 * Table-driven tests rewrite the same path for each case and compare either fields of the record
 * or the exact error message. The last tests load files from a fixtures directory, when it exists,
 * and free a null record.
 */
#include "qav/qav_raw_routines.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_open.h"
#include "fiff/fiff_writes.h"
#include "qav/qav_allocs.h"
#include "qav/qav_raw_routines_internal.h"
#include "tests/support/temp_dir.h"

namespace {

// The error text now stored by the library. A null message is replaced, since a std::string must
// not be built from a null pointer.
std::string stored() {
  const char *m = err_get_error();
  return m ? m : "<none>";
}

// Writes a test file through the library's writers; each call returns the
// written tag's position.
class FiffWriter {
 public:
  // Opening with "wb" empties an existing file, so the cases of a table can reuse one path without
  // leftovers from the case before.
  explicit FiffWriter(const std::string &path) : fp_(std::fopen(path.c_str(), "wb")) {
    EXPECT_NE(fp_, nullptr);
    EXPECT_GT(fiff_start_file(fp_), 0);
  }
  ~FiffWriter() { close(); }
  void close() {
    // Null marks a file already finished, so a close() followed by the destructor ends and closes
    // the file only once.
    if (fp_ == nullptr) return;
    EXPECT_GT(fiff_end_file(fp_), 0);
    std::fclose(fp_);
    fp_ = nullptr;
  }
  int start(int kind) { return fiff_start_block(fp_, kind); }
  int end(int kind) { return fiff_end_block(fp_, kind); }
  int i(int kind, int v) { return fiff_write_int_tag(fp_, kind, v); }
  int f(int kind, float v) { return fiff_write_float_tag(fp_, kind, v); }
  // The general writer behind the channel, buffer and date helpers. Type and size go into the
  // header as given, with no check against the kind, which lets the failure cases write tags that
  // are too short or of the wrong type.
  int tag(int kind, int type, int size, void *data) {
    fiffTagRec t{kind, type, size, FIFFV_NEXT_SEQ, data};
    return fiff_write_tag(fp_, &t);
  }
  // A channel record that is valid apart from what the caller does with scan: numbers outside
  // 1..nchan are written as they are, to provoke the loader's range check. Without a name the
  // channel is called after its number, so 7 gives "CH 007".
  int ch(int scan, const char *name = nullptr) {
    fiffChInfoRec c;
    // Zeroes padding and unset fields too, so that no indeterminate bytes are written to the file.
    std::memset(&c, 0, sizeof(c));
    c.scanNo = scan;
    c.logNo = scan;
    c.kind = FIFFV_MEG_CH;
    c.range = 1.0f;
    c.cal = 1e-13f;
    c.unit = FIFF_UNIT_T;
    if (name)
      std::snprintf(c.ch_name, sizeof(c.ch_name), "%s", name);
    else
      std::snprintf(c.ch_name, sizeof(c.ch_name), "CH %03d", scan);
    return tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, sizeof(c), &c);
  }
  // A transformation told apart by mark, its x translation.
  int trans(int from, int to, float mark) {
    fiffCoordTransRec t;
    std::memset(&t, 0, sizeof(t));
    t.from = from;
    t.to = to;
    t.move[0] = mark;
    return fiff_write_coord_trans(fp_, &t);
  }
  // A data buffer of zero bytes; size counts bytes, not samples, and need not be a whole number of
  // samples.
  int buffer(int type, int size) {
    // At least one byte is allocated, because data() of an empty vector may be null.
    std::vector<char> data(size > 0 ? size : 1);
    return tag(FIFF_DATA_BUFFER, type, size, data.data());
  }
  // Seconds and microseconds go out as two integers in one tag, which the loader reads back as a
  // whole fiffTimeRec.
  int date(int secs, int usecs) {
    fiffTimeRec d{secs, usecs};
    return tag(FIFF_DATE, FIFFT_INT, sizeof(d), &d);
  }
  // Tests call this directly after starting the measurement block, which is where the loader's
  // record takes its id and its fallback start time from.
  int block_id(fiffIdRec id) { return fiff_write_this_id(fp_, FIFF_BLOCK_ID, &id); }

  // A complete measurement info block: nchan channels at 1000 Hz.
  void meas_info(int nchan, bool filters = true) {
    // The loader starts with 4 items to find and adds nchan - 1 at the count. With filters, nchan
    // 2 gives 5, and the frequency, two filters and two channels bring it to 0. Without filters 2
    // remain, the most for which defaults are filled in.
    start(FIFFB_MEAS_INFO);
    i(FIFF_NCHAN, nchan);
    f(FIFF_SFREQ, 1000.0f);
    if (filters) {
      f(FIFF_LOWPASS, 330.0f);
      f(FIFF_HIGHPASS, 0.1f);
    }
    for (int s = 1; s <= nchan; s++) ch(s);
    end(FIFFB_MEAS_INFO);
  }
  // A raw data block of one buffer of 16-bit samples.
  void raw(int nchan, int samples, int kind = FIFFB_RAW_DATA) {
    start(kind);
    // The size is chosen so that the loader's division gives samples back: 3 channels and 40
    // samples make 240 bytes, and 240 / (3 * 2) is 40.
    buffer(FIFFT_SHORT, nchan * 2 * samples);
    end(kind);
  }

 private:
  FILE *fp_;
};

// Owns the record in info_ on behalf of each test. A test that obtains a record without load()
// must either store it in info_ or free it itself.
class RawInfo : public testing::Test {
 protected:
  void TearDown() override { qav_free_raw_info(info_); }
  std::string path(const char *name = "raw.fif") const { return dir_ + "/" + name; }

  // Loads path(); on failure the record must stay untouched.
  int load(int allow_zandri = 0) {
    // Releases the record of the preceding case, so load() can be called repeatedly in a loop.
    // Clearing info_ as well keeps TearDown from freeing it again if this load fails.
    qav_free_raw_info(info_);
    info_ = nullptr;
    // A non-null address that no load could return, used only for comparison and never
    // dereferenced. A null start value could not show a loader that stores null on failure.
    qavRawInfo sentinel = reinterpret_cast<qavRawInfo>(&tmp_);
    qavRawInfo got = sentinel;
    int res = qav_load_raw_info(path().c_str(), allow_zandri, &got);
    if (res == 0) {
      info_ = got;
    } else {
      EXPECT_EQ(res, -1);
      EXPECT_EQ(got, sentinel);
    }
    return res;
  }
  // The message of a failed load.
  std::string failure(int allow_zandri = 0) {
    // A load that unexpectedly succeeds gives a marker instead of a stale message from an earlier
    // failure, so the comparison in the test fails visibly.
    if (load(allow_zandri) == 0) return "<loaded>";
    return stored();
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ is
  // taken from tmp_.path().
  test_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
  qavRawInfo info_ = nullptr;
};

TEST_F(RawInfo, LoadsTheWholeDescription) {
  // The time inside the id differs from the date tag below, so the start time check also shows
  // that the date wins over the id when both are present.
  fiffIdRec meas_id = {FIFFC_VERSION, {7, 8}, {1111, 2222}};
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.block_id(meas_id);
    w.start(FIFFB_MEAS_INFO);
    w.i(FIFF_NCHAN, 3);
    w.f(FIFF_SFREQ, 600.0f);
    w.f(FIFF_LOWPASS, 200.0f);
    w.f(FIFF_HIGHPASS, 0.5f);
    w.date(1300000000, 250000);
    w.ch(1, "MEG 0111");
    w.ch(2, "EEG 001");
    w.ch(3, "STI 014");
    w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 0.25f);
    w.end(FIFFB_MEAS_INFO);
    w.raw(3, 40);
    w.end(FIFFB_MEASUREMENT);
  }
  ASSERT_EQ(load(), 0) << stored();
  EXPECT_EQ(std::string(info_->filename), path());
  ASSERT_NE(info_->id, nullptr);
  EXPECT_EQ(std::memcmp(info_->id, &meas_id, sizeof(meas_id)), 0);
  EXPECT_EQ(info_->nchan, 3);
  EXPECT_STREQ(info_->chInfo[0].ch_name, "MEG 0111");
  EXPECT_STREQ(info_->chInfo[2].ch_name, "STI 014");
  EXPECT_EQ(info_->coord_frame, FIFFV_COORD_DEVICE);
  ASSERT_NE(info_->trans, nullptr);
  EXPECT_FLOAT_EQ(info_->trans->move[0], 0.25f);
  EXPECT_FLOAT_EQ(info_->sfreq, 600.0f);
  EXPECT_FLOAT_EQ(info_->lowpass, 200.0f);
  EXPECT_FLOAT_EQ(info_->highpass, 0.5f);
  EXPECT_EQ(info_->start_time.secs, 1300000000);
  EXPECT_EQ(info_->start_time.usecs, 250000);
  EXPECT_EQ(info_->buf_size, 40);
  EXPECT_EQ(info_->zandri_data, 0);
  ASSERT_EQ(info_->ndir, 1);
  EXPECT_EQ(info_->rawDir[0].kind, FIFF_DATA_BUFFER);
}

// The loader behind qav_load_raw_info works on a file the caller has open
// and leaves it open: its buffers are read through the same stream
// afterwards, and it loads again from wherever the stream stands.
TEST_F(RawInfo, LoadsFromAFileTheCallerKeepsOpen) {
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.meas_info(2);
    w.raw(2, 10);
    w.end(FIFFB_MEASUREMENT);
  }
  fiff::FiffFilePtr file(fiff_open(path().c_str()));
  ASSERT_TRUE(file) << stored();
  qavRawInfo got = nullptr;
  ASSERT_EQ(qav::load_raw_info(file.get(), path().c_str(), 0, &got), 0) << stored();
  // Hands the record to the fixture, which frees it at tear-down even if a later assertion ends
  // the test early.
  info_ = got;
  EXPECT_EQ(std::string(info_->filename), path());
  EXPECT_EQ(info_->nchan, 2);
  EXPECT_EQ(info_->buf_size, 10);
  // Ten rows of two floats, one row per sample, as the untransposed reader fills them. With npick
  // 0 the pick list is unused, so null is passed for it.
  float **rows = qav_cmatrix(10, 2);
  EXPECT_EQ(qav_read_raw_buffer(file.get(), &info_->rawDir[0], rows, 2, 10, info_->chInfo,
                                nullptr, 0),
            0)
      << stored();
  qav_free_cmatrix(rows);

  got = nullptr;
  // The name is only copied into the record, not opened, so one that matches no file still works.
  // Allowing the alternative block changes nothing here, because a normal raw block is found
  // first.
  ASSERT_EQ(qav::load_raw_info(file.get(), "other", 1, &got), 0) << stored();
  EXPECT_STREQ(got->filename, "other");
  qav_free_raw_info(got);
}

// The raw data block wins over the continuous data block wherever it stands;
// the block used is told by its buffer size.
TEST_F(RawInfo, RawDataBlockPreferredOverContinuousData) {
  struct Case {
    const char *name;
    std::function<void(FiffWriter &)> write;
    int buf_size;
  };
  // Every block in a case has its own sample count, so buf_size identifies the block chosen. The
  // second case needs the whole tree searched for raw data before continuous data is considered,
  // and the climb from the raw block to pass through an intermediate block to reach its
  // measurement.
  const Case cases[] = {
      {"raw after cont at one level",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(2);
         w.raw(2, 10, FIFFB_CONT_DATA);
         w.raw(2, 20);
         w.end(FIFFB_MEASUREMENT);
       },
       20},
      {"raw in a later measurement, nested deeper",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(2);
         w.raw(2, 10, FIFFB_CONT_DATA);
         w.end(FIFFB_MEASUREMENT);
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(2);
         w.start(FIFFB_ISOTRAK);
         w.raw(2, 30);
         w.end(FIFFB_ISOTRAK);
         w.end(FIFFB_MEASUREMENT);
       },
       30},
      {"continuous data alone",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(2);
         w.raw(2, 10, FIFFB_CONT_DATA);
         w.end(FIFFB_MEASUREMENT);
       },
       10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      FiffWriter w(path());
      c.write(w);
    }
    ASSERT_EQ(load(), 0) << stored();
    EXPECT_EQ(info_->buf_size, c.buf_size);
    // The probe uses the same search as the loader's first step, so continuous data alone also
    // counts as raw data.
    EXPECT_EQ(qav_is_raw_data_file(path().c_str()), 1);
  }
}

TEST_F(RawInfo, AlternativeRawBlockOnlyWhenAllowed) {
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.meas_info(2);
    w.raw(2, 10, FIFFB_ZANDRI_RAW_DATA);
    w.end(FIFFB_MEASUREMENT);
  }
  // The refused load comes first and leaves info_ null; the same file is then accepted, which
  // shows that only the argument made the difference.
  EXPECT_EQ(failure(0), "No raw data in this file.");
  ASSERT_EQ(load(1), 0) << stored();
  EXPECT_EQ(info_->zandri_data, 1);
  EXPECT_EQ(info_->buf_size, 10);
  // The probe takes no such permission and does not look for this block, so it answers 0 for a
  // file that loads with allow_zandri.
  EXPECT_EQ(qav_is_raw_data_file(path().c_str()), 0);
}

TEST_F(RawInfo, IsRawDataFileCannotOpen) {
  EXPECT_EQ(qav_is_raw_data_file(path("missing.fif").c_str()), -1);
  // rfind with start position 0 can match only at the beginning, so this tests for the prefix
  // "<path> : " and leaves the rest of the message open.
  EXPECT_EQ(stored().rfind(path("missing.fif") + " : ", 0), 0u) << stored();
  // No file was written at path() in this test, so the load fails on opening as well.
  std::string m = failure();
  EXPECT_EQ(m.rfind(path() + " : ", 0), 0u) << m;
}

TEST_F(RawInfo, MissingFiltersGetDefaults) {
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.meas_info(2, false);
    w.raw(2, 10);
    w.end(FIFFB_MEASUREMENT);
  }
  ASSERT_EQ(load(), 0) << stored();
  // Half the sampling frequency: 0.5 * 1000 Hz. The two filters are exactly the 2 items still
  // missing after the count, the frequency and both channels.
  EXPECT_FLOAT_EQ(info_->lowpass, 500.0f);
  EXPECT_FLOAT_EQ(info_->highpass, 0.0f);
  EXPECT_EQ(info_->start_time.secs, 0);  // neither a date nor a block id
  EXPECT_EQ(info_->start_time.usecs, 0);
  EXPECT_EQ(info_->id, nullptr);
  EXPECT_EQ(info_->trans, nullptr);
}

TEST_F(RawInfo, ChannelsEndUpInScanningOrder) {
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.start(FIFFB_MEAS_INFO);
    w.i(FIFF_NCHAN, 3);
    w.f(FIFF_SFREQ, 1000.0f);
    // Written out of order on purpose: a record's place in the table is its scanNo - 1, whatever
    // the position of its tag. The filters are left out, and their defaults settle the last two
    // items.
    w.ch(3, "third");
    w.ch(1, "first");
    w.ch(2, "second");
    w.end(FIFFB_MEAS_INFO);
    w.raw(3, 5);
    w.end(FIFFB_MEASUREMENT);
  }
  ASSERT_EQ(load(), 0) << stored();
  const char *names[] = {"first", "second", "third"};
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(info_->chInfo[k].scanNo, k + 1);
    EXPECT_STREQ(info_->chInfo[k].ch_name, names[k]);
  }
}

// A repeated scanning number counts as a record found and leaves a record
// that no tag fills: it is all zero with scanning number -1.
TEST_F(RawInfo, ChannelGapIsZeroFilled) {
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.start(FIFFB_MEAS_INFO);
    w.i(FIFF_NCHAN, 2);
    w.f(FIFF_SFREQ, 1000.0f);
    w.f(FIFF_LOWPASS, 300.0f);
    w.f(FIFF_HIGHPASS, 0.1f);
    w.ch(1);
    // The second record for channel 1 overwrites the first but still lowers the number of missing
    // items, 5 - 3 - 2 = 0, so the load succeeds although channel 2 was never described.
    w.ch(1);
    w.end(FIFFB_MEAS_INFO);
    w.raw(2, 5);
    w.end(FIFFB_MEASUREMENT);
  }
  ASSERT_EQ(load(), 0) << stored();
  fiffChInfoRec gap = info_->chInfo[1];
  EXPECT_EQ(gap.scanNo, -1);
  // Clears the one field known to differ, so that the rest can be compared with a zero record in a
  // single memcmp.
  gap.scanNo = 0;
  fiffChInfoRec zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&gap, &zero, sizeof(gap)), 0);
}

// The later count replaces the earlier table (the sanitizer build sees a leak
// if it is not released).
TEST_F(RawInfo, RepeatedChannelCountReplacesTable) {
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.start(FIFFB_MEAS_INFO);
    // The missing items run 4, then 6 with this count, 5 after the channel, and 6 again with the
    // second count, since nothing is reset. The frequency and three channel records bring it to 2,
    // which the filter defaults cover. That is why channel 1 must appear twice below: with one
    // record fewer, 3 would remain and the load would fail.
    w.i(FIFF_NCHAN, 3);
    w.ch(3, "lost");
    w.i(FIFF_NCHAN, 2);
    w.f(FIFF_SFREQ, 1000.0f);
    w.ch(2, "two");
    w.ch(1, "one");
    w.ch(1, "one");
    w.end(FIFFB_MEAS_INFO);
    w.raw(2, 5);
    w.end(FIFFB_MEASUREMENT);
  }
  ASSERT_EQ(load(), 0) << stored();
  EXPECT_EQ(info_->nchan, 2);
  EXPECT_STREQ(info_->chInfo[0].ch_name, "one");
  EXPECT_STREQ(info_->chInfo[1].ch_name, "two");
}

// A raw file on a block device: fstat gives its size as 0, yet the bound on
// the channel count is the length of the file all the same.
TEST_F(RawInfo, ChannelCountBoundHoldsOnADevice) {
  // Switches a process-wide setting for the lifetime of the object, so it is restored even when a
  // failed ASSERT returns early and other tests are not affected.
  struct SeenAsDevice {
    SeenAsDevice() { base::platform::files_seen_as_devices() = true; }
    ~SeenAsDevice() { base::platform::files_seen_as_devices() = false; }
  };
  // The two counts catch opposite errors. A bound computed from a size of 0 would refuse even 3
  // channels, and no bound at all would let 100000000 through to the allocation.
  for (int nchan : {3, 100000000}) {
    SCOPED_TRACE(nchan);
    {
      FiffWriter w(path());
      w.start(FIFFB_MEASUREMENT);
      w.start(FIFFB_MEAS_INFO);
      w.i(FIFF_NCHAN, nchan);
      w.f(FIFF_SFREQ, 1000.0f);
      for (int s = 1; s <= 3; s++) w.ch(s);
      w.end(FIFFB_MEAS_INFO);
      w.raw(3, 10);
      w.end(FIFFB_MEASUREMENT);
    }
    // Created only after the writer has finished, so the file is written as an ordinary one, and
    // destroyed at the end of each pass before the next file is written.
    SeenAsDevice device;
    // First confirms that the pretence works, since otherwise the loads below would pass without
    // testing a device at all.
    struct stat st;
    FILE *f = std::fopen(path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(base::platform::file_status(fileno(f), &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    std::fclose(f);
    if (nchan == 3) {
      ASSERT_EQ(load(), 0) << stored();
      EXPECT_EQ(info_->nchan, 3);
      EXPECT_EQ(info_->buf_size, 10);
    } else {
      EXPECT_EQ(failure(), "FIFF_NCHAN : channel count out of range!");
    }
  }
}

TEST_F(RawInfo, DeviceToHeadTransformSources) {
  struct Case {
    const char *name;
    std::function<void(FiffWriter &)> info_tags;
    float mark;  // 0: no transformation expected
  };
  // Nests the result block one level below the measurement info's children, so the loader has to
  // search deeper than the direct children to find it.
  auto hpi = [](FiffWriter &w, std::function<void()> body) {
    w.start(FIFFB_HPI_MEAS);
    w.start(FIFFB_HPI_RESULT);
    body();
    w.end(FIFFB_HPI_RESULT);
    w.end(FIFFB_HPI_MEAS);
  };
  // The two levels follow different rules. On the info block's own level each matching tag
  // overwrites the one before, so the last wins; inside the HPI result the search stops at the
  // first match. The HPI result is consulted only when the own level gave nothing, whatever the
  // order in the file.
  const Case cases[] = {
      {"head to device is not taken",
       [](FiffWriter &w) { w.trans(FIFFV_COORD_HEAD, FIFFV_COORD_DEVICE, 1.0f); }, 0.0f},
      {"the later of two on the block's level",
       [](FiffWriter &w) {
         w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 1.0f);
         w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 2.0f);
       },
       2.0f},
      {"from an HPI result, the first matching one",
       [&](FiffWriter &w) {
         hpi(w, [&] {
           w.trans(FIFFV_COORD_HEAD, FIFFV_COORD_DEVICE, 1.0f);
           w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 3.0f);
           w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 4.0f);
         });
       },
       3.0f},
      {"the block's own beats an HPI result before it",
       [&](FiffWriter &w) {
         hpi(w, [&] { w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 3.0f); });
         w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 5.0f);
       },
       5.0f},
      {"not from other nested blocks",
       [](FiffWriter &w) {
         w.start(FIFFB_ISOTRAK);
         w.trans(FIFFV_COORD_DEVICE, FIFFV_COORD_HEAD, 6.0f);
         w.end(FIFFB_ISOTRAK);
       },
       0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      FiffWriter w(path());
      w.start(FIFFB_MEASUREMENT);
      w.start(FIFFB_MEAS_INFO);
      w.i(FIFF_NCHAN, 1);
      w.f(FIFF_SFREQ, 1000.0f);
      w.ch(1);
      c.info_tags(w);
      w.end(FIFFB_MEAS_INFO);
      w.raw(1, 5);
      w.end(FIFFB_MEASUREMENT);
    }
    ASSERT_EQ(load(), 0) << stored();
    // Marks in the table are small whole numbers, exact as floats, so 0 can stand for "none" and
    // be compared directly. A case that expects a transformation needs a nonzero mark.
    if (c.mark == 0.0f) {
      EXPECT_EQ(info_->trans, nullptr);
    } else {
      ASSERT_NE(info_->trans, nullptr);
      EXPECT_EQ(info_->trans->from, FIFFV_COORD_DEVICE);
      EXPECT_EQ(info_->trans->to, FIFFV_COORD_HEAD);
      EXPECT_FLOAT_EQ(info_->trans->move[0], c.mark);
    }
  }
}

TEST_F(RawInfo, BufferSizeFromFirstBuffer) {
  struct Case {
    int type;
    int size;
    int buf_size;
  };
  // Whole samples only, rounded down. For 306 channels of 2 bytes one sample takes 612 bytes:
  // 61200 gives 100, and one byte less gives 99. With 4 bytes it takes 1224, so 8571 gives 7 and
  // the 3 spare bytes are ignored.
  const Case cases[] = {
      {FIFFT_SHORT, 306 * 2 * 100, 100},     {FIFFT_SHORT, 306 * 2 * 100 - 1, 99},
      {FIFFT_SAMPLE16, 306 * 2 * 100, 100}, {FIFFT_INT, 306 * 4 * 100, 100},
      {FIFFT_FLOAT, 306 * 4 * 7 + 3, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.size);
    {
      FiffWriter w(path());
      w.start(FIFFB_MEASUREMENT);
      w.meas_info(306);
      w.start(FIFFB_RAW_DATA);
      // An entry of another kind before the buffer, which the search for the first data buffer has
      // to pass over.
      w.i(FIFF_DATA_SKIP, 2);
      w.buffer(c.type, c.size);
      w.buffer(FIFFT_DOUBLE, 1000);  // only the first buffer is looked at
      w.end(FIFFB_RAW_DATA);
      w.end(FIFFB_MEASUREMENT);
    }
    ASSERT_EQ(load(), 0) << stored();
    EXPECT_EQ(info_->buf_size, c.buf_size);
  }
}

TEST_F(RawInfo, StartTimeFromDateElseMeasurementId) {
  // Times unlike either date below, so the value found tells its source. The id is present in both
  // passes: with a date it must lose, without one it must supply the start time.
  fiffIdRec meas_id = {FIFFC_VERSION, {1, 2}, {777, 888}};
  for (bool with_date : {true, false}) {
    SCOPED_TRACE(with_date);
    {
      FiffWriter w(path());
      w.start(FIFFB_MEASUREMENT);
      w.block_id(meas_id);
      w.start(FIFFB_MEAS_INFO);
      if (with_date) w.date(5, 6);
      w.i(FIFF_NCHAN, 1);
      w.f(FIFF_SFREQ, 1000.0f);
      w.ch(1);
      if (with_date) w.date(10, 20);  // a later date replaces an earlier one
      w.end(FIFFB_MEAS_INFO);
      w.raw(1, 5);
      w.end(FIFFB_MEASUREMENT);
    }
    ASSERT_EQ(load(), 0) << stored();
    EXPECT_EQ(info_->start_time.secs, with_date ? 10 : 777);
    EXPECT_EQ(info_->start_time.usecs, with_date ? 20 : 888);
  }
}

// The copy holds the raw data block's own entries, in file order, with the
// positions of their headers: no nested block's tags, no start or end.
TEST_F(RawInfo, RawDirectoryIsTheBlocksOwnLevel) {
  // Each expected entry is built around the write itself, whose return value is the tag's
  // position, so the order of these calls is both the file order and the expected order.
  std::vector<fiffDirEntryRec> want;
  {
    FiffWriter w(path());
    w.start(FIFFB_MEASUREMENT);
    w.meas_info(2);
    w.start(FIFFB_RAW_DATA);
    want.push_back({FIFF_DATA_SKIP, FIFFT_INT, 4, w.i(FIFF_DATA_SKIP, 1)});
    want.push_back({FIFF_DATA_BUFFER, FIFFT_SHORT, 40, w.buffer(FIFFT_SHORT, 40)});
    // A nested block with tags of the same kinds, none of which may show up in the copy. Its
    // buffer lies between two of the block's own, so the entries on either side must still follow
    // one another.
    w.start(FIFFB_HPI_MEAS);
    w.i(FIFF_DATA_SKIP, 9);
    w.buffer(FIFFT_SHORT, 400);
    w.end(FIFFB_HPI_MEAS);
    want.push_back({FIFF_DATA_BUFFER, FIFFT_FLOAT, 80, w.buffer(FIFFT_FLOAT, 80)});
    want.push_back({FIFF_SFREQ, FIFFT_FLOAT, 4, w.f(FIFF_SFREQ, 1.0f)});
    w.end(FIFFB_RAW_DATA);
    w.end(FIFFB_MEASUREMENT);
  }
  ASSERT_EQ(load(), 0) << stored();
  // From the first own buffer: 40 bytes / (2 channels * 2 bytes).
  EXPECT_EQ(info_->buf_size, 10);
  ASSERT_EQ(info_->ndir, static_cast<int>(want.size()));
  for (size_t k = 0; k < want.size(); k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(info_->rawDir[k].kind, want[k].kind);
    EXPECT_EQ(info_->rawDir[k].type, want[k].type);
    EXPECT_EQ(info_->rawDir[k].size, want[k].size);
    EXPECT_EQ(info_->rawDir[k].pos, want[k].pos);
  }
}

// Each failure of the load, with its message. A case returns the message it
// expects, which may name a position it wrote.
TEST_F(RawInfo, FailuresAndTheirMessages) {
  struct Case {
    const char *name;
    // The expected text is returned by the writing function rather than kept in the table, because
    // tag positions are known only once the tags are written.
    std::function<std::string(FiffWriter &)> write;
  };
  // A measurement block whose info block gets body, and one raw buffer.
  auto meas = [](FiffWriter &w, int nchan, std::function<void()> body) {
    w.start(FIFFB_MEASUREMENT);
    w.start(FIFFB_MEAS_INFO);
    body();
    w.end(FIFFB_MEAS_INFO);
    w.raw(nchan, 10);
    w.end(FIFFB_MEASUREMENT);
  };
  // Leaves exactly the two filters missing for any nchan: 4 + (nchan - 1) - 1 - nchan = 2. The
  // defaults would complete the description, so whatever a case adds to this is what makes it
  // fail.
  auto essentials = [](FiffWriter &w, int nchan) {
    w.i(FIFF_NCHAN, nchan);
    w.f(FIFF_SFREQ, 1000.0f);
    for (int s = 1; s <= nchan; s++) w.ch(s);
  };
  // The message for a tag with fewer bytes than its value needs. Callers pass the write call as
  // pos, so the tag is written while the expected text is being put together.
  auto short_msg = [](int kind, int pos, int size) {
    char buf[200];
    std::snprintf(buf, sizeof(buf), "Tag of kind %d at position %d is too short (%d bytes)", kind,
                  pos, size);
    return std::string(buf);
  };
  const Case cases[] = {
      {"no raw data block",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(1);
         w.end(FIFFB_MEASUREMENT);
         return "No raw data in this file.";
       }},
      {"raw data outside a measurement",
       [](FiffWriter &w) {
         // With no measurement block around it, the climb from the raw block through its parents
         // ends without a match.
         w.meas_info(1);
         w.raw(1, 10);
         return "Meas. block not found!";
       }},
      {"measurement info nested deeper",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         // Only direct children of the measurement are examined for the info block, so one level
         // of nesting is enough to hide it.
         w.start(FIFFB_ISOTRAK);
         w.meas_info(1);
         w.end(FIFFB_ISOTRAK);
         w.raw(1, 10);
         w.end(FIFFB_MEASUREMENT);
         return "Meas. info not found!";
       }},
      {"channel record before the count",
       [&](FiffWriter &w) {
         meas(w, 1, [&] {
           // Until a count is read nchan is 0, so even scanning number 1 is above the limit. The
           // correct description that follows does not help, as the load stops at the first error.
           w.ch(1);
           essentials(w, 1);
         });
         return "FIFF_CH_INFO : scan # out of range!";
       }},
      {"scanning number above the count",
       [&](FiffWriter &w) {
         meas(w, 2, [&] {
           essentials(w, 1);
           w.ch(2);
         });
         return "FIFF_CH_INFO : scan # out of range!";
       }},
      {"scanning number 0",
       [&](FiffWriter &w) {
         meas(w, 1, [&] {
           w.i(FIFF_NCHAN, 1);
           w.ch(0);
         });
         return "FIFF_CH_INFO : scan # out of range!";
       }},
      {"no lowpass and a channel missing",
       [&](FiffWriter &w) {
         meas(w, 2, [&] {
           // Counts 5, then 4, 3 and 2 after the frequency, the highpass and one channel. Two
           // missing items allow defaults, but only the lowpass is absent, so 1 remains for the
           // channel.
           w.i(FIFF_NCHAN, 2);
           w.f(FIFF_SFREQ, 1000.0f);
           w.f(FIFF_HIGHPASS, 0.1f);
           w.ch(1);
         });
         return "Not all essential tags were found!";
       }},
      {"negative lowpass",
       [&](FiffWriter &w) {
         meas(w, 1, [&] {
           essentials(w, 1);
           // The stored value lowers the count from 2 to 1, yet being negative it is also replaced
           // by the default, which lowers it again. Together with the absent highpass this ends at
           // -1, and anything but 0 is refused.
           w.f(FIFF_LOWPASS, -1.0f);
         });
         return "Not all essential tags were found!";
       }},
      {"no sampling frequency",
       [&](FiffWriter &w) {
         meas(w, 1, [&] {
           w.i(FIFF_NCHAN, 1);
           w.f(FIFF_LOWPASS, 100.0f);
           w.f(FIFF_HIGHPASS, 1.0f);
           w.ch(1);
         });
         return "Not all essential tags were found!";
       }},
      {"no channel count",
       [&](FiffWriter &w) {
         meas(w, 1, [&] {
           // Without a count the initial 4 is never adjusted; the three values found leave 1.
           w.f(FIFF_SFREQ, 1000.0f);
           w.f(FIFF_LOWPASS, 100.0f);
           w.f(FIFF_HIGHPASS, 1.0f);
         });
         return "Not all essential tags were found!";
       }},
      {"unknown sample type",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(1);
         w.start(FIFFB_RAW_DATA);
         // The sample type is checked before the buffer size is worked out, so the message names
         // the type, even though 80 bytes would be enough data.
         w.buffer(FIFFT_DOUBLE, 80);
         w.end(FIFFB_RAW_DATA);
         w.end(FIFFB_MEASUREMENT);
         return "We are not prepared to handle raw data type: 5";
       }},
      {"no data buffer",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(1);
         w.start(FIFFB_RAW_DATA);
         w.i(FIFF_DATA_SKIP, 3);
         w.end(FIFFB_RAW_DATA);
         w.end(FIFFB_MEASUREMENT);
         return "No raw data buffers available.";
       }},
      {"first buffer under one sample of every channel",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         w.meas_info(4);
         w.start(FIFFB_RAW_DATA);
         // One sample of 4 channels takes 8 bytes, so 7 / 8 gives 0 samples, which is reported
         // like a missing buffer.
         w.buffer(FIFFT_SHORT, 7);
         w.end(FIFFB_RAW_DATA);
         w.end(FIFFB_MEASUREMENT);
         return "No raw data buffers available.";
       }},
      {"no channels but data",
       [](FiffWriter &w) {
         w.start(FIFFB_MEASUREMENT);
         // A count of 0 is accepted by the info block: 4 - 1 leaves 3, settled by the frequency
         // and the filters. The load fails only at the buffer, before the channel count is used as
         // a divisor.
         w.meas_info(0);
         w.raw(1, 10);
         w.end(FIFFB_MEASUREMENT);
         return "No channels in this file.";
       }},
      {"negative channel count",
       [&](FiffWriter &w) {
         meas(w, 1, [&] { w.i(FIFF_NCHAN, -5); });
         return "FIFF_NCHAN : channel count out of range!";
       }},
      {"more channels than the file could describe",
       [&](FiffWriter &w) {
         // The count is checked against what a file of this length could hold before the table is
         // allocated, so the refusal does not depend on how much memory there is.
         meas(w, 1, [&] { w.i(FIFF_NCHAN, 100000000); });
         return "FIFF_NCHAN : channel count out of range!";
       }},
      {"channel count in two bytes",
       [&](FiffWriter &w) {
         std::string m;
         meas(w, 1, [&] {
           fiff_short_t n = 1;
           m = short_msg(FIFF_NCHAN, w.tag(FIFF_NCHAN, FIFFT_SHORT, 2, &n), 2);
         });
         return m;
       }},
      {"sampling frequency without data",
       [&](FiffWriter &w) {
         // Declared outside the body because the position is known only while the body runs, yet
         // the message is returned after the enclosing blocks are closed.
         std::string m;
         meas(w, 1, [&] {
           w.i(FIFF_NCHAN, 1);
           // Size 0 leaves the previous tag's data in the reader's buffer.
           m = short_msg(FIFF_SFREQ, w.tag(FIFF_SFREQ, FIFFT_FLOAT, 0, nullptr), 0);
         });
         return m;
       }},
      {"channel record too short even for the old layout",
       [&](FiffWriter &w) {
         std::string m;
         meas(w, 1, [&] {
           w.i(FIFF_NCHAN, 1);
           char rec[40] = {0, 0, 0, 1};
           m = short_msg(FIFF_CH_INFO, w.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, 40, rec), 40);
         });
         return m;
       }},
      {"short date",
       [&](FiffWriter &w) {
         std::string m;
         meas(w, 1, [&] {
           essentials(w, 1);
           fiff_int_t d = 5;
           m = short_msg(FIFF_DATE, w.tag(FIFF_DATE, FIFFT_INT, 4, &d), 4);
         });
         return m;
       }},
      {"short transformation",
       [&](FiffWriter &w) {
         std::string m;
         meas(w, 1, [&] {
           essentials(w, 1);
           fiff_int_t t[2] = {1, 4};
           m = short_msg(FIFF_TRANSFORM, w.tag(FIFF_TRANSFORM, FIFFT_INT, 8, t), 8);
         });
         return m;
       }},
      {"short transformation in an HPI result",
       [&](FiffWriter &w) {
         std::string m;
         meas(w, 1, [&] {
           essentials(w, 1);
           // The essentials are complete and the info block has no transformation of its own, so
           // the loader gets as far as searching here. A damaged tag at this point fails the load;
           // it is not treated as an absent transformation.
           w.start(FIFFB_HPI_RESULT);
           fiff_int_t t[2] = {1, 4};
           m = short_msg(FIFF_TRANSFORM, w.tag(FIFF_TRANSFORM, FIFFT_INT, 8, t), 8);
           w.end(FIFFB_HPI_RESULT);
         });
         return m;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    {
      FiffWriter w(path());
      // The writer's scope ends before the load, so that the file is finished and closed when it
      // is read.
      want = c.write(w);
    }
    EXPECT_EQ(failure(), want);
  }
}

// Files made by an independent writer load with the values their expected
// conversions show.
TEST(RawInfoFixtures, IndependentFilesLoad) {
  const std::string root = std::string(QAV_SOURCE_DIR) + "/../shared/fixtures/converter/";
  // The files lie outside the source directory and may be absent, in which case the test is
  // skipped, not failed.
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no fixtures at " << root;
  struct Case {
    const char *folder;
    int nchan, buf_size;
    const char *first_name;
  };
  const Case cases[] = {
      {"transform-from-hpi-result", 12, 40, "MEG 0111"},
      {"skips-info-table", 12, 30, "MEG 0111"},
      {"directory-none-scanned", 12, 30, "MEG 0111"},
      {"meas-info-old-channel-records", 7, 25, "MEG 234"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    qavRawInfo info = nullptr;
    ASSERT_EQ(qav_load_raw_info((root + c.folder + "/raw.fif").c_str(), 0, &info), 0) << stored();
    EXPECT_EQ(info->nchan, c.nchan);
    EXPECT_EQ(info->buf_size, c.buf_size);
    EXPECT_STREQ(info->chInfo[0].ch_name, c.first_name);
    EXPECT_FLOAT_EQ(info->sfreq, 1000.0f);
    EXPECT_FLOAT_EQ(info->lowpass, 330.0f);
    EXPECT_FLOAT_EQ(info->highpass, 0.1f);
    EXPECT_NE(info->trans, nullptr);
    // These tests do not use the RawInfo fixture, so each record is freed here by hand.
    qav_free_raw_info(info);
  }
}

TEST(RawInfoFree, NullIsIgnored) { qav_free_raw_info(nullptr); }

}  // namespace
