// A fixed set of threads that share out the items of one job at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zetrovan::detail {

/// The size of a cache line. What one worker writes line after line is kept
/// on lines of its own: beside another worker's, every write would take the
/// line away from the other core. Workers that fill a slot of a shared array
/// build it locally and move it there once.
inline constexpr std::size_t kCacheLineBytes = 64;

/// Runs jobs of numbered items on `size()` workers: worker 0 is the thread
/// that calls Run, the others are threads of the pool's own.
class WorkerPool {
public:
  /// A pool of up to `threads` workers; 0 counts as 1. Where the system
  /// makes fewer threads than asked for, the pool has as many workers as it
  /// could start, at least the calling thread.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

  using Task = std::function<void(std::size_t item, unsigned worker)>;

  /// Calls task(item, worker) once for every item from 0 to count - 1, the
  /// items shared out in rising order among the workers, and returns when
  /// all are done. The calling thread first runs `before` (if given) while
  /// the others start on the items. The first exception thrown, by `before`
  /// or by a task, is rethrown here once every worker has stopped; the items
  /// not yet started are then skipped.
  void Run(std::size_t count, const Task &task, const std::function<void()> &before = {});

  /// Run over `count` items cut into about four ranges per worker:
  /// task(begin, end, worker) for each range.
  void RunRanges(std::size_t count, const std::function<void(std::size_t, std::size_t, unsigned)> &task);

private:
  void Stop();
  void Work(unsigned worker);
  void TakeItems(unsigned worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::size_t generation_ = 0;
  unsigned busy_ = 0;
  bool stopping_ = false;
  const Task *task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

} // namespace zetrovan::detail
