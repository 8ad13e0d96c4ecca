// Opening refuses what cannot seek (a pipe), before any byte is taken from
// it, for reading and for update alike.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fiff/fiff_open.h"
#include "tests/support/fiff_test_file.h"

namespace {

using namespace fiff_test;

TEST(FiffOpenSeek, PipeIsRefusedBeforeAnythingIsRead) {
  // A proper start, which a pipe would give if it were read.
  Fif f;
  Bytes id;
  for (int32_t v : {0x00010003, 1, 2, 3, 4}) put32(id, v);
  f.tag(FIFF_FILE_ID, FIFFT_ID_STRUCT, id);
  f.int_tag(FIFF_DIR_POINTER, -1, -1);
  struct Opener {
    const char *label;
    fiffFile (*open)(const char *);
  };
  for (const Opener &o :
       {Opener{"fiff_open", fiff_open}, Opener{"fiff_open_update", fiff_open_update}}) {
    SCOPED_TRACE(o.label);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], f.b.data(), f.b.size()), static_cast<ssize_t>(f.b.size()));
    const std::string name = "/dev/fd/" + std::to_string(p[0]);
    EXPECT_EQ(o.open(name.c_str()), nullptr);
    EXPECT_EQ(stored_error(),
              "File " + name + " cannot seek: a FIFF file must be read from a file or a device");
    Bytes left(f.b.size() + 1);
    EXPECT_EQ(read(p[0], left.data(), left.size()), static_cast<ssize_t>(f.b.size()));
    close(p[0]);
    close(p[1]);
  }
}

}  // namespace
