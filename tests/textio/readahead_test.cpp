// Tests of reading ahead on a thread of its own: order, bounds, failures and an early stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "textio/readahead.h"

namespace zetrovan {
namespace {

using Chunks = ReadAhead<std::vector<int>>;

TEST(ReadAhead, HandsOnEveryChunkInOrderThenWhatTheProducerThrew) {
  struct Case {
    const char *name;
    std::size_t depth;
    int chunks;
    bool fails;
  } const cases[] = {
      {"one ahead", 1, 50, false},
      {"many ahead", 8, 50, false},
      {"none at all", 4, 0, false},
      {"a failure after the chunks", 3, 20, true},
      {"a failure before any chunk", 3, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> given{0};
    std::atomic<int> mostAhead{0};
    std::atomic<int> taken{0};
    Chunks ahead(c.depth, [&](Chunks::Feed &feed) {
      for (int n = 0; n < c.chunks; ++n) {
        std::vector<int> chunk;
        feed.Spare(chunk);
        chunk.assign(static_cast<std::size_t>(n % 5 + 1), n);
        if (!feed.Give(std::move(chunk)))
          return;
        ++given;
        mostAhead = std::max(mostAhead.load(), given - taken);
      }
      if (c.fails)
        throw std::runtime_error("the disk failed");
    });
    std::vector<int> chunk;
    for (int n = 0; n < c.chunks; ++n) {
      ASSERT_TRUE(ahead.Take(chunk));
      ++taken;
      ASSERT_EQ(chunk, std::vector<int>(static_cast<std::size_t>(n % 5 + 1), n));
      ahead.Recycle(std::move(chunk));
    }
    if (c.fails) {
      EXPECT_THROW(ahead.Take(chunk), std::runtime_error);
      // Thrown once: then the end.
    }
    EXPECT_FALSE(ahead.Take(chunk));
    EXPECT_FALSE(ahead.Take(chunk));
    // The producer never got further ahead than the depth (and the one it
    // was counting when the taker took one).
    EXPECT_LE(mostAhead.load(), static_cast<int>(c.depth) + 1);
  }
}

TEST(ReadAhead, ChunksHandedBackAreFilledAgain) {
  int reused = 0; // chunks that came back with their buffer
  Chunks ahead(1, [&](Chunks::Feed &feed) {
    for (int n = 0; n < 40; ++n) {
      std::vector<int> chunk;
      if (feed.Spare(chunk) && chunk.capacity() >= 100)
        ++reused;
      chunk.assign(100, n);
      if (!feed.Give(std::move(chunk)))
        return;
    }
  });
  // Each chunk is handed back before the next is taken, as a taker that
  // reads into them again does: by the time the producer fills chunk n, the
  // taker has taken chunk n - 2 and handed back all before it.
  std::vector<int> chunk;
  int taken = 0;
  for (;;) {
    ahead.Recycle(std::move(chunk));
    chunk.clear();
    if (!ahead.Take(chunk))
      break;
    EXPECT_EQ(chunk, std::vector<int>(100, taken));
    ++taken;
  }
  ahead.Finish();
  EXPECT_EQ(taken, 40);
  // All but the first few, and one that takes the empty chunk handed back first.
  EXPECT_GE(reused, 30);
}

TEST(ReadAhead, AReaderStoppedEarlyEndsItsProducer) {
  // A producer without end, waiting on a full queue, and one that is left
  // before its first chunk is taken: both end when the reader is stopped.
  for (const bool takeOne : {true, false}) {
    SCOPED_TRACE(takeOne ? "one taken" : "none taken");
    std::atomic<bool> returned{false};
    {
      Chunks ahead(2, [&](Chunks::Feed &feed) {
        for (int n = 0;; ++n)
          if (!feed.Give(std::vector<int>{n}))
            break;
        returned = true;
      });
      std::vector<int> chunk;
      if (takeOne) {
        ASSERT_TRUE(ahead.Take(chunk));
        EXPECT_EQ(chunk, std::vector<int>{0});
      }
      ahead.Finish();
      EXPECT_TRUE(returned.load());
    }
  }
}

} // namespace
} // namespace zetrovan
