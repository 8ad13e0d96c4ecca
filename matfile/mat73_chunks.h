/*
 * Chunks of a dataset made ready for the file on several threads and handed
 * back in order on the caller's thread.
 *
 * Each chunk is deflated on its own (one complete zlib stream, as the deflate
 * filter of the file stores it, at the level and strategy of every compressed
 * piece of a MAT file), or passed through unchanged when no
 * compression is asked for. Worker threads do the compression; the owner's
 * thread alone receives the finished chunks, in the order they were given,
 * so that it alone talks to the HDF5 library. At most a few chunks are in
 * flight at once: memory stays a few times the chunk size.
 *
 * Not thread-safe itself: one thread gives chunks and receives them.
 */
#ifndef MATFILE_MAT73_CHUNKS_H
#define MATFILE_MAT73_CHUNKS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace matfile {

class ChunkCompressor {
 public:
  // A finished chunk: its bytes as the file stores them. The receiver returns
  // false to stop (a failed write); later chunks are then dropped.
  using Receiver = std::function<bool(uint64_t index, const std::vector<uint8_t> &bytes)>;

  // compress false passes chunks through as they are. threads 0: as many
  // as deflate_threads says (the cores, or QAV_THREADS; at most 4). Throws std::system_error when no thread can be started (the
  // chunks are then compressed on the caller's thread).
  ChunkCompressor(bool compress, unsigned threads, Receiver receive);
  ~ChunkCompressor();  // waits for the workers; chunks not yet received are dropped
  ChunkCompressor(const ChunkCompressor &) = delete;
  ChunkCompressor &operator=(const ChunkCompressor &) = delete;

  // Gives the next chunk (taken over), receiving those finished before it
  // meanwhile. False once the receiver or a compression has failed.
  bool add(std::vector<uint8_t> chunk);
  // Receives every chunk still in flight. False as add.
  bool finish();
  // An empty vector for the next chunk, with the room of one received
  // before where there is one: fresh memory for every chunk would cost a
  // page fault for every few kilobytes.
  std::vector<uint8_t> buffer();

 private:
  struct Job {
    uint64_t index = 0;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    bool done = false;
    bool ok = false;
  };

  void work();
  // Receives the finished chunks at the front; with wait, waits for the
  // front one first.
  bool receive_front(bool wait);
  static bool deflate_chunk(Job &job);
  void recycle(std::vector<uint8_t> &v);

  const bool compress_;
  Receiver receive_;
  size_t max_in_flight_;
  uint64_t next_index_ = 0;
  bool failed_ = false;
  std::vector<std::vector<uint8_t>> spare_;  // the owner's thread only

  std::mutex mutex_;
  std::condition_variable work_ready_;  // a job waits for a worker, or stop
  std::condition_variable job_done_;
  std::deque<std::unique_ptr<Job>> jobs_;  // in order; the front is received first
  size_t next_to_start_ = 0;               // jobs_[next_to_start_] is the first not begun
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace matfile

#endif
