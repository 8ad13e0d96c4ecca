#include "base/stream_length.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/platform.h"

namespace {

TEST(StreamLength, FilesDevicesAndMemoryStreamsTellPipesDoNot) {
  base::StdioPtr file(std::tmpfile());
  ASSERT_TRUE(file);
  ASSERT_EQ(std::fwrite("0123456789", 1, 10, file.get()), 10u);
  // What waits in the stream's buffer counts, and the position stays.
  EXPECT_EQ(base::stream_length(file.get()), 10);
  EXPECT_EQ(std::ftell(file.get()), 10);
  ASSERT_EQ(std::fseek(file.get(), 3, SEEK_SET), 0);
  {
    // A file on a device reports no size; seeking to its end tells it.
    base::platform::files_seen_as_devices() = true;
    EXPECT_EQ(base::stream_length(file.get()), 10);
    base::platform::files_seen_as_devices() = false;
  }
  EXPECT_EQ(std::ftell(file.get()), 3);

  char text[] = "abcdef";
  base::StdioPtr memory(fmemopen(text, 6, "rb"));
  ASSERT_TRUE(memory);
  EXPECT_EQ(base::stream_length(memory.get()), 6);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  base::StdioPtr in(fdopen(fds[0], "rb"));
  close(fds[1]);
  EXPECT_EQ(base::stream_length(in.get()), -1);
  EXPECT_EQ(base::stream_length(nullptr), -1);
}

}  // namespace
