#pragma once
// One standard gzip member compressed on several threads at once: the input
// is cut into blocks, each deflated on its own but primed with the 32 KiB that
// came before it (so the ratio stays that of one stream), the raw deflate
// blocks joined in order (all but the last end on a byte boundary through a
// sync flush) between one header and one trailer, whose CRC-32 is combined
// from the blocks' own.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::archive {

/// Where the compressed bytes go, in order. Throwing stops the writer: the
/// exception comes out of the write or finish call that fed it.
using ByteSink = std::function<void(const unsigned char* data, size_t n)>;

/// The input bytes per compressed block.
inline constexpr size_t kGzipBlockSize = size_t{256} << 10;

/// How many processors this process may run on (its affinity mask, so that
/// `taskset -c 0` means one); at least 1.
unsigned usableProcessors();

/// Writes one gzip member of everything given to write(), compressed on up to
/// `threads` threads. With one thread everything runs on the caller's thread.
/// Not thread-safe itself: one caller feeds it.
class ParallelGzip {
 public:
  struct Options {
    unsigned threads = 0;  ///< compressing threads; 0: usableProcessors()
    size_t blockSize = kGzipBlockSize;
    int level = -1;  ///< zlib's level; -1 is its default (6)
  };

  ParallelGzip(ByteSink sink, Options options);
  explicit ParallelGzip(ByteSink sink) : ParallelGzip(std::move(sink), Options{}) {}
  /// Stops the threads; an unfinished member is left unfinished.
  ~ParallelGzip();
  ParallelGzip(const ParallelGzip&) = delete;
  ParallelGzip& operator=(const ParallelGzip&) = delete;

  /// Adds bytes to the member. Throws what the sink threw, or quorvel::Error
  /// when the compressor fails; after a failure every call throws again.
  void write(const void* data, size_t n);
  /// Compresses what is left and writes the trailer; the sink has had every
  /// byte when it returns. Throws as write() does.
  void finish();

  uint64_t bytesIn() const { return totalIn_; }
  uint64_t bytesOut() const { return totalOut_; }

 private:
  struct Job;
  class Deflater;

  Job* newJob();
  void submit(bool last);
  void compress(Job& job, Deflater& d);
  void workerLoop();
  /// Hands finished blocks to the sink in order: every block when `all`,
  /// else those already done, waiting for the oldest while `mustFree` and
  /// no job is free for reuse.
  void drain(bool all, bool mustFree);
  void emit(const unsigned char* p, size_t n);
  void checkFailed() const;

  ByteSink sink_;
  const unsigned threads_;
  const size_t blockSize_;
  const int level_;
  size_t maxInFlight_;

  std::vector<std::unique_ptr<Job>> jobs_;  // every job made; reused
  std::vector<Job*> free_;
  std::deque<Job*> inFlight_;  // submitted, in stream order, not yet written
  Job* current_ = nullptr;     // the block being filled
  std::vector<unsigned char> dict_;  // the last 32 KiB of input before current_
  std::unique_ptr<Deflater> inline_;  // the caller's own, with one thread

  uint32_t crc_ = 0;
  uint64_t totalIn_ = 0;
  uint64_t totalOut_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::exception_ptr failure_;

  std::mutex mu_;
  std::condition_variable work_;  // a job was queued, or quit_
  std::condition_variable done_;  // a job was compressed
  std::deque<Job*> queue_;        // submitted, not yet taken by a worker
  bool quit_ = false;
  std::vector<std::thread> workers_;  // last: they start once the rest exists
};

}  // namespace quorvel::archive
