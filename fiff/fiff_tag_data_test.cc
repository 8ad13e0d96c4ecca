/*
 * Runs the tag data accessors on tags built in memory, where the stated size and the real buffer
 * are set apart. Short tags must be refused by the stated size even when the buffer has room, with
 * a message that gives kind, position and size; whole values must come back as stored. The error
 * store is shared, so the refusal test clears it before each call.
 */
#include "fiff/fiff_tag_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "err/errors.h"
#include "fiff/fiff_kinds.h"

namespace {

// A tag in memory with a buffer of cap bytes filled with 0x11, whatever its
// size says: what a reader leaves behind after earlier, larger tags.
struct Tag {
  fiffTagRec rec{};
  // size is what the tag claims and cap what is allocated, so a tag can claim 0 bytes over a
  // 64-byte buffer. A cap of 0 gives null data.
  Tag(int kind, int type, int size, size_t cap) {
    rec.kind = kind;
    rec.type = type;
    rec.size = size;
    rec.data = cap ? std::malloc(cap) : nullptr;
    if (cap) std::memset(rec.data, 0x11, cap);
  }
  // The destructor frees the buffer, so a copy would free it a second time.
  Tag(const Tag &) = delete;
  Tag &operator=(const Tag &) = delete;
  ~Tag() { std::free(rec.data); }
};

std::string message() {
  // A std::string must not be built from a null pointer, so an empty error store gets a text of
  // its own.
  const char *m = err_get_error();
  return m ? m : "<none>";
}

TEST(TagData, ShortTagsFailWithOneMessage) {
  struct Case {
    const char *what;
    int kind, type, size;
    size_t cap;
    // A lambda without captures converts to a plain function pointer, so getters with different
    // output types fit into one table.
    int (*get)(const fiffTagRec *, long);
    const char *expected;
  } cases[] = {
      {"size 0 with a stale buffer", FIFF_NCHAN, FIFFT_INT, 0, 64,
       [](const fiffTagRec *t, long p) {
         fiff_int_t v = 5;
         int r = fiff_tag_get_int(t, p, &v);
         // A refused read leaves the caller's value as it was.
         EXPECT_EQ(v, 5);
         return r;
       },
       "Tag of kind 200 at position 1234 is too short (0 bytes)"},
      {"float of 2 bytes", FIFF_SFREQ, FIFFT_FLOAT, 2, 64,
       [](const fiffTagRec *t, long p) {
         fiff_float_t v;
         return fiff_tag_get_float(t, p, &v);
       },
       "Tag of kind 201 at position 1234 is too short (2 bytes)"},
      {"channel under the old layout", FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, 40, 96,
       [](const fiffTagRec *t, long p) {
         fiffChInfoRec ch;
         return fiff_tag_get_ch_info(t, p, &ch);
       },
       "Tag of kind 203 at position 1234 is too short (40 bytes)"},
      {"channel of another type", FIFF_CH_INFO, FIFFT_INT, 56, 96,
       [](const fiffTagRec *t, long p) {
         fiffChInfoRec ch;
         return fiff_tag_get_ch_info(t, p, &ch);
       },
       "Tag of kind 203 at position 1234 is too short (56 bytes)"},
      {"transform of 100 bytes", FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, 100, 104,
       [](const fiffTagRec *t, long p) {
         fiffCoordTransRec c;
         return fiff_tag_get_coord_trans(t, p, &c);
       },
       "Tag of kind 222 at position 1234 is too short (100 bytes)"},
      {"identifier of 16 bytes", FIFF_BLOCK_ID, FIFFT_ID_STRUCT, 16, 20,
       [](const fiffTagRec *t, long p) {
         fiffIdRec id;
         return fiff_tag_get_id(t, p, &id);
       },
       "Tag of kind 103 at position 1234 is too short (16 bytes)"},
      {"size without data", FIFF_NCHAN, FIFFT_INT, 4, 0,
       [](const fiffTagRec *t, long p) {
         fiff_int_t v;
         return fiff_tag_get_int(t, p, &v);
       },
       "Tag of kind 200 at position 1234 is too short (4 bytes)"},
      {"negative size", FIFF_NCHAN, FIFFT_INT, -4, 64,
       [](const fiffTagRec *t, long p) {
         fiff_int_t v;
         return fiff_tag_get_int(t, p, &v);
       },
       "Tag of kind 200 at position 1234 is too short (-4 bytes)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Tag tag(c.kind, c.type, c.size, c.cap);
    err_clear_error();
    EXPECT_EQ(c.get(&tag.rec, 1234), -1);
    EXPECT_EQ(message(), c.expected);
  }
}

TEST(TagData, WholeValuesAreTaken) {
  Tag i(FIFF_NCHAN, FIFFT_INT, 8, 8);
  // The tag holds two integers, and only the first is taken: data longer than the value is no
  // error.
  static_cast<fiff_int_t *>(i.rec.data)[0] = 306;
  fiff_int_t v = 0;
  EXPECT_EQ(fiff_tag_get_int(&i.rec, 0, &v), 0);
  EXPECT_EQ(v, 306);

  Tag f(FIFF_SFREQ, FIFFT_FLOAT, 4, 4);
  static_cast<fiff_float_t *>(f.rec.data)[0] = 1000.0f;
  fiff_float_t x = 0;
  EXPECT_EQ(fiff_tag_get_float(&f.rec, 0, &x), 0);
  EXPECT_EQ(x, 1000.0f);

  // An old 56-byte channel record has been expanded to a whole record in memory.
  Tag old(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, FIFF_OLD_CH_INFO_SIZE, sizeof(fiffChInfoRec));
  std::strcpy(static_cast<fiffChInfoRec *>(old.rec.data)->ch_name, "EEG 007");
  // The tag still states 56 bytes, but the expanded record in memory counts with its full 96.
  EXPECT_EQ(fiff_tag_data_bytes(&old.rec), 96);
  fiffChInfoRec ch{};
  EXPECT_EQ(fiff_tag_get_ch_info(&old.rec, 0, &ch), 0);
  EXPECT_STREQ(ch.ch_name, "EEG 007");

  // At 192 bytes the tag is not of the old layout, so its size counts as stated and 193 bytes are
  // one too many.
  Tag two(FIFF_CH_INFO, FIFFT_CH_INFO_STRUCT, 192, 192);
  EXPECT_EQ(fiff_tag_data_bytes(&two.rec), 192);
  EXPECT_EQ(fiff_tag_check_bytes(&two.rec, 0, 192), 0);
  EXPECT_EQ(fiff_tag_check_bytes(&two.rec, 0, 193), -1);

  Tag t(FIFF_TRANSFORM, FIFFT_COORD_TRANS_STRUCT, 104, 104);
  fiffCoordTransRec ct;
  EXPECT_EQ(fiff_tag_get_coord_trans(&t.rec, 0, &ct), 0);
  Tag id(FIFF_FILE_ID, FIFFT_ID_STRUCT, 20, 20);
  fiffIdRec idr;
  EXPECT_EQ(fiff_tag_get_id(&id.rec, 0, &idr), 0);
  // The fill byte 0x11 in all four bytes of the integer, which reads the same in either byte
  // order.
  EXPECT_EQ(idr.version, 0x11111111);
}

TEST(TagData, NullTagHoldsNothing) {
  EXPECT_EQ(fiff_tag_data_bytes(nullptr), 0);
  fiff_int_t v;
  EXPECT_EQ(fiff_tag_get_int(nullptr, 0, &v), -1);
}

}  // namespace
