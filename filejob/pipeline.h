// Helper threads for the file transform: the calling thread reads and writes
// the file and hands chunks to a ChunkPool, whose helpers transform them while
// it does I/O.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

// Transforms chunks in place on up to `helpers` threads. Each job occupies a
// slot (0 .. slots-1) until Wait reports it done; the caller reuses a slot only
// after that. The helpers run with the interrupt signals blocked, so those
// are only ever handled on the calling thread. The destructor waits for the
// jobs that are running, drops the ones still queued and joins every helper.
class ChunkPool {
 public:
  using Transform = void (*)(const std::uint8_t* table, std::uint8_t* bytes, std::size_t n);
  ChunkPool(unsigned helpers, std::size_t slots, const std::uint8_t* table, Transform transform);
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  void Submit(std::size_t slot, std::uint8_t* bytes, std::size_t n);
  // Returns once the slot's job is done. Meanwhile the calling thread takes
  // queued jobs itself, so the work goes on even with no helper at all.
  // Throws if a helper failed (it cannot, short of a broken mutex).
  void Wait(std::size_t slot);

 private:
  struct Job {
    std::size_t slot;
    std::uint8_t* bytes;
    std::size_t n;
  };
  void Help() noexcept;
  void Run(const Job& job, std::unique_lock<std::mutex>& lock);
  void TransformChunk(std::uint8_t* bytes, std::size_t n);

  const std::uint8_t* table_;
  Transform transform_;
  std::mutex mutex_;
  std::condition_variable work_;  // a job was queued, or stop
  std::condition_variable done_;  // a job finished
  std::deque<Job> queue_;
  std::vector<char> finished_;
  bool stop_ = false;
  std::atomic<bool> broken_{false};
  std::vector<std::thread> threads_;
  // The result for the last whole chunk of one repeated byte value.
  std::mutex constant_mutex_;
  std::unique_ptr<std::uint8_t[]> constant_result_;
  std::uint8_t constant_value_ = 0;
};

// How many threads should transform chunks of a file of `chunks` chunks when
// the caller asked for `requested` (0: as many as the machine has cores).
unsigned TransformThreads(unsigned requested, std::uint64_t chunks);

}  // namespace tarnwick
