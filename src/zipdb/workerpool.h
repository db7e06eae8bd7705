// A fixed set of threads that share out the items of one job at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

  /// Run over `count` items cut into ItemRanges::For(*this, count):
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

/// Work cut into parts that any thread may take, each part once: a thread
/// beside the pool takes them one after another, and the pool's workers
/// take what is left once they need the work done (Take on each).
class SharedParts {
public:
  SharedParts(std::size_t count, std::function<void(std::size_t part)> part) : count_(count), part_(std::move(part)) {}

  /// Does parts until none is left to take; others may still be doing
  /// theirs.
  void Take() {
    for (std::size_t p = next_.fetch_add(1, std::memory_order_relaxed); p < count_;
         p = next_.fetch_add(1, std::memory_order_relaxed))
      part_(p);
  }

private:
  std::size_t count_;
  std::function<void(std::size_t)> part_;
  std::atomic<std::size_t> next_{0};
};

/// A job that runs on a thread of its own beside the pool's, such as a copy
/// that the next phases do not need yet. Where no thread can be had it runs
/// at once on the calling thread. Wait returns when it is done and rethrows
/// what it threw; a task not waited for is waited for when it is destroyed.
class BackgroundTask {
public:
  BackgroundTask() = default;
  BackgroundTask(BackgroundTask &&) noexcept = default;
  BackgroundTask &operator=(BackgroundTask &&other) noexcept {
    Join();
    state_ = std::move(other.state_);
    return *this;
  }
  ~BackgroundTask() { Join(); }

  /// Runs `job`, on a thread of its own when `beside` and one can be had.
  template <class Job>
  void Start(Job job, bool beside) {
    Join();
    state_ = std::make_unique<State>();
    // Shared, so that the job is still there to run here when no thread
    // could be made for it.
    const auto shared = std::make_shared<Job>(std::move(job));
    const auto run = [state = state_.get(), shared] {
      try {
        (*shared)();
      } catch (...) {
        state->Error = std::current_exception();
      }
    };
    if (beside) {
      try {
        state_->Thread = std::thread(run);
        return;
      } catch (const std::system_error &) {
        // No thread to be had: the job runs here.
      }
    }
    run();
  }
  void Wait() {
    Join();
    if (state_ != nullptr && state_->Error)
      std::rethrow_exception(std::exchange(state_->Error, nullptr));
  }

private:
  struct State {
    std::thread Thread;
    std::exception_ptr Error;
  };
  void Join() {
    if (state_ != nullptr && state_->Thread.joinable())
      state_->Thread.join();
  }
  std::unique_ptr<State> state_; // where the thread writes, whatever moves the task
};

/// Items [0, count) cut into size() ranges of about equal numbers of items.
class ItemRanges {
public:
  ItemRanges(std::size_t count, std::size_t ranges) : count_(count), ranges_(ranges) {}
  /// Four ranges a worker, at most one an item: enough for the workers to
  /// even out ranges that take longer than others, few enough that each
  /// range's own counts and buffers stay small.
  static ItemRanges For(const WorkerPool &pool, std::size_t count) {
    return {count, std::min<std::size_t>(count, std::size_t{4} * pool.size())};
  }

  std::size_t size() const { return ranges_; }
  std::size_t count() const { return count_; }
  std::size_t Begin(std::size_t range) const { return count_ * range / ranges_; }
  std::size_t End(std::size_t range) const { return Begin(range + 1); }

private:
  std::size_t count_;
  std::size_t ranges_;
};

/// Where a stable scatter puts items: each item of the ranges is in one of
/// `buckets` buckets; the buckets stand in order, and in each bucket its
/// items in item order (kRising) or from the last item to the first
/// (kFalling). The ranges are counted, the counts turned into places bucket
/// by bucket, and each range is then scattered on its own, all in parallel.
class ScatterPlan {
public:
  enum class Order { kRising, kFalling };

  ScatterPlan(ItemRanges ranges, std::size_t buckets, Order order = Order::kRising)
      : ranges_(ranges), buckets_(buckets), order_(order), places_(ranges.size()), bucketStart_(buckets + 1, 0) {}

  const ItemRanges &ranges() const { return ranges_; }
  std::size_t buckets() const { return buckets_; }

  /// The numbers of items of `range` by bucket, for the range's worker to
  /// count up before Plan.
  std::vector<std::size_t> &Counts(std::size_t range) {
    places_[range].assign(buckets_, 0);
    return places_[range];
  }
  /// Turns the counts into places.
  void Plan();

  /// The items of bucket b have the places from BucketStart(b) up to
  /// BucketStart(b + 1).
  std::size_t BucketStart(std::size_t bucket) const { return bucketStart_[bucket]; }
  /// The place of the first item of `bucket` that `range` visits; range
  /// size() stands for the end of the bucket.
  std::size_t First(std::size_t range, std::size_t bucket) const {
    return range < places_.size() ? places_[range][bucket] : bucketStart_[bucket + 1];
  }
  /// Calls place(item, place) for the items of `range`, in the plan's
  /// order, with bucketOf(item) giving each item's bucket.
  template <class BucketOf, class Place>
  void Scatter(std::size_t range, const BucketOf &bucketOf, const Place &place) const {
    std::vector<std::size_t> next = places_[range];
    if (order_ == Order::kRising) {
      for (std::size_t i = ranges_.Begin(range); i < ranges_.End(range); ++i)
        place(i, next[bucketOf(i)]++);
    } else {
      for (std::size_t i = ranges_.End(range); i-- > ranges_.Begin(range);)
        place(i, next[bucketOf(i)]++);
    }
  }

private:
  ItemRanges ranges_;
  std::size_t buckets_;
  Order order_;
  std::vector<std::vector<std::size_t>> places_; // by range and bucket
  std::vector<std::size_t> bucketStart_;
};

/// A stable scatter of items [0, count) by bucketOf(item) on the workers:
/// counts, plans and calls place(item, place) for every item; returns the
/// plan, whose BucketStart gives the buckets' places.
template <class BucketOf, class Place>
ScatterPlan ScatterItems(WorkerPool &pool, std::size_t count, std::size_t buckets, const BucketOf &bucketOf,
                         const Place &place, ScatterPlan::Order order = ScatterPlan::Order::kRising) {
  ScatterPlan plan(ItemRanges::For(pool, count), buckets, order);
  const ItemRanges &ranges = plan.ranges();
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) {
    std::vector<std::size_t> &counts = plan.Counts(range);
    for (std::size_t i = ranges.Begin(range); i < ranges.End(range); ++i)
      ++counts[bucketOf(i)];
  });
  plan.Plan();
  pool.Run(ranges.size(), [&](std::size_t range, unsigned) { plan.Scatter(range, bucketOf, place); });
  return plan;
}

} // namespace zetrovan::detail
