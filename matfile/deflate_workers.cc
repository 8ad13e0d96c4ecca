#include "matfile/deflate_workers.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "matfile/blocked_signals.h"

namespace matfile {

struct ParallelDeflate::Piece {
  std::unique_ptr<uint8_t[]> input{new uint8_t[kDeflatePieceBytes]};
  size_t in_size = 0;
  // The last bytes of the piece before, which this one may refer to.
  std::unique_ptr<uint8_t[]> dict{new uint8_t[kDeflateWindowBytes]};
  size_t dict_size = 0;
  bool last = false;
  std::unique_ptr<uint8_t[]> output;
  size_t out_capacity = 0;
  size_t out_size = 0;
  unsigned long adler = 1;
  // Set under the mutex by the thread that compressed it.
  bool done = false;
  bool failed = false;
};

// One raw deflate state, reset for every piece.
class ParallelDeflate::Compressor {
 public:
  Compressor(int level, int strategy) {
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
  }
  ~Compressor() {
    if (ok_) deflateEnd(&z_);
  }
  Compressor(const Compressor &) = delete;
  Compressor &operator=(const Compressor &) = delete;

  // Compresses in_size bytes of input into output (grown as needed). False
  // when zlib or memory fails.
  bool run(const uint8_t *dict, size_t dict_size, const uint8_t *input, size_t in_size, bool last,
           std::unique_ptr<uint8_t[]> &output, size_t &capacity, size_t &out_size) {
    if (!ok_ || deflateReset(&z_) != Z_OK) return false;
    if (dict_size > 0 &&
        deflateSetDictionary(&z_, dict, static_cast<uInt>(dict_size)) != Z_OK)
      return false;
    // Room for the worst case and the few bytes of the flush's empty block.
    const size_t bound = deflateBound(&z_, static_cast<uLong>(in_size)) + 16;
    if (capacity < bound && !grow(output, capacity, 0, bound)) return false;
    z_.next_in = const_cast<Bytef *>(input);
    z_.avail_in = static_cast<uInt>(in_size);
    z_.next_out = output.get();
    z_.avail_out = static_cast<uInt>(capacity);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const int r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) return false;
      const bool complete = last ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0;
      if (complete) break;
      if (z_.avail_out != 0) return false;
      // Not expected with the bound above; zlib asks for more room.
      const size_t used = capacity;
      if (!grow(output, capacity, used, capacity * 2)) return false;
      z_.next_out = output.get() + used;
      z_.avail_out = static_cast<uInt>(capacity - used);
    }
    out_size = capacity - z_.avail_out;
    return true;
  }

 private:
  static bool grow(std::unique_ptr<uint8_t[]> &buf, size_t &capacity, size_t keep, size_t want) {
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[want]);
    if (!bigger) return false;
    if (keep > 0) std::memcpy(bigger.get(), buf.get(), keep);
    buf = std::move(bigger);
    capacity = want;
    return true;
  }

  z_stream z_{};
  bool ok_ = false;
};

namespace {

// The zlib header (RFC 1950) for a 32 KiB window at the level: the level's
// class in FLEVEL (the fastest for the strategies that seek no matches, as
// zlib has it), FCHECK making the 16-bit value a multiple of 31.
void zlib_header(int level, int strategy, uint8_t header[2]) {
  const unsigned cmf = 0x78;
  const unsigned flevel = strategy >= Z_HUFFMAN_ONLY        ? 0
                          : level == Z_DEFAULT_COMPRESSION ? 2
                          : level < 2                    ? 0
                          : level < 6                    ? 1
                          : level == 6                   ? 2
                                                         : 3;
  unsigned flg = flevel << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  header[0] = static_cast<uint8_t>(cmf);
  header[1] = static_cast<uint8_t>(flg);
}

}  // namespace

unsigned deflate_threads() {
  unsigned n = 0;
  if (const char *env = std::getenv("QAV_THREADS"); env != nullptr && *env != '\0') {
    char *end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 10);
    if (*end == '\0' && env[0] >= '0' && env[0] <= '9' && v >= 1)
      n = v > kMaxDeflateThreads ? kMaxDeflateThreads : static_cast<unsigned>(v);
  }
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return std::min(n, kMaxDeflateThreads);
}

ParallelDeflate::ParallelDeflate(ByteSink &out, int level, int strategy, unsigned threads)
    : out_(out), level_(level), strategy_(strategy) {
  current_ = std::make_unique<Piece>();
  own_ = std::make_unique<Compressor>(level_, strategy_);
  try {
    SignalsBlocked blocked;
    for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error &) {
    // Fewer threads than asked for: those that started do the work, and
    // without any the caller's thread compresses.
  } catch (...) {
    stop_workers();
    throw;
  }
  max_in_flight_ = workers_.size() + 1;
  // Every piece there ever is fits, so that keeping one never allocates.
  spare_.reserve(max_in_flight_ + 2);
  uint8_t header[2];
  zlib_header(level_, strategy_, header);
  ok_ = out_.write(header, sizeof header);
  if (ok_) compressed_ += sizeof header;
}

ParallelDeflate::~ParallelDeflate() { stop_workers(); }

void ParallelDeflate::stop_workers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    todo_.clear();
  }
  work_cv_.notify_all();
  for (std::thread &t : workers_) t.join();
  workers_.clear();
}

namespace {

// Compresses the piece, its Adler-32 too. False on failure.
template <typename Piece, typename Compressor>
bool compress_piece(Compressor &z, Piece &p) {
  if (!z.run(p.dict.get(), p.dict_size, p.input.get(), p.in_size, p.last, p.output,
             p.out_capacity, p.out_size))
    return false;
  p.adler = adler32(1, p.input.get(), static_cast<uInt>(p.in_size));
  return true;
}

}  // namespace

void ParallelDeflate::work() {
  Compressor z(level_, strategy_);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stop_ || !todo_.empty(); });
    if (stop_) return;
    Piece *p = todo_.front();
    todo_.pop_front();
    lock.unlock();
    const bool ok = compress_piece(z, *p);
    lock.lock();
    p->failed = !ok;
    p->done = true;
    done_cv_.notify_all();
  }
}

ParallelDeflate::Piece *ParallelDeflate::new_piece() {
  if (spare_.empty()) return new Piece;
  Piece *p = spare_.back().release();
  spare_.pop_back();
  p->in_size = 0;
  p->dict_size = 0;
  p->last = false;
  p->out_size = 0;
  p->adler = 1;
  p->done = false;
  p->failed = false;
  return p;
}

// Writes the first piece in flight to the sink once it is compressed
// (waiting for it when asked, and meanwhile compressing queued pieces
// itself). False when there was none to write.
bool ParallelDeflate::emit_front(bool wait) {
  if (in_flight_.empty()) return false;
  Piece *p = in_flight_.front().get();
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!wait && !p->done) return false;
    while (!p->done) {
      if (todo_.empty()) {
        done_cv_.wait(lock);
        continue;
      }
      Piece *q = todo_.front();
      todo_.pop_front();
      lock.unlock();
      const bool ok = compress_piece(*own_, *q);
      lock.lock();
      q->failed = !ok;
      q->done = true;
    }
  }
  if (p->failed) {
    ok_ = false;
    out_of_memory_ = true;
  }
  if (ok_) {
    ok_ = out_.write(p->output.get(), p->out_size);
    compressed_ += p->out_size;
    adler_ = adler32_combine(adler_, p->adler, static_cast<z_off_t>(p->in_size));
  }
  spare_.push_back(std::move(in_flight_.front()));
  in_flight_.pop_front();
  return true;
}

// Hands the piece being filled to the workers (last: it ends the stream)
// and starts the next, primed with its last bytes.
// False when memory ran out: the stream has failed then.
bool ParallelDeflate::submit(bool last) {
  try {
    std::unique_ptr<Piece> next;
    if (!last) {
      next.reset(new_piece());
      const size_t n = std::min(current_->in_size, kDeflateWindowBytes);
      std::memcpy(next->dict.get(), current_->input.get() + current_->in_size - n, n);
      next->dict_size = n;
    }
    Piece *p = current_.get();
    p->last = last;
    in_flight_.push_back(std::move(current_));  // unchanged if it throws
    current_ = std::move(next);
    // A piece in flight that is never queued is never waited for: the
    // stream has failed, and nothing waits any more.
    std::lock_guard<std::mutex> lock(mu_);
    todo_.push_back(p);
  } catch (const std::bad_alloc &) {
    ok_ = false;
    out_of_memory_ = true;
    return false;
  }
  if (!workers_.empty()) work_cv_.notify_one();
  // Compressed pieces go out as soon as they are at the front; the caller
  // waits only when all the pieces allowed are in flight.
  while (emit_front(in_flight_.size() >= max_in_flight_)) {
  }
  return ok_;
}

bool ParallelDeflate::write(const void *bytes, size_t n) {
  const auto *p = static_cast<const uint8_t *>(bytes);
  while (ok_ && n > 0) {
    // A full piece is handed on only when more bytes come, so that the
    // last piece is never empty but for an empty stream.
    if (current_->in_size == kDeflatePieceBytes && !submit(false)) break;
    const size_t take = std::min(n, kDeflatePieceBytes - current_->in_size);
    std::memcpy(current_->input.get() + current_->in_size, p, take);
    current_->in_size += take;
    p += take;
    n -= take;
  }
  return ok_;
}

bool ParallelDeflate::finish() {
  if (!ok_ || !current_ || !submit(true)) return false;
  while (emit_front(true)) {
  }
  if (!ok_) return false;
  const uint8_t trailer[4] = {
      static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
      static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};  // big-endian
  ok_ = out_.write(trailer, sizeof trailer);
  if (ok_) compressed_ += sizeof trailer;
  return ok_;
}

}  // namespace matfile
