/*
 * Deflates dataset chunks on worker threads and hands the results to a receiver callback in the
 * order given. add queues a job, work takes the first one not begun, and receive_front delivers
 * from the front of the queue on the caller's thread. The mutex covers the queue, its start index
 * and the done flags, while failed_ and the spare buffers belong to the caller's thread alone.
 * finish must be called to receive what is still queued, since destruction drops it.
 */
#include "matfile/mat73_chunks.h"

#include <zlib.h>

#include <utility>

#include "matfile/blocked_signals.h"
#include "matfile/compression_choice.h"
#include "matfile/deflate_workers.h"

namespace matfile {

ChunkCompressor::ChunkCompressor(bool compress, unsigned threads, Receiver receive)
    : compress_(compress), receive_(std::move(receive)) {
  if (threads == 0) threads = deflate_threads();
  // Uncompressed chunks need no worker: they are received as they come.
  if (!compress_) threads = 0;
  // Two chunks per worker keep every core busy while the owner writes.
  max_in_flight_ = 2 * static_cast<size_t>(threads) + 1;
  try {
    SignalsBlocked blocked;
    for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
  } catch (...) {
    {
      // The destructor does not run when a constructor throws, and destroying a joinable
      // std::thread ends the program, so the threads already started are joined here.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : workers_) t.join();
    throw;
  }
}

ChunkCompressor::~ChunkCompressor() {
  {
    // Set under the mutex so that a worker between testing the condition and sleeping cannot miss
    // it. A worker in the middle of a chunk finishes that chunk first.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread &t : workers_) t.join();
}

bool ChunkCompressor::deflate_chunk(Job &job) {
  z_stream z = {};
  if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, 15, 8, kCompressionStrategy) != Z_OK)
    return false;
  // One call with room for the worst case: the whole chunk in one stream.
  job.out.resize(deflateBound(&z, static_cast<uLong>(job.in.size())));
  z.next_in = job.in.data();
  z.avail_in = static_cast<uInt>(job.in.size());
  z.next_out = job.out.data();
  z.avail_out = static_cast<uInt>(job.out.size());
  const int rc = deflate(&z, Z_FINISH);
  job.out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

void ChunkCompressor::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stop_ || next_to_start_ < jobs_.size(); });
    if (stop_) return;
    // The reference outlives the unlock: the queue holds pointers, and receive_front removes a job
    // only once it is done.
    Job &job = *jobs_[next_to_start_++];
    lock.unlock();
    bool ok = false;
    // An exception leaving a thread's function would end the program, so running out of memory
    // becomes a failed job.
    try {
      ok = deflate_chunk(job);
    } catch (const std::bad_alloc &) {
    }
    lock.lock();
    job.ok = ok;
    job.done = true;
    job_done_.notify_all();
  }
}

bool ChunkCompressor::receive_front(bool wait) {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (jobs_.empty()) return !failed_;
      if (wait) job_done_.wait(lock, [this] { return jobs_.front()->done; });
      if (!jobs_.front()->done) return !failed_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Indices shift with the pop: with 2 of 3 jobs begun, the index goes from 2 to 1 and still
      // names the third.
      --next_to_start_;
    }
    wait = false;
    // The receiver runs without the lock, so workers carry on during a slow write. After a failure
    // jobs are still popped, but no longer delivered.
    if (!failed_ && (!job->ok || !receive_(job->index, job->out))) failed_ = true;
    recycle(job->in);
    recycle(job->out);
  }
}

void ChunkCompressor::recycle(std::vector<uint8_t> &v) {
  if (v.capacity() == 0 || spare_.size() > max_in_flight_ + 2) return;
  v.clear();
  spare_.push_back(std::move(v));
}

std::vector<uint8_t> ChunkCompressor::buffer() {
  if (spare_.empty()) return {};
  std::vector<uint8_t> v = std::move(spare_.back());
  spare_.pop_back();
  return v;
}

bool ChunkCompressor::add(std::vector<uint8_t> chunk) {
  if (failed_) return false;
  auto job = std::make_unique<Job>();
  job->index = next_index_++;
  if (workers_.empty()) {
    // On this thread: passed through, or compressed where no worker runs.
    if (compress_) {
      job->in = std::move(chunk);
      if (!deflate_chunk(*job)) return failed_ = true, false;
    } else {
      job->out = std::move(chunk);
    }
    if (!receive_front(true)) return false;
    if (!receive_(job->index, job->out)) failed_ = true;
    recycle(job->in);
    recycle(job->out);
    return !failed_;
  }
  job->in = std::move(chunk);
  job->out = buffer();  // the worker's output goes into room received before
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.size() < max_in_flight_) {
        jobs_.push_back(std::move(job));
        break;
      }
    }
    // Frees at least one place, so the next pass can queue the job.
    if (!receive_front(true)) return false;
  }
  work_ready_.notify_one();
  return receive_front(false);
}

bool ChunkCompressor::finish() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.empty()) return !failed_;
    }
    // The result is ignored because a failed queue must still be emptied; the return above reports
    // it.
    receive_front(true);
  }
}

}  // namespace matfile
