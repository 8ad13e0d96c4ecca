/*
 * One zlib stream (a 2-byte header, deflate data, the Adler-32 of what it
 * holds) made by several threads at once. The uncompressed bytes are cut
 * into pieces of kDeflatePieceBytes at fixed offsets of the stream; each
 * piece is compressed on its own as raw deflate data, primed with the last
 * 32 KiB of the piece before it and ended on a byte boundary (a sync flush;
 * the last piece ends the stream), so that the pieces joined in order are one
 * deflate stream. The Adler-32 is combined from the pieces'. What comes out
 * depends only on the bytes and the level, never on the number of threads.
 *
 * The caller's thread fills the pieces and writes the compressed ones to the
 * sink, in order; the worker threads compress them, and so does the
 * caller's thread while it would otherwise wait for one. At most threads + 2
 * pieces exist at a time (each its input and its compressed bytes, about
 * 2 MiB at worst), which bounds the memory whatever the stream's length.
 * Not part of the public interface.
 */
#ifndef MATFILE_DEFLATE_WORKERS_H
#define MATFILE_DEFLATE_WORKERS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "matfile/byte_sink.h"

namespace matfile {

inline constexpr size_t kDeflatePieceBytes = size_t{1} << 20;
// The deflate window: how far back a piece may refer into the one before.
inline constexpr size_t kDeflateWindowBytes = size_t{32} << 10;
// Keeps the pieces in flight within about 12 MiB.
inline constexpr unsigned kMaxDeflateThreads = 4;

// The compressing threads to use: QAV_THREADS where it is set to a whole
// number from 1 on, else the cores the system reports; at most
// kMaxDeflateThreads.
unsigned deflate_threads();

class ParallelDeflate : public ByteSink {
 public:
  // Writes the stream's header to out at once. level and strategy are
  // zlib's; threads 0 compresses in the caller's thread alone. Throws
  // std::bad_alloc.
  ParallelDeflate(ByteSink &out, int level, int strategy, unsigned threads);
  // Stops the threads; what was not finished is dropped.
  ~ParallelDeflate() override;
  ParallelDeflate(const ParallelDeflate &) = delete;
  ParallelDeflate &operator=(const ParallelDeflate &) = delete;

  // Appends uncompressed bytes. False once anything failed (the sink, or
  // memory for the compression), and from then on.
  bool write(const void *bytes, size_t n) override;
  // Compresses what is left and ends the stream with its Adler-32. False
  // when anything failed. Neither this nor write throws.
  bool finish();
  // Bytes passed to the sink so far (all of the stream after finish).
  uint64_t compressed_bytes() const { return compressed_; }
  // True when compression itself failed (memory ran out), not the sink.
  bool out_of_memory() const { return out_of_memory_; }

 private:
  struct Piece;
  class Compressor;
  void work();
  Piece *new_piece();
  bool submit(bool last);
  bool emit_front(bool wait);
  void stop_workers();

  ByteSink &out_;
  const int level_;
  const int strategy_;
  bool ok_ = true;
  bool out_of_memory_ = false;
  uint64_t compressed_ = 0;
  unsigned long adler_ = 1;

  std::mutex mu_;
  std::condition_variable work_cv_;  // a piece queued, or stop
  std::condition_variable done_cv_;  // a piece compressed
  bool stop_ = false;
  std::deque<Piece *> todo_;  // queued, not yet taken by a worker
  std::vector<std::thread> workers_;

  // Owned by the caller's thread: the piece being filled, those handed to
  // the workers in stream order, and used ones kept for reuse.
  std::unique_ptr<Piece> current_;
  std::deque<std::unique_ptr<Piece>> in_flight_;
  std::vector<std::unique_ptr<Piece>> spare_;
  size_t max_in_flight_ = 1;
  std::unique_ptr<Compressor> own_;  // the caller's thread's
};

}  // namespace matfile

#endif
