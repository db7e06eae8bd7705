// A fixed set of threads that share out the items of one job at a time.
#include "zipdb/workerpool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace zetrovan::detail {

// Shares out the numbered items of one job between the calling thread and parked pool threads. Run
// publishes the job under the mutex and raises the generation, Work wakes on that and drains items
// through TakeItems, and Run lets go of the task only when the busy count is back to zero. All
// jobs use the same fields, so one Run must return before the next begins. Plan stands apart: it
// turns counted buckets into places between two such jobs.
WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(std::max(threads, 1u) - 1);
  for (unsigned worker = 1; worker < std::max(threads, 1u); ++worker) {
    try {
      threads_.emplace_back([this, worker] { Work(worker); });
    } catch (const std::system_error &) {
      // No more threads to be had (a limit on the user's processes, say):
      // the pool works with those it has, down to the calling thread alone.
      break;
    }
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread &thread : threads_)
    thread.join();
}

void WorkerPool::TakeItems(unsigned worker) {
  for (;;) {
    const std::size_t item = next_.fetch_add(1, std::memory_order_relaxed);
    if (item >= count_ || failed_.load(std::memory_order_relaxed))
      return;
    try {
      (*task_)(item, worker);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!error_)
        error_ = std::current_exception();
      failed_ = true;
    }
  }
}

void WorkerPool::Work(unsigned worker) {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Comparing generations rather than relying on the notification means that a thread still on
      // its way to this wait finds the new job, and none takes the same job twice.
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_)
        return;
      seen = generation_;
    }
    TakeItems(worker);
    {
      const std::lock_guard lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

void WorkerPool::Run(std::size_t count, const Task &task, const std::function<void()> &before) {
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    failed_ = false;
    error_ = nullptr;
    // Each pool thread counts itself out once per job, even when it found no item left, so the
    // wait below covers late wakers that still read the job's fields.
    busy_ = static_cast<unsigned>(threads_.size());
    ++generation_;
  }
  start_.notify_all();
  if (before) {
    try {
      before();
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!error_)
        error_ = std::current_exception();
      failed_ = true;
    }
  }
  TakeItems(0);
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error)
    std::rethrow_exception(error);
}

void WorkerPool::RunRanges(std::size_t count, const std::function<void(std::size_t, std::size_t, unsigned)> &task) {
  const ItemRanges ranges = ItemRanges::For(*this, count);
  Run(ranges.size(), [&](std::size_t range, unsigned worker) { task(ranges.Begin(range), ranges.End(range), worker); });
}

void ScatterPlan::Plan() {
  std::size_t at = 0;
  for (std::size_t bucket = 0; bucket < buckets_; ++bucket) {
    bucketStart_[bucket] = at;
    // Swaps a count for the running place and adds the count. With counts {2, 1} and {1, 3} for
    // two rising ranges, bucket 0 gets places 0 and 2, bucket 1 gets 3 and 4, and the starts are
    // 0, 3, 7.
    const auto take = [&](std::size_t range) { at += std::exchange(places_[range][bucket], at); };
    if (order_ == Order::kRising) {
      for (std::size_t range = 0; range < places_.size(); ++range)
        take(range);
    } else {
      for (std::size_t range = places_.size(); range-- > 0;)
        take(range);
    }
  }
  bucketStart_[buckets_] = at;
}

} // namespace zetrovan::detail
