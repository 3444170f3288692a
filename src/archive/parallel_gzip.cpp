#include "archive/parallel_gzip.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "base/errors.h"

namespace quorvel::archive {

namespace {

// deflate's window: what a block may refer back to in the one before it.
constexpr size_t kWindow = size_t{32} << 10;
// More threads than this only add memory (each holds blocks in flight).
constexpr unsigned kMaxThreads = 64;
// Blocks in flight per thread: enough that a slow block (incompressible data
// deflates slower than text) does not leave the other threads idle while the
// stream waits for it to be written in order.
constexpr size_t kInFlightPerThread = 3;

// A gzip header: deflate, no name, no time (so the same tree packs to the
// same bytes), no extra flags, made on Unix.
constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

}  // namespace

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned n = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<unsigned>(CPU_COUNT(&set));
  } else {
    n = std::thread::hardware_concurrency();
  }
  return std::clamp(n, 1u, kMaxThreads);
}

/// One block: its input (the dictionary, then its own bytes), its compressed
/// form once a thread is done with it, and that form's CRC-32.
struct ParallelGzip::Job {
  std::vector<unsigned char> in;
  size_t dictLen = 0;
  size_t dataLen = 0;
  bool last = false;
  std::vector<unsigned char> out;
  size_t outLen = 0;
  uint32_t crc = 0;
  std::string error;  // the compressor's, when it failed
  bool done = false;  // guarded by mu_ while in flight
};

/// A raw deflate stream, made once per thread and reset for every block.
class ParallelGzip::Deflater {
 public:
  explicit Deflater(int level) {
    int rc = deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw Error(std::string("starting the compressor: ") + zError(rc));
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
};

ParallelGzip::ParallelGzip(ByteSink sink, Options o)
    : sink_(std::move(sink)),
      threads_(std::clamp(o.threads == 0 ? usableProcessors() : o.threads, 1u, kMaxThreads)),
      blockSize_(std::max<size_t>(o.blockSize, 1)),
      level_(o.level) {
  dict_.reserve(kWindow);
  if (threads_ == 1) {
    maxInFlight_ = 1;
    inline_ = std::make_unique<Deflater>(level_);
    return;
  }
  maxInFlight_ = kInFlightPerThread * threads_;
  try {
    for (unsigned i = 0; i < threads_; i++) workers_.emplace_back([this] { workerLoop(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for still compress the same stream; none at
    // all means the caller's thread does the work.
    if (workers_.empty()) {
      maxInFlight_ = 1;
      inline_ = std::make_unique<Deflater>(level_);
    }
  }
}

ParallelGzip::~ParallelGzip() {
  {
    std::lock_guard<std::mutex> l(mu_);
    quit_ = true;
  }
  work_.notify_all();
  for (auto& t : workers_) t.join();
}

void ParallelGzip::checkFailed() const {
  if (failure_) std::rethrow_exception(failure_);
  if (finished_) throw Error("the compressed stream is already finished");
}

void ParallelGzip::write(const void* data, size_t n) {
  checkFailed();
  try {
    auto p = static_cast<const unsigned char*>(data);
    while (n > 0) {
      // A full block goes out only once more input arrives, so the block that
      // ends the input is always the one compressed as the last.
      if (current_ != nullptr && current_->dataLen == blockSize_) submit(false);
      if (current_ == nullptr) current_ = newJob();
      size_t k = std::min(n, blockSize_ - current_->dataLen);
      std::memcpy(current_->in.data() + current_->dictLen + current_->dataLen, p, k);
      current_->dataLen += k;
      p += k;
      n -= k;
    }
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

void ParallelGzip::finish() {
  checkFailed();
  try {
    if (current_ == nullptr) current_ = newJob();
    submit(true);
    drain(true, false);
    unsigned char trailer[8];
    for (int i = 0; i < 4; i++) {
      trailer[i] = static_cast<unsigned char>(crc_ >> (8 * i));
      trailer[4 + i] = static_cast<unsigned char>(totalIn_ >> (8 * i));  // the length mod 2^32
    }
    emit(trailer, sizeof trailer);
    finished_ = true;
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

ParallelGzip::Job* ParallelGzip::newJob() {
  drain(false, false);
  if (free_.empty() && jobs_.size() < maxInFlight_) {
    jobs_.push_back(std::make_unique<Job>());
    jobs_.back()->in.resize(kWindow + blockSize_);
    free_.push_back(jobs_.back().get());
  }
  if (free_.empty()) drain(false, true);
  Job* j = free_.back();
  free_.pop_back();
  if (!dict_.empty()) std::memcpy(j->in.data(), dict_.data(), dict_.size());
  j->dictLen = dict_.size();
  j->dataLen = 0;
  j->last = false;
  j->outLen = 0;
  j->error.clear();
  j->done = false;
  return j;
}

void ParallelGzip::submit(bool last) {
  Job* j = current_;
  current_ = nullptr;
  j->last = last;
  totalIn_ += j->dataLen;
  // The next block's dictionary: the last 32 KiB before it, which may reach
  // back into this block's own dictionary when this block is short.
  size_t all = j->dictLen + j->dataLen;
  size_t k = std::min(kWindow, all);
  dict_.assign(j->in.data() + all - k, j->in.data() + all);

  if (inline_) {
    compress(*j, *inline_);
    j->done = true;
    inFlight_.push_back(j);
    drain(true, false);
    return;
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    inFlight_.push_back(j);
    queue_.push_back(j);
  }
  work_.notify_one();
}

void ParallelGzip::compress(Job& job, Deflater& d) {
  z_stream& zs = d.stream();
  if (deflateReset(&zs) != Z_OK) throw Error("resetting the compressor");
  if (job.dictLen > 0 &&
      deflateSetDictionary(&zs, job.in.data(), static_cast<uInt>(job.dictLen)) != Z_OK) {
    throw Error("priming the compressor");
  }
  const unsigned char* data = job.in.data() + job.dictLen;
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(job.dataLen);
  // Room for the whole block at once, plus the sync flush's few bytes.
  size_t bound = deflateBound(&zs, static_cast<uLong>(job.dataLen)) + 16;
  if (job.out.size() < bound) job.out.resize(bound);
  // A block that ends the stream closes it; any other ends on a byte
  // boundary without closing it, so the next block's output follows on.
  const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t have = 0;
  for (;;) {
    if (have == job.out.size()) job.out.resize(job.out.size() * 2);
    zs.next_out = job.out.data() + have;
    zs.avail_out = static_cast<uInt>(job.out.size() - have);
    int rc = deflate(&zs, flush);
    have = job.out.size() - zs.avail_out;
    if (rc == Z_STREAM_ERROR) throw Error("the compressor failed");
    if (job.last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  job.outLen = have;
  job.crc = static_cast<uint32_t>(crc32_z(0, data, job.dataLen));
}

void ParallelGzip::workerLoop() {
  std::unique_ptr<Deflater> d;
  for (;;) {
    Job* j = nullptr;
    {
      std::unique_lock<std::mutex> l(mu_);
      work_.wait(l, [this] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      j = queue_.front();
      queue_.pop_front();
    }
    try {
      if (!d) d = std::make_unique<Deflater>(level_);
      compress(*j, *d);
    } catch (const std::exception& e) {
      j->error = e.what();
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      j->done = true;
    }
    done_.notify_all();
  }
}

void ParallelGzip::drain(bool all, bool mustFree) {
  for (;;) {
    Job* j = nullptr;
    {
      std::unique_lock<std::mutex> l(mu_);
      if (inFlight_.empty()) return;
      j = inFlight_.front();
      if (!j->done) {
        if (!all && !(mustFree && free_.empty())) return;
        done_.wait(l, [j] { return j->done; });
      }
      inFlight_.pop_front();
    }
    if (!j->error.empty()) throw Error("compressing the archive: " + j->error);
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, j->crc, static_cast<z_off_t>(j->dataLen)));
    emit(j->out.data(), j->outLen);
    free_.push_back(j);
  }
}

void ParallelGzip::emit(const unsigned char* p, size_t n) {
  if (!started_) {
    started_ = true;
    sink_(kHeader, sizeof kHeader);
    totalOut_ += sizeof kHeader;
  }
  if (n == 0) return;
  sink_(p, n);
  totalOut_ += n;
}

}  // namespace quorvel::archive
