// Reading ahead: chunks of a file made on a thread of their own while the taker does other work.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zetrovan {

/// Runs a producer of chunks on a thread of its own, up to `depth` chunks
/// ahead of the thread that takes them, in the order they were made.
template <class Chunk>
class ReadAhead {
public:
  /// What the producer is handed.
  class Feed {
  public:
    /// Hands a chunk to the taker, waiting while `depth` chunks wait
    /// already; false once the taker has stopped, when the producer should
    /// return.
    bool Give(Chunk &&chunk) { return owner_.Give(std::move(chunk)); }
    /// A chunk the taker is done with, to be filled again (its buffers
    /// kept), if there is one.
    bool Spare(Chunk &chunk) { return owner_.Spare(chunk); }

  private:
    friend class ReadAhead;
    explicit Feed(ReadAhead &owner) : owner_(owner) {}
    ReadAhead &owner_;
  };

  /// Starts `produce(feed)` on a thread of its own (or, where no thread can
  /// be had, on the first Take). An exception it throws reaches the taker
  /// after the chunks given before it.
  ReadAhead(std::size_t depth, std::function<void(Feed &)> produce)
      : depth_(std::max<std::size_t>(depth, 1)), produce_(std::move(produce)) {
    try {
      thread_ = std::thread([this] { Produce(); });
    } catch (const std::system_error &) {
      // Read as the chunks are taken instead.
      inline_ = true;
    }
  }

  ~ReadAhead() { Finish(); }

  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  /// Stops the producer at its next chunk and waits for it; the chunks not
  /// taken stay until the reader is destroyed.
  void Finish() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  /// The next chunk into `chunk`, waiting for it; false once the producer is
  /// done. What the producer threw is thrown here, once, after its chunks.
  bool Take(Chunk &chunk) {
    if (inline_ && !ran_) {
      ran_ = true;
      Produce();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !chunks_.empty() || finished_; });
    if (chunks_.empty()) {
      if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
      return false;
    }
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  /// Hands back a chunk taken, so that the producer fills it again rather
  /// than making a new one (and frees what it no longer needs on its own
  /// thread).
  void Recycle(Chunk &&chunk) {
    const std::lock_guard lock(mutex_);
    // Enough for those waiting, the taker's and the one being filled.
    if (spares_.size() < 2 * depth_ + 4)
      spares_.push_back(std::move(chunk));
  }

private:
  bool Give(Chunk &&chunk) {
    std::unique_lock lock(mutex_);
    // Run inline, the producer cannot wait for a taker that is itself.
    if (!inline_)
      changed_.wait(lock, [&] { return stopped_ || chunks_.size() < depth_; });
    if (stopped_)
      return false;
    chunks_.push_back(std::move(chunk));
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  bool Spare(Chunk &chunk) {
    const std::lock_guard lock(mutex_);
    if (spares_.empty())
      return false;
    chunk = std::move(spares_.back());
    spares_.pop_back();
    return true;
  }

  void Produce() {
    Feed feed(*this);
    std::exception_ptr failure;
    try {
      produce_(feed);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      failure_ = failure;
      finished_ = true;
    }
    changed_.notify_all();
  }

  std::size_t depth_;
  std::function<void(Feed &)> produce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> chunks_;
  std::vector<Chunk> spares_;
  std::exception_ptr failure_;
  bool finished_ = false;
  bool stopped_ = false;
  bool inline_ = false;
  bool ran_ = false;
  std::thread thread_;
};

} // namespace zetrovan
