/*
 * Tests what the tag views hand out and what they refuse, mostly over small tags built in memory.
 * HeapTag owns the data in a block of exactly their size, while host_words and Numbers supply
 * contents in host order or in both orders. Limits are tried from both sides, the last request
 * that fits and the first that does not, and several tests also compare the stored error text,
 * which names the kind, position and size of the tag. One test reads a tag through a memory
 * stream, to set the raw reader against the converting one.
 */
#include "fiff/fiff_tag_view.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "err/errors.h"
#include "fiff/fiff_handles.h"
#include "fiff/fiff_io.h"
#include "fiff/fiff_tag_data.h"
#include "fiff/fiff_tag_read.h"
#include "tests/support/fiff_test_file.h"

namespace {

using fiff::DataForm;
using fiff::MutableTagView;
using fiff::TagView;
using fiff_test::Bytes;
using fiff_test::stored_error;

// A tag whose data is an exact-size heap block: a read past its end is a
// sanitizer report.
struct HeapTag {
  fiffTagRec rec{};
  HeapTag(int kind, int type, const Bytes &data) {
    rec.kind = kind;
    rec.type = type;
    rec.size = (int)data.size();
    // Empty data still get a block, so the pointer is not null and only the size says that there
    // is nothing to read.
    rec.data = std::malloc(data.empty() ? 1 : data.size());
    if (!data.empty()) std::memcpy(rec.data, data.data(), data.size());
  }
  // Frees whatever rec.data holds at the end: a test may change rec.size, but must leave the
  // pointer alone.
  ~HeapTag() { std::free(rec.data); }
};

// Copies each word in the machine's own order, which is what TagView::host expects.
Bytes host_words(std::initializer_list<int32_t> words) {
  Bytes b(words.size() * 4);
  size_t k = 0;
  for (int32_t w : words) std::memcpy(b.data() + 4 * k++, &w, 4);
  return b;
}

// The block is 12 bytes long. Offset 12 with count 0 is accepted, but offset 16 with count 0 is
// not, because the offset is checked by itself before the count.
TEST(TagView, ArrayAtTheExactLimitPassesAndOnePastFails) {
  HeapTag t(FIFF_NCHAN, FIFFT_INT, host_words({1, 2, 3}));
  TagView v = TagView::host(&t.rec, 40);
  std::span<const int32_t> a;
  ASSERT_TRUE(v.array(0, 3, &a));
  EXPECT_EQ(a.size(), 3u);
  ASSERT_TRUE(v.array(4, 2, &a));
  EXPECT_EQ(a[1], 3);
  EXPECT_TRUE(v.array(12, 0, &a));  // an empty array at the end
  EXPECT_TRUE(a.empty());
  err_clear_error();
  EXPECT_FALSE(v.array(0, 4, &a));
  EXPECT_EQ(stored_error(), "Tag of kind 200 at position 40 is too short (12 bytes)");
  EXPECT_FALSE(v.array(16, 0, &a));  // offset past the end
  int32_t last;
  EXPECT_TRUE(v.read(8, &last));
  EXPECT_EQ(last, 3);
  // Only 3 bytes remain from offset 9, which makes no whole word.
  EXPECT_FALSE(v.read(9, &last));
}

TEST(TagView, CountsWhoseByteSizeOverflowAreRefused) {
  HeapTag t(FIFF_NCHAN, FIFFT_INT, host_words({1, 2}));
  TagView v = TagView::host(&t.rec, 0);
  // A check that multiplied would see 4 bytes and accept. The view divides instead: 8 bytes hold 2
  // words, and huge is more than 2.
  const size_t huge = std::numeric_limits<size_t>::max() / 4 + 2;  // times 4 wraps to 4
  std::span<const int32_t> a;
  EXPECT_FALSE(v.array(0, huge, &a));
  EXPECT_FALSE(v.fits<double>(0, std::numeric_limits<size_t>::max()));
  // The offset has to be refused before it is subtracted from the size, or the difference would
  // wrap to a large room.
  EXPECT_FALSE(v.array(std::numeric_limits<size_t>::max(), 1, &a));
}

TEST(TagView, SizeZeroKeepsAnEarlierBufferOutOfReach) {
  HeapTag t(FIFF_SFREQ, FIFFT_FLOAT, host_words({7}));
  // The 4-byte block is still allocated and readable, so only the size field can make the view
  // refuse.
  t.rec.size = 0;  // a tag without data leaves the previous buffer in place
  float f;
  EXPECT_FALSE(TagView::host(&t.rec, 8).read(0, &f));
  EXPECT_EQ(stored_error(), "Tag of kind 201 at position 8 is too short (0 bytes)");
  EXPECT_EQ(TagView::host(nullptr, 0).size(), 0u);
}

TEST(TagView, StringsStopAtTheirSizeOrTheirNul) {
  HeapTag t(FIFF_COMMENT, FIFFT_STRING, Bytes{'a', 'b', 0, 'c'});
  EXPECT_EQ(TagView::host(&t.rec, 0).string(), "ab");
  // An unbounded search for the NUL would run off this three-byte block.
  HeapTag u(FIFF_COMMENT, FIFFT_STRING, Bytes{'x', 'y', 'z'});
  EXPECT_EQ(TagView::host(&u.rec, 0).string(), "xyz");  // the block holds no NUL at all
}

TEST(TagView, ChannelNamesAreTerminatedInTheCopyOnly) {
  fiffChInfoRec ch{};
  ch.scanNo = 1;
  std::memset(ch.ch_name, 'M', sizeof(ch.ch_name));  // 16 letters, no NUL
  Bytes data(sizeof(ch));
  std::memcpy(data.data(), &ch, sizeof(ch));
  HeapTag t(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, data);
  fiffChInfoRec out;
  ASSERT_EQ(fiff_tag_get_ch_info(&t.rec, 0, &out), 0);
  // Comparing as a C string relies on the terminator: 16 letters come back as 15 and a NUL.
  EXPECT_EQ(std::string(out.ch_name), std::string(15, 'M'));
  EXPECT_EQ(static_cast<char *>(t.rec.data)[offsetof(fiffChInfoRec, ch_name) + 15], 'M');
}

// A channel tag of 56 to 95 bytes is an old record, which the converting
// readers expand to a whole one; read as the file has it, it stays as short
// as it is, and nothing reads a whole record from it.
TEST(TagView, RawReadOfAnOldChannelRecordOffersOnlyItsOwnBytes) {
  fiff_test::Fif f;
  Bytes old(60, 0);
  f.tag(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, old, -1);
  FILE *fp = fmemopen(f.b.data(), f.b.size(), "rb");
  ASSERT_NE(fp, nullptr);
  fiff::OwnedTag tag;
  ASSERT_EQ(fiff::read_this_tag_raw(fp, 0, &tag), 0);
  TagView raw = TagView::file_order(&tag, 0);
  EXPECT_EQ(raw.size(), 60u);
  EXPECT_EQ(raw.form(), fiff::DataForm::kFileOrder);
  EXPECT_FALSE(raw.fits<fiffChInfoRec>(0, 1));
  // This read goes into the same record and may move its buffer, so raw is not used from here on.
  ASSERT_EQ(fiff_read_this_tag(fp, 0, &tag), 0);
  EXPECT_EQ(TagView::host(&tag, 0).form(), fiff::DataForm::kExpandedRecord);
  EXPECT_EQ(TagView::host(&tag, 0).size(), sizeof(fiffChInfoRec));
  std::fclose(fp);
}


// ---- Byte order -------------------------------------------------------------

// The same numbers as a file stores them and as the tag readers leave them.
struct Numbers {
  int16_t s = -2;
  // Four different bytes, so a missed or doubled swap changes the value.
  int32_t i = 0x01020304;
  uint32_t u = 0xfffffffeu;
  float f = 1.5f;
  double d = -0.25;
  int64_t l = -3;
  // The offsets that the reads below rely on: s at 0 and 2, i at 4, u at 8, f at 12, d at 16, l at
  // 24, 32 bytes in all.
  Bytes big() const {
    Bytes b;
    auto put = [&b](auto v) {
      const auto stored = base::to_big_endian(v);
      const auto *p = reinterpret_cast<const uint8_t *>(&stored);
      b.insert(b.end(), p, p + sizeof(stored));
    };
    put(s), put(s), put(i), put(u), put(f), put(d), put(l);  // s twice: d lands on 8 bytes
    return b;
  }
  Bytes host() const {
    Bytes b;
    auto put = [&b](auto v) {
      const auto *p = reinterpret_cast<const uint8_t *>(&v);
      b.insert(b.end(), p, p + sizeof(v));
    };
    // Must list the same values in the same order as big(), since one set of offsets serves both
    // blocks.
    put(s), put(s), put(i), put(u), put(f), put(d), put(l);
    return b;
  }
};

TEST(TagView, ValuesComeInHostOrderWhateverTheForm) {
  const Numbers n;
  HeapTag file(FIFF_COMMENT, FIFFT_VOID, n.big()), host(FIFF_COMMENT, FIFFT_VOID, n.host());
  // Both forms go through the same reads and expectations; the views only point into the two
  // blocks, which outlive the loop.
  for (const TagView &v : {TagView::file_order(&file.rec, 0), TagView::host(&host.rec, 0)}) {
    SCOPED_TRACE(v.form() == DataForm::kFileOrder ? "file order" : "host order");
    int16_t s;
    int32_t i;
    uint32_t u;
    float f;
    double d;
    int64_t l;
    ASSERT_TRUE(v.read(2, &s) && v.read(4, &i) && v.read(8, &u) && v.read(12, &f) &&
                v.read(16, &d) && v.read(24, &l));
    EXPECT_EQ(s, n.s);
    EXPECT_EQ(i, n.i);
    EXPECT_EQ(u, n.u);
    EXPECT_EQ(f, n.f);
    EXPECT_EQ(d, n.d);
    EXPECT_EQ(l, n.l);
    // From offset 25 only 7 of the 8 bytes are left.
    EXPECT_FALSE(v.read(25, &l));
  }
}

TEST(TagView, FileOrderArraysAreStoredWords) {
  HeapTag t(FIFF_DATA_BUFFER, FIFFT_SHORT, Bytes{0x00, 0x01, 0xff, 0xfe, 0x12, 0x34});
  const TagView v = TagView::file_order(&t.rec, 0);
  std::span<const base::BigEndian<int16_t>> words;
  // The offset counts bytes and the count counts elements: bytes 2 to 5 hold 0xfffe and 0x1234.
  ASSERT_TRUE(v.array(2, 2, &words));
  EXPECT_EQ(words[0].value(), -2);
  EXPECT_EQ(words[1].value(), 0x1234);
  // The span points into the tag's own buffer; nothing was copied or swapped.
  EXPECT_EQ(static_cast<const void *>(words.data()), static_cast<uint8_t *>(t.rec.data) + 2);
  EXPECT_FALSE(v.array(2, 3, &words));
}

// ---- Parts -----------------------------------------------------------------

TEST(TagView, PartsAreCheckedWhereTheyAreCutAndReachNoFurther) {
  HeapTag t(FIFF_NCHAN, FIFFT_INT, host_words({1, 2, 3, 4}));
  const TagView v = TagView::host(&t.rec, 64);
  TagView part;
  // Cuts out the second and third words, so offset 4 in the part is byte 8 of the tag.
  ASSERT_TRUE(v.sub(4, 8, &part));
  EXPECT_EQ(part.size(), 8u);
  int32_t x;
  ASSERT_TRUE(part.read(4, &x));  // offsets count from the part's start
  EXPECT_EQ(x, 3);
  err_clear_error();
  EXPECT_FALSE(part.read(8, &x));  // the tag's fourth word lies outside the part
  // The part is 8 bytes long, but the message gives the 16 of the whole tag, whose kind, position
  // and size a part keeps.
  EXPECT_EQ(stored_error(), "Tag of kind 200 at position 64 is too short (16 bytes)");
  TagView inner;
  EXPECT_TRUE(part.sub(8, 0, &inner));  // empty, at the part's end
  EXPECT_FALSE(part.sub(4, 5, &inner));
  EXPECT_FALSE(v.sub(17, 0, &part));
  // Offset plus count would wrap to 7 and seem to fit; the check compares the count with the 8
  // bytes that remain.
  EXPECT_FALSE(v.sub(8, std::numeric_limits<size_t>::max(), &part));
}

TEST(TagView, RecordsCheckEveryProduct) {
  HeapTag t(FIFF_DATA_BUFFER, FIFFT_INT, host_words({10, 11, 12, 20, 21, 22}));
  const TagView v = TagView::host(&t.rec, 0);
  TagView rows;
  ASSERT_TRUE(v.records(1, 1, 12, &rows));  // the second record of three words
  int32_t first;
  ASSERT_TRUE(rows.read(0, &first));
  EXPECT_EQ(first, 20);
  // Record 2 would start at byte 24, the very end, which is allowed as long as no record is asked
  // for.
  EXPECT_TRUE(v.records(2, 0, 12, &rows));
  // Two records from byte 12 would end at 36, past the 24 bytes.
  EXPECT_FALSE(v.records(1, 2, 12, &rows));
  const size_t max = std::numeric_limits<size_t>::max();
  // Without checked products, this and the next call would pass as an empty part at offset 0.
  EXPECT_FALSE(v.records(max / 4 + 1, 0, 4, &rows));  // the offset wraps to 0
  EXPECT_FALSE(v.records(0, max / 4 + 1, 4, &rows));  // the length wraps to 0
}

// ---- Changing the data ---------------------------------------------------------

TEST(MutableTagView, WritesKeepTheOrderOfTheData) {
  HeapTag file(FIFF_DIR_POINTER, FIFFT_INT, Bytes(4)), host(FIFF_DIR_POINTER, FIFFT_INT, Bytes(4));
  ASSERT_TRUE(MutableTagView::file_order(&file.rec, 0).write<fiff_int_t>(0, 0x01020304));
  ASSERT_TRUE(MutableTagView::host(&host.rec, 0).write<fiff_int_t>(0, 0x01020304));
  // File order is the same on every machine, so the bytes can be compared; the host block is read
  // back as a value instead.
  EXPECT_EQ(Bytes(static_cast<uint8_t *>(file.rec.data), static_cast<uint8_t *>(file.rec.data) + 4),
            (Bytes{1, 2, 3, 4}));
  fiff_int_t back;
  ASSERT_TRUE(TagView::host(&host.rec, 0).read(0, &back));
  EXPECT_EQ(back, 0x01020304);
  err_clear_error();
  // Two bytes from offset 3 would end at 5, one past the block.
  EXPECT_FALSE(MutableTagView::host(&host.rec, 8).write<int16_t>(3, 7));
  EXPECT_EQ(stored_error(), "Tag of kind 101 at position 8 is too short (4 bytes)");
  EXPECT_EQ(back, 0x01020304);
}

TEST(MutableTagView, ToHostTurnsStoredWordsWhereTheyLie) {
  HeapTag t(FIFF_DATA_BUFFER, FIFFT_SHORT, Bytes{0x00, 0x01, 0xff, 0xfe, 0x80, 0x00});
  const MutableTagView v = MutableTagView::file_order(&t.rec, 0);
  std::span<int16_t> samples;
  ASSERT_TRUE(v.to_host(2, 2, &samples));
  EXPECT_EQ(samples[0], -2);
  EXPECT_EQ(samples[1], INT16_MIN);
  EXPECT_EQ(static_cast<void *>(samples.data()), static_cast<uint8_t *>(t.rec.data) + 2);
  int16_t untouched;
  // This sample was not turned, so the view's file order still holds for it. The two turned
  // samples may be read through the span only.
  ASSERT_TRUE(v.read(0, &untouched));
  EXPECT_EQ(untouched, 1);
  // One word is left at offset 4. to_host refuses the whole request and turns nothing, where
  // turn_words would turn the part that fits.
  EXPECT_FALSE(v.to_host(4, 2, &samples));
}

TEST(MutableTagView, TurnWordsTurnsOnlyWholeWordsInside) {
  // after lists the whole block, so a change to bytes beside the turned words shows up too. In the
  // first case 10 bytes hold two 4-byte words, and the last two bytes stay as they are.
  struct Case {
    const char *what;
    size_t offset, count, width, turned;
    Bytes after;
  } cases[] = {
      {"two of five words fit", 0, 5, 4, 2, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10}},
      {"at an odd offset", 1, 1, 8, 1, {1, 9, 8, 7, 6, 5, 4, 3, 2, 10}},
      {"16-bit words", 6, 9, 2, 2, {1, 2, 3, 4, 5, 6, 8, 7, 10, 9}},
      {"none from the end", 10, 1, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"none past the end", 11, 1, 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because turn_words changes the data in place.
    HeapTag t(FIFF_COMMENT, FIFFT_VOID, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(MutableTagView::exactly(&t.rec, 0, DataForm::kHostOrder)
                  .turn_words(c.offset, c.count, c.width),
              c.turned);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(t.rec.data), static_cast<uint8_t *>(t.rec.data) + 10),
              c.after);
  }
}

TEST(MutableTagView, ExactlyTakesAnOldRecordAsShortAsItIs) {
  HeapTag t(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, Bytes(60));
  // host takes 60 bytes, between the old layout and a whole record, as a sign that the buffer was
  // expanded. This block was not, so the view is asked for its size only and never read.
  EXPECT_EQ(MutableTagView::host(&t.rec, 0).size(), sizeof(fiffChInfoRec));
  EXPECT_EQ(MutableTagView::exactly(&t.rec, 0, DataForm::kHostOrder).size(), 60u);
}

}  // namespace
