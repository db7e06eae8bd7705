// Tests of the load's parts on their own: the worker pool and its scatter, the text sets, the key naming, the ranking.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/cityobj.h"
#include "zipdb/interning.h"
#include "zipdb/namekeys.h"
#include "zipdb/phases.h"
#include "zipdb/workerpool.h"

namespace zetrovan::detail {
namespace {

// One pool per thread count takes every job in turn, so the failing jobs also show that they leave
// the pool usable. Asking for 0 threads must still give a pool of one worker, hence the max with
// 1.
TEST(WorkerPool, RunsEveryItemOnceAndRethrowsTheFirstErrorAfterAllStop) {
  for (const unsigned threads : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), std::max(threads, 1u));
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      // The vector is made at its full size because atomics can be neither copied nor moved, so it
      // could not grow later. The counters start at zero.
      std::vector<std::atomic<int>> calls(count);
      std::atomic<bool> badWorker{false};
      bool beforeOnCaller = false;
      const std::thread::id caller = std::this_thread::get_id();
      pool.Run(
          count,
          [&](std::size_t item, unsigned worker) {
            ++calls[item];
            if (worker >= pool.size())
              badWorker = true;
          },
          [&] { beforeOnCaller = std::this_thread::get_id() == caller; });
      // This holds for a count of 0 as well: the third argument of Run is called on the calling
      // thread even when there is no item to run.
      EXPECT_TRUE(beforeOnCaller);
      EXPECT_FALSE(badWorker);
      EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const std::atomic<int> &n) { return n == 1; }));
    }
    // A failing item stops the job; the error comes out once every worker
    // is done, and the pool takes the next job as before.
    std::atomic<int> running{0};
    // Each item raises the counter on entry and lowers it on leaving; only item 7 throws in
    // between, so it alone leaves its 1 behind.
    EXPECT_THROW(pool.Run(500,
                          [&](std::size_t item, unsigned) {
                            ++running;
                            if (item == 7)
                              throw std::runtime_error("item 7");
                            --running;
                          }),
                 std::runtime_error);
    // If Run let the error out while a worker was still inside an item, that item's 1 could be
    // counted too, and the worker would go on using locals the caller may already have left.
    EXPECT_EQ(running, 1) << "every item but the failed one finished before the error came out";
    // An exception from the function run before the items must reach the caller as well, with its
    // own type.
    EXPECT_THROW(pool.Run(
                     10, [&](std::size_t, unsigned) {}, [] { throw std::logic_error("before"); }),
                 std::logic_error);
    std::atomic<std::size_t> sum{0};
    pool.Run(100, [&](std::size_t item, unsigned) { sum += item; });
    // 0 + 1 + ... + 99 = 4950. A worker lost, or an item left over from the two failed jobs, would
    // change the sum.
    EXPECT_EQ(sum, 4950u);
  }
}

TEST(BackgroundTask, RunsItsJobOnceWhereverItRunsAndHandsOnWhatItThrew) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "on a thread of its own" : "on the calling thread");
    {
      // The job owns what it works on, as the reader's copy owns its lanes.
      auto owned = std::make_unique<std::vector<int>>(1000, 1);
      std::vector<int> copied(1000, 0);
      std::thread::id ranOn;
      BackgroundTask task;
      // The lambda holds a unique_ptr and so can only be moved; Start has to accept a job that
      // cannot be copied, which std::function would refuse.
      task.Start(
          [&, from = std::move(owned)] {
            std::copy(from->begin(), from->end(), copied.begin());
            ranOn = std::this_thread::get_id();
          },
          beside);
      // The job writes copied and ranOn without a lock, so both may be read only after Wait has
      // returned.
      task.Wait();
      EXPECT_EQ(std::count(copied.begin(), copied.end(), 1), 1000);
      // The two sides are equal in both rounds: with beside false the job must have run on this
      // thread, with beside true on another one.
      EXPECT_EQ(ranOn == std::this_thread::get_id(), !beside);
      EXPECT_NO_THROW(task.Wait()) << "waiting again finds it done";
    }
    {
      BackgroundTask task;
      task.Start([] { throw std::runtime_error("copy failed"); }, beside);
      EXPECT_THROW(task.Wait(), std::runtime_error);
      EXPECT_NO_THROW(task.Wait()) << "the error is handed on once";
    }
    {
      // Destroyed while it runs, or moved first: it is waited for.
      std::atomic<bool> done{false};
      {
        // At the closing brace moved is destroyed first, then the emptied task. The destructor of
        // moved has to wait for the job, which writes to done; done is declared outside the block
        // so that it outlives both. The sleep makes it likely that the job is still running by
        // then.
        BackgroundTask task;
        task.Start(
            [&] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              done = true;
            },
            beside);
        BackgroundTask moved = std::move(task);
      }
      EXPECT_TRUE(done);
    }
  }
}

TEST(RecordStore, ATakenOverLaneKeepsItsRecordsGrowsAndGivesItsPagesBack) {
  // The first value is i + 1, so no record is all zeros and one whose page was given back can be
  // told from one still in place.
  const auto record = [](std::size_t i) {
    return ZipRecord{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i * 3), 7, 2, 3};
  };
  constexpr std::size_t kPage = MappedRecords::kPageRecords;
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "a lane's pages taken over" : "records of its own");
    RecordStore store;
    const std::size_t count = 10 * kPage + 5;
    if (taken) {
      MappedRecords lane;
      // The lane gets three pages' worth of records and one more, while the store is to hold ten
      // and five more. Taking over therefore has to grow the pages as well as adopt them.
      ZipRecord *at = lane.Extend(3 * kPage + 1);
      for (std::size_t i = 0; i < lane.size(); ++i)
        at[i] = record(i);
      store.TakeOver(std::move(lane), count);
      EXPECT_EQ(lane.size(), 0u) << "the lane gave its records away";
    } else {
      // The store's own records take two steps, room first and then size; the same first 3 * kPage
      // + 1 records are written as in the lane, so the checks below serve both kinds.
      store.Reserve(count);
      store.Extend(count);
      for (std::size_t i = 0; i <= 3 * kPage; ++i)
        store.data()[i] = record(i);
    }
    ASSERT_EQ(store.size(), count);
    // Writing the remainder through data() touches the part beyond what the lane held, which works
    // only if the store really grew to count.
    for (std::size_t i = 3 * kPage + 1; i < count; ++i)
      store.data()[i] = record(i);
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(store.data()[i].Name, record(i).Name) << i;
    // The pages wholly within a range read as zeros once given back; the
    // records around them stay.
    const std::size_t begin = kPage + 3, end = 6 * kPage + 3;
    const auto at = [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(store.data() + i); };
    // The start is rounded up and the end down to a multiple of 4096, leaving only whole pages:
    // addresses 10000 and 30000 would give 12288 and 28672.
    const std::uintptr_t from = (at(begin) + 4095) / 4096 * 4096, to = at(end) / 4096 * 4096;
    store.Discard(begin, end);
    std::size_t zeroed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (at(i) >= from && at(i + 1) <= to) {
        ASSERT_EQ(store.data()[i].Name, 0u) << i;
        // Records inside the range but on a page only partly covered by it match neither branch
        // here; the later RecordStore test requires them to stay as written.
        ++zeroed;
      } else if (i < begin || i >= end) {
        ASSERT_EQ(store.data()[i].Name, record(i).Name) << i;
      }
    }
    // The range is five pages' worth of records long and starts three records past a multiple of
    // kPage, so whole pages account for at least four of the five. Without this bound the loop
    // would also pass if Discard did nothing and no page qualified.
    EXPECT_GE(zeroed, 4 * kPage);
    store.Release();
    EXPECT_EQ(store.size(), 0u);
  }
}

TEST(SharedParts, EveryPartIsDoneOnceByWhicheverThreadTakesIt) {
  WorkerPool pool(4);
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> done(count);
    // Both the background job and this test hold the parts by shared_ptr, the job through its own
    // copy. The call to at() throws if a part number beyond count is ever handed out, as with a
    // count of 0.
    auto parts = std::make_shared<SharedParts>(count, [&](std::size_t part) { done.at(part).fetch_add(1); });
    // A thread beside the pool starts on them; the pool's workers then take
    // what is left, as a load does once it needs the records.
    BackgroundTask beside;
    beside.Start([parts] { parts->Take(); }, true);
    // One item per worker means one call of Take each. With the one beside and the last one below,
    // six calls must cover up to 5000 parts, so a call goes on taking parts until none is left.
    pool.Run(pool.size(), [&](std::size_t, unsigned) { parts->Take(); });
    // The pool can be finished while the thread beside it is still working on the last part it
    // took, so the counts are complete only after this wait.
    beside.Wait();
    parts->Take(); // nothing is left
    for (std::size_t part = 0; part < count; ++part)
      ASSERT_EQ(done[part], 1) << "part " << part;
  }
}

TEST(WorkerPool, RangesCoverEveryItemOnceInOrder) {
  WorkerPool pool(3);
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{12}, std::size_t{1001}}) {
    SCOPED_TRACE(count);
    const ItemRanges ranges = ItemRanges::For(pool, count);
    // Three workers get at most twelve ranges, four for each, and fewer when there are fewer
    // items: 5 items make 5 ranges of one.
    EXPECT_EQ(ranges.size(), std::min<std::size_t>(count, 12));
    std::size_t next = 0;
    for (std::size_t range = 0; range < ranges.size(); ++range) {
      // Each range starting where the one before ended, together with the last one ending at
      // count, rules out gaps and overlaps. With a count of 0 the loop is skipped and next stays
      // 0.
      EXPECT_EQ(ranges.Begin(range), next);
      EXPECT_LT(ranges.Begin(range), ranges.End(range)) << "no range is empty";
      next = ranges.End(range);
    }
    EXPECT_EQ(next, count);
    std::vector<std::atomic<int>> calls(count);
    pool.RunRanges(count, [&](std::size_t begin, std::size_t end, unsigned) {
      for (std::size_t i = begin; i < end; ++i)
        ++calls[i];
    });
    EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const std::atomic<int> &n) { return n == 1; }));
  }
}

TEST(ScatterItems, PlacesItemsBucketByBucketInItemOrderOrItsReverse) {
  // The fixed seed gives the same buckets on every run, so a failure can be repeated.
  std::mt19937 random(5);
  std::vector<std::size_t> manyBuckets(5000);
  for (std::size_t &b : manyBuckets)
    b = random() % 37;
  struct Case {
    const char *name;
    std::vector<std::size_t> bucketOf;
    std::size_t buckets;
    unsigned threads;
  } const cases[] = {
      {"empty", {}, 4, 3},
      {"one bucket", {0, 0, 0, 0, 0, 0, 0}, 1, 3},
      {"everything in one of several buckets", {2, 2, 2, 2, 2}, 4, 2},
      {"fewer items than ranges", {1, 0}, 3, 8},
      {"empty buckets between full ones", {4, 0, 4, 0, 2, 4}, 6, 2},
      {"many items, many buckets", manyBuckets, 37, 5},
      {"one worker", manyBuckets, 37, 1},
  };
  for (const Case &c : cases) {
    for (const ScatterPlan::Order order : {ScatterPlan::Order::kRising, ScatterPlan::Order::kFalling}) {
      const bool rising = order == ScatterPlan::Order::kRising;
      SCOPED_TRACE(std::string(c.name) + (rising ? ", rising" : ", falling"));
      WorkerPool pool(c.threads);
      const std::size_t count = c.bucketOf.size();
      // SIZE_MAX is no item number, so a place that was never filled shows up in the comparison.
      std::vector<std::size_t> placed(count, SIZE_MAX);
      const ScatterPlan plan = ScatterItems(
          pool, count, c.buckets, [&](std::size_t i) { return c.bucketOf[i]; },
          [&](std::size_t i, std::size_t place) {
            // The assertion returns from this lambda alone: a bad place is reported and its write
            // skipped, while the scatter goes on.
            ASSERT_LT(place, count);
            placed[place] = i;
          },
          order);
      // What a stable sort by bucket gives, of the items or of their reverse.
      std::vector<std::size_t> expected(count);
      std::iota(expected.begin(), expected.end(), std::size_t{0});
      if (!rising)
        std::reverse(expected.begin(), expected.end());
      std::stable_sort(expected.begin(), expected.end(),
                       [&](std::size_t a, std::size_t b) { return c.bucketOf[a] < c.bucketOf[b]; });
      EXPECT_EQ(placed, expected);
      std::size_t start = 0;
      for (std::size_t b = 0; b < c.buckets; ++b) {
        // An empty bucket starts where the next one does: for the same six items the starts are 0,
        // 2, 2, 3, 3, 6. Asking for the start one past the last bucket gives the item count, so a
        // bucket's end can be read as the next one's start.
        EXPECT_EQ(plan.BucketStart(b), start);
        start += static_cast<std::size_t>(std::count(c.bucketOf.begin(), c.bucketOf.end(), b));
      }
      EXPECT_EQ(plan.BucketStart(c.buckets), count);
    }
  }
}

TEST(TextSet, InternsEachTextOnceThroughGrowthAndCollidingHashes) {
  TextSet set;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) // past the first table of 1024 slots, twice
    texts.push_back("text " + std::to_string(i * 7));
  texts.push_back("");
  // The length is given because a plain literal would end at its NUL; the set has to keep all ten
  // bytes.
  texts.push_back(std::string("nul\0inside", 10));
  // Ids are handed out from 0 without gaps, in the order in which texts are first met, so here
  // each id equals the text's index.
  for (std::size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(set.Intern(texts[i]), i);
  for (std::size_t i = texts.size(); i-- > 0;)
    ASSERT_EQ(set.Intern(texts[i]), i) << "a text met again keeps its id";
  ASSERT_EQ(set.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(set[static_cast<std::uint32_t>(i)], texts[i]);
    EXPECT_EQ(set.Hash(static_cast<std::uint32_t>(i)), HashText(texts[i]));
  }
  // Different texts under one hash are told apart by their bytes.
  TextSet colliding;
  // Passing the hash in forces a collision that real texts would rarely produce.
  EXPECT_EQ(colliding.Intern("a", 42), 0u);
  EXPECT_EQ(colliding.Intern("b", 42), 1u);
  EXPECT_EQ(colliding.Intern("a", 42), 0u);
  EXPECT_EQ(colliding.Intern("b", 42), 1u);
  // Handed over, the texts stay as they were.
  const TextList list = set.TakeTexts();
  ASSERT_EQ(list.size(), texts.size());
  EXPECT_EQ(list[2], texts[2]);
  EXPECT_EQ(list[static_cast<std::uint32_t>(texts.size() - 1)], texts.back());
}

TEST(JoinTextSets, NumbersEachSetsTextsAfterThoseOfTheSetsBefore) {
  std::vector<TextSet> sets(3);
  sets[0].Intern("A");
  sets[0].Intern("B");
  sets[2].Intern("B"); // in two sets: an id from each
  sets[2].Intern("C");
  const JoinedTexts joined = JoinTextSets(std::move(sets));
  // The empty middle set takes up no ids, so it and the last set both start at 2. A text's joined
  // id is its set's offset plus its old id: "C" is 1 in the last set and becomes 2 + 1 = 3.
  EXPECT_EQ(joined.Offsets, (std::vector<std::uint32_t>{0, 2, 2}));
  EXPECT_EQ(joined.Texts, (std::vector<std::string_view>{"A", "B", "B", "C"}));
}

/// Names as the parsers keep them, City NUL StateId.
std::string Name(const std::string &city, const std::string &state) { return city + '\0' + state; }

TEST(KeysOfNames, OneAndAllWorkersNumberKeysInTheOrderOfTheirFirstNames) {
  // Names that differ only where the key pads them share a key; case
  // variants do not.
  std::vector<std::string> names = {Name("DALLAS", "TX"), Name("Dallas", "TX"), Name("DALLAS ", "TX"),
                                    Name("ALBANY", "NY"), Name("DALLAS", "TX")};
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) // enough for every worker's ranges and partitions
    names.push_back(Name("CITY " + std::to_string(random() % 3000), i % 3 == 0 ? "KS" : "MO"));
  // The views point into the strings of names, so names must not grow from here on; moving its
  // strings would leave the views dangling.
  const std::vector<std::string_view> views(names.begin(), names.end());
  for (const unsigned threads : {1u, 2u, 7u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    const NameKeys keys = KeysOfNames(pool, views);
    ASSERT_EQ(keys.NameKey.size(), names.size());
    std::map<std::string, std::uint32_t> numberOf;
    std::uint32_t next = 0;
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::size_t nul = names[n].find('\0');
      const std::string key = CityKey(names[n].substr(0, nul), names[n].substr(nul + 1));
      // emplace leaves an existing key's number alone, so each key keeps the number of its first
      // name. The first five names get 0, 1, 0, 2, 0, whichever worker count is used.
      const auto [at, added] = numberOf.emplace(key, next);
      if (added)
        ++next;
      ASSERT_EQ(keys.NameKey[n], at->second) << names[n];
      ASSERT_EQ(keys.Keys[keys.NameKey[n]], key);
    }
    // Equal sizes show that no key is stored twice or without a name that uses it.
    EXPECT_EQ(keys.Keys.size(), next);
    EXPECT_EQ(keys.NameKey[0], keys.NameKey[2]) << "DALLAS and DALLAS with a blank have one key";
    EXPECT_NE(keys.NameKey[0], keys.NameKey[1]);
  }
}

/// The ranks of `texts` by a plain sort: equal texts share one.
std::vector<std::uint32_t> PlainRanks(const std::vector<std::string> &texts) {
  // std::string compares bytes as unsigned, so "\xff" sorts after "a", and a prefix sorts before
  // any longer text. The set drops repeats, so {"b", "a", "b"} ranks as {1, 0, 1}.
  std::set<std::string> distinct(texts.begin(), texts.end());
  const std::vector<std::string> sorted(distinct.begin(), distinct.end());
  std::vector<std::uint32_t> ranks;
  for (const std::string &text : texts)
    ranks.push_back(static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), text) - sorted.begin()));
  return ranks;
}

TEST(RankTexts, RanksAsAPlainSortOnOneAndOnAllWorkers) {
  std::mt19937 random(3);
  const auto randomTexts = [&](std::size_t count, const std::string &common) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
      std::string text = common;
      // Up to three characters out of three are appended, giving at most 1 + 3 + 9 + 27 = 40
      // different texts. The 9000 texts are therefore mostly repeats, and equal ones must share a
      // rank even when sorted in different places.
      for (std::size_t n = random() % 4; n-- > 0;)
        text += static_cast<char>("a\0\xff"[random() % 3]);
      texts.push_back(text);
    }
    return texts;
  };
  struct Case {
    const char *name;
    std::vector<std::string> texts;
  } const cases[] = {
      {"none", {}},
      {"one", {"x"}},
      {"all equal", std::vector<std::string>(5000, "same")},
      {"prefixes of one another, NULs and high bytes",
       {"a", std::string("a\0", 2), "", "a\xff", std::string("a\0\0", 3), "a", "\xff"}},
      // More than the one-bucket limit: sampled splitters and buckets, with
      // texts that share their first sixteen bytes and differ after them.
      {"many, sharing long prefixes", randomTexts(9000, "0123456789abcdefXY")},
      {"many, short", randomTexts(9000, "")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
    const std::vector<std::uint32_t> expected = PlainRanks(c.texts);
    // Ranks have no gaps, so the largest plus one is the number of different texts; with no texts
    // there is no largest element to read.
    const auto ranks = expected.empty() ? 0u : *std::max_element(expected.begin(), expected.end()) + 1;
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      WorkerPool pool(threads);
      std::vector<std::uint32_t> rank;
      // For the case of prefixes the ranks are {1, 2, 0, 4, 3, 1, 5} and the result is 6. The
      // vector goes in empty, so RankTexts also has to size it.
      EXPECT_EQ(RankTexts(pool, views, rank), ranks);
      EXPECT_EQ(rank, expected);
    }
  }
}

} // namespace
} // namespace zetrovan::detail

namespace zetrovan::detail {
namespace {

TEST(RecordStore, DiscardsOnlyTheWholePagesOfARangeInEitherKindOfStore) {
  // A store of its own and one that took over a lane's pages: the ordering
  // gives back each range's pages once it has copied them.
  constexpr std::size_t kCount = MappedRecords::kPageRecords * 5 + 7;
  const auto recordAt = [](std::size_t i) {
    return ZipRecord{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i * 3), 7, 2, 3};
  };
  for (const bool takenOver : {false, true}) {
    SCOPED_TRACE(takenOver ? "taken over" : "its own");
    RecordStore store;
    if (takenOver) {
      MappedRecords lane;
      ZipRecord *at = lane.Extend(kCount);
      for (std::size_t i = 0; i < kCount; ++i)
        at[i] = recordAt(i);
      // Here the lane already holds all the records asked for, so the pages are adopted with no
      // growth, unlike in the earlier test.
      store.TakeOver(std::move(lane), kCount);
    } else {
      store.Reserve(kCount);
      ZipRecord *at = store.Extend(kCount);
      for (std::size_t i = 0; i < kCount; ++i)
        at[i] = recordAt(i);
    }
    ASSERT_EQ(store.size(), kCount);
    // From the middle of the first page to past the middle of the fourth:
    // the second and third pages wholly inside, wherever the store begins.
    const std::size_t begin = MappedRecords::kPageRecords / 2;
    // The range is three pages' worth and three records long, so it holds at least two whole pages
    // even if the store does not begin on a page boundary.
    const std::size_t end = MappedRecords::kPageRecords * 3 + MappedRecords::kPageRecords / 2 + 3;
    store.Discard(begin, end);
    // The pages wholly within the range read as zeros, the rest as written.
    const auto at = [&](std::size_t i) { return reinterpret_cast<std::uintptr_t>(store.data() + i); };
    const std::uintptr_t from = (at(begin) + 4095) & ~std::uintptr_t{4095};
    const std::uintptr_t to = at(end) & ~std::uintptr_t{4095};
    std::size_t zeroed = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (at(i) >= from && at(i) + sizeof(ZipRecord) <= to) {
        ++zeroed;
        EXPECT_EQ(store.data()[i].Name, 0u) << i;
      } else {
        // This covers every record not wholly on a returned page, including those inside the range
        // at its two ragged ends: rounding outwards instead of inwards would wipe neighbours that
        // are still needed.
        ASSERT_EQ(store.data()[i].Name, recordAt(i).Name) << i;
        ASSERT_EQ(store.data()[i].Lat, recordAt(i).Lat) << i;
      }
    }
    EXPECT_GE(zeroed, MappedRecords::kPageRecords * 2) << "the whole pages inside go back";
    store.Release();
    EXPECT_EQ(store.size(), 0u);
  }
}

} // namespace
} // namespace zetrovan::detail
