// Chunks made ready on worker threads come back whole, in order, on the
// owner's thread, and a failed receiver stops the rest.
#include "matfile/mat73_chunks.h"

#include <zlib.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using matfile::ChunkCompressor;

// Depends on k alone, so a receiver can rebuild the expected bytes from the index. Sizes run from
// 1000 to 30999: k = 4 gives 1000 + 31676 % 30000 = 2676. Every third chunk is pseudo-random, the
// others are runs of 64 equal bytes.
std::vector<uint8_t> chunk_bytes(size_t k) {
  // Chunks of unequal sizes and contents, some barely compressible.
  std::vector<uint8_t> c(1000 + (k * 7919) % 30000);
  uint32_t x = static_cast<uint32_t>(k) * 2654435761u + 1;
  for (size_t i = 0; i < c.size(); ++i) {
    x = x * 1103515245u + 12345u;
    c[i] = k % 3 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i / 64 + k);
  }
  return c;
}

// size is the room given to uncompress: a stream holding more fails the expectation, one holding
// less returns a shorter vector that then compares unequal.
std::vector<uint8_t> inflate(const std::vector<uint8_t> &z, size_t size) {
  std::vector<uint8_t> out(size);
  uLongf n = size;
  EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
  out.resize(n);
  return out;
}

TEST(ChunkCompressor, ChunksComeBackInOrderOnTheOwnersThread) {
  // Far more than the 2 * 3 + 1 = 7 chunks allowed in flight with three workers, so add has to
  // receive some along the way.
  constexpr size_t kChunks = 60;
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<uint64_t> order;
    size_t bad = 0;
    ChunkCompressor c(compress, 3, [&](uint64_t index, const std::vector<uint8_t> &bytes) {
      if (std::this_thread::get_id() != owner) ++bad;
      const std::vector<uint8_t> want = chunk_bytes(index);
      if ((compress ? inflate(bytes, want.size()) : bytes) != want) ++bad;
      order.push_back(index);
      return true;
    });
    for (size_t k = 0; k < kChunks; ++k) ASSERT_TRUE(c.add(chunk_bytes(k)));
    ASSERT_TRUE(c.finish());
    EXPECT_EQ(bad, 0u);
    ASSERT_EQ(order.size(), kChunks);
    for (size_t k = 0; k < kChunks; ++k) EXPECT_EQ(order[k], k);
  }
}

TEST(ChunkCompressor, FailedReceiverStopsTheRest) {
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    std::vector<uint64_t> order;
    ChunkCompressor c(compress, 2, [&](uint64_t index, const std::vector<uint8_t> &) {
      order.push_back(index);
      return index != 5;
    });
    bool ok = true;
    // Without compression add(5) itself returns false. With two workers at most 5 chunks are in
    // flight, so chunk 5 is received, and the failure seen, by add(10) at the latest.
    for (size_t k = 0; k < 40 && ok; ++k) ok = c.add(chunk_bytes(k));
    EXPECT_FALSE(ok && c.finish());
    EXPECT_FALSE(c.add(chunk_bytes(99)));
    EXPECT_FALSE(c.finish());
    // Index 5 is listed because the receiver records it before refusing it.
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  }
}

// Chunks given and abandoned: the workers stop without delivering them.
TEST(ChunkCompressor, DestroyedWithChunksInFlight) {
  size_t received = 0;
  {
    ChunkCompressor c(true, 2, [&](uint64_t, const std::vector<uint8_t> &) {
      ++received;
      return true;
    });
    // Four chunks stay below the limit of 5 in flight, so add never has to wait, and how many are
    // received before destruction depends on timing.
    for (size_t k = 0; k < 4; ++k) c.add(chunk_bytes(k));
  }
  EXPECT_LE(received, 4u);
}

}  // namespace
