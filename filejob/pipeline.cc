#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform.h"
#include "tarnwick.h"

namespace tarnwick {

ChunkPool::ChunkPool(unsigned helpers, std::size_t slots, const std::uint8_t* table, Transform transform)
    : table_(table), transform_(transform), finished_(slots, 0) {
  if (helpers == 0) return;
  threads_.reserve(helpers);
  platform::WithInterruptsBlocked([&] {
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; the calling thread makes up for them
      }
    }
  });
}

ChunkPool::~ChunkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void ChunkPool::Submit(std::size_t slot, std::uint8_t* bytes, std::size_t n) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_[slot] = 0;
    queue_.push_back({slot, bytes, n});
  }
  work_.notify_one();
}

void ChunkPool::TransformChunk(std::uint8_t* bytes, std::size_t n) {
  // A whole chunk of one repeated byte value (a zero-filled stretch of a disk
  // image, say) always transforms to the same bytes, and it is the one input
  // the fast kernels cannot speed up. Transform the first such chunk and copy
  // its result for the ones that follow.
  const bool constant = n == ChunkSize && std::memcmp(bytes, bytes + 1, n - 1) == 0;
  if (!constant) {
    transform_(table_, bytes, n);
    return;
  }
  const std::uint8_t value = bytes[0];
  {
    std::lock_guard<std::mutex> lock(constant_mutex_);
    if (constant_result_ && constant_value_ == value) {
      std::memcpy(bytes, constant_result_.get(), n);
      return;
    }
  }
  transform_(table_, bytes, n);
  std::lock_guard<std::mutex> lock(constant_mutex_);
  if (!constant_result_) constant_result_.reset(new std::uint8_t[ChunkSize]);
  std::memcpy(constant_result_.get(), bytes, n);
  constant_value_ = value;
}

void ChunkPool::Run(const Job& job, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  TransformChunk(job.bytes, job.n);
  lock.lock();
  finished_[job.slot] = 1;
  done_.notify_all();
}

void ChunkPool::Wait(std::size_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_[slot]) {
    if (broken_) throw std::runtime_error("chunk helper thread failed");
    if (!queue_.empty()) {
      const Job job = queue_.front();
      queue_.pop_front();
      Run(job, lock);
    } else {
      // A bounded wait: a helper that fails sets broken_ without the lock.
      done_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
}

void ChunkPool::Help() noexcept {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const Job job = queue_.front();
      queue_.pop_front();
      Run(job, lock);
    }
  } catch (...) {
    broken_ = true;
    done_.notify_all();
  }
}

unsigned TransformThreads(unsigned requested, std::uint64_t chunks) {
  // Each thread holds about two chunks in flight, so this also bounds memory.
  constexpr unsigned kMaxThreads = 8;
  unsigned n = requested ? requested : std::max(1u, std::thread::hardware_concurrency());
  n = std::min(n, kMaxThreads);
  return static_cast<unsigned>(std::min<std::uint64_t>(n, chunks));
}

}  // namespace tarnwick
