/*
 * Exercises the write side of indexes: building B-tree pages, sorting entries and tracking key
 * hashes. The tree test adds entries in ascending order, keeps the finished pages in memory, then
 * walks from the root and compares keys, rows, page lists and sibling links with what went in.
 * Input and expectation come from the same entry number, so no table of expected keys is needed.
 * The sorter tests feed entries out of order and compare the emitted sequence, once with spilled
 * runs and once in memory. The hash set test mixes lookups, inserts and repeated inserts while the
 * set outgrows its budget.
 */
#include "jet/write/index_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "jet/format/coding.h"
#include "jet/tests/mdb_walk.h"
#include "jet/write/index_key.h"

namespace quillory::jet {
namespace {

// Allocation counts up from first_free, while the root page is chosen by the caller and never
// allocated here. first_free must therefore lie above the root: the tests use 20 with roots 10 and
// 11.
class MemorySink : public PageSink {
 public:
  explicit MemorySink(uint32_t first_free) : next_(first_free) {}
  Status AllocatePage(uint32_t* page) override {
    *page = next_++;
    return {};
  }
  Status WritePage(uint32_t page, const uint8_t* bytes) override {
    // A second write replaces the stored bytes, so this counter is the one trace of it; the tree
    // test requires it to stay 0.
    if (pages_.count(page)) ++rewrites_;
    // The page is copied, so the caller's buffer need not outlive the call.
    pages_[page].assign(reinterpret_cast<const char*>(bytes), kJet4PageSize);
    return {};
  }
  const uint8_t* Page(uint32_t n) const {
    auto it = pages_.find(n);
    testing::Check(it != pages_.end(), "page never written: " + std::to_string(n));
    return reinterpret_cast<const uint8_t*>(it->second.data());
  }
  size_t written() const { return pages_.size(); }
  int rewrites_ = 0;

 private:
  uint32_t next_;
  std::map<uint32_t, std::string> pages_;
};

// Key of entry i: a Long key, or a text key of about 30 bytes so that
// trees grow deep quickly.
std::string KeyFor(uint32_t i, bool long_text) {
  std::string key;
  if (!long_text) {
    AppendLongKey(key, int32_t(i), true);
    return key;
  }
  // 14 characters, 12 times x and seven digits make 33 characters.
  std::u16string text = u"customer-name-" + std::u16string(12, u'x');
  // Leading zeros keep text order equal to numeric order: 42 ends in 0000042 and sorts before
  // 0000100. This holds up to 9999999; beyond that the top digit is lost.
  for (uint32_t div = 1000000; div > 0; div /= 10) text.push_back(char16_t(u'0' + (i / div) % 10));
  EXPECT_TRUE(AppendTextKey(key, text, true).ok());
  return key;
}

// Fifty rows to a page, starting at page 100: entry 123 is row 23 of page 102. The reference grows
// with i, which keeps entries with equal keys in ascending order.
RowRef RowFor(uint32_t i) { return RowRef{100 + i / 50, uint8_t(i % 50)}; }

TEST(IndexBuilder, BuildsTreesThatWalkBackInOrder) {
  struct Case {
    uint32_t entries;
    bool long_keys;
    int levels;
    // With 3, entries 0, 1 and 2 share key 0, so 1000 entries have 334 distinct keys.
    uint32_t duplicates_every;  // 0: unique keys
  } cases[] = {
      {0, false, 1, 0}, {1, false, 1, 0}, {1000, false, 2, 0}, {1000, true, 2, 3}, {100000, true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const uint32_t root = 10, tdef = 7;
    MemorySink sink(20);
    IndexBuilder builder(&sink, tdef, root);
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < c.entries; ++i) {
      uint32_t k = c.duplicates_every ? i / c.duplicates_every : i;
      // The test for i == 0 must come first, because i - 1 would wrap around for the unsigned 0.
      if (i == 0 || k != (c.duplicates_every ? (i - 1) / c.duplicates_every : i - 1)) ++distinct;
      ASSERT_TRUE(builder.Add(KeyFor(k, c.long_keys), RowFor(i)).ok());
    }
    ASSERT_TRUE(builder.Finish().ok());
    EXPECT_EQ(builder.entry_count(), c.entries);
    EXPECT_EQ(builder.distinct_keys(), distinct);
    EXPECT_EQ(sink.rewrites_, 0);
    // Together with the rewrite count this means that each page the builder lists was written
    // exactly once.
    EXPECT_EQ(sink.written(), builder.pages().size());

    auto walk = testing::WalkIndexTree([&](uint32_t n) { return sink.Page(n); }, root, tdef);
    // One level means the root is itself the leaf, which is also the form of an empty index.
    EXPECT_EQ(walk.levels, c.levels);
    ASSERT_EQ(walk.entries.size(), c.entries);
    for (uint32_t i = 0; i < c.entries; ++i) {
      uint32_t k = c.duplicates_every ? i / c.duplicates_every : i;
      ASSERT_EQ(walk.entries[i].key, KeyFor(k, c.long_keys));
      ASSERT_EQ(walk.entries[i].row, RowFor(i));
    }
    std::vector<uint32_t> pages = walk.pages, built = builder.pages();
    // The walk and the builder may list pages in different orders, so both copies are sorted and
    // only the sets are compared.
    std::sort(pages.begin(), pages.end());
    std::sort(built.begin(), built.end());
    EXPECT_EQ(pages, built);
    // Node pages under the root are one sibling chain.
    if (walk.levels == 3) {
      // level_pages[0] would be the root. Index 1 holds node pages in a three-level tree, but the
      // leaves in a two-level one, as used further down.
      const std::vector<uint32_t>& nodes = walk.level_pages[1];
      ASSERT_GT(nodes.size(), 1u);
      for (size_t i = 0; i < nodes.size(); ++i) {
        // Offset 12 holds the previous sibling and offset 16 the next; 0 marks either end of the
        // chain.
        EXPECT_EQ(Get32(sink.Page(nodes[i]) + 12), i ? nodes[i - 1] : 0u);
        EXPECT_EQ(Get32(sink.Page(nodes[i]) + 16), i + 1 < nodes.size() ? nodes[i + 1] : 0u);
      }
    }
    // Pages are full: 1000 Long entries need only 3 leaves.
    if (c.entries == 1000 && !c.long_keys) {
      EXPECT_EQ(walk.level_pages[1].size(), 3u);
    }
  }
}

TEST(IndexBuilder, RefusesEntriesOutOfOrderAndOversizedKeys) {
  MemorySink sink(20);
  IndexBuilder builder(&sink, 7, 10);
  ASSERT_TRUE(builder.Add(KeyFor(5, false), RowRef{3, 1}).ok());
  EXPECT_FALSE(builder.Add(KeyFor(5, false), RowRef{3, 1}).ok());  // same entry twice
  EXPECT_FALSE(builder.Finish().ok());                             // the first error sticks

  // A new builder is needed because the first one keeps its error. The key is refused even though
  // it is the first entry, so order plays no part.
  IndexBuilder big(&sink, 7, 11);
  EXPECT_FALSE(big.Add(std::string(3700, 'a'), RowRef{3, 1}).ok());
}

TEST(IndexEntrySorter, MergesSpilledRunsIntoIndexOrder) {
  std::vector<std::pair<std::string, RowRef>> input;
  // 5000 is even, so i and i + 5000 agree in parity and give the same key. Each of the 5000 keys
  // thus occurs four times with different rows, which makes the row part of the order matter.
  for (uint32_t i = 0; i < 20000; ++i) input.push_back({KeyFor(i % 5000, i % 2 == 0), RowFor(i)});
  std::mt19937 rng(42);
  std::shuffle(input.begin(), input.end(), rng);

  IndexEntrySorter sorter(64 * 1024);  // small budget: many runs
  for (auto& [k, r] : input) ASSERT_TRUE(sorter.Add(k, r).ok());
  EXPECT_GT(sorter.run_count(), 5u);

  auto want = input;
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return CompareIndexEntries(a.first, a.second, b.first, b.second) < 0;
  });
  size_t n = 0;
  ASSERT_TRUE(sorter
                  .Finish([&](std::string_view key, RowRef row) {
                    EXPECT_EQ(key, want[n].first);
                    EXPECT_EQ(row, want[n].second);
                    ++n;
                    return Status();
                  })
                  .ok());
  // Catches a sorter that stops early, which the comparisons inside the callback cannot notice.
  EXPECT_EQ(n, want.size());
}

TEST(IndexEntrySorter, SortsInMemoryWhenSmall) {
  IndexEntrySorter sorter;
  ASSERT_TRUE(sorter.Add(KeyFor(2, false), RowRef{1, 0}).ok());
  ASSERT_TRUE(sorter.Add(KeyFor(1, false), RowRef{9, 0}).ok());
  ASSERT_TRUE(sorter.Add(KeyFor(1, false), RowRef{2, 3}).ok());
  std::vector<RowRef> rows;
  ASSERT_TRUE(sorter.Finish([&](std::string_view, RowRef r) {
                      rows.push_back(r);
                      return Status();
                    }).ok());
  EXPECT_EQ(sorter.run_count(), 0u);
  // The two entries with key 1 come first, ordered by page (2 before 9), although page 9 was added
  // earlier.
  EXPECT_EQ(rows, (std::vector<RowRef>{{2, 3}, {9, 0}, {1, 0}}));
}

// Past its memory budget the set of key hashes lives in a file: it still
// tells every key added from every other, across the move into the file and
// the runs merged there, and a key added twice stays one.
TEST(KeyHashSet, AnswersTheSameOnceItHoldsMoreThanItsBudget) {
  KeyHashSet set(64 * 1024);  // a table of 4096 keys, then runs of 1024
  std::vector<std::string> keys;
  // 100003 is prime and larger than 60000, so multiplying by 7919 modulo it gives no value twice:
  // the keys are distinct.
  for (int i = 0; i < 60000; ++i) keys.push_back("key " + std::to_string(i * 7919 % 100003));
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Starts as the wrong answer, so a call that leaves it untouched fails the test.
    bool found = true;
    ASSERT_TRUE(set.MayContain(keys[i], &found).ok());
    ASSERT_FALSE(found) << i;
    ASSERT_TRUE(set.Insert(keys[i]).ok());
    if (i % 5 == 0) {
      // keys[i / 2] is already in the set: at i = 10 it is keys[5], and at i = 0 the key just
      // inserted.
      ASSERT_TRUE(set.Insert(keys[i / 2]).ok());  // again
    }
  }
  EXPECT_TRUE(set.spilled());
  EXPECT_LE(set.run_count(), 7u) << "runs are merged as they pile up";
  for (size_t i = 0; i < keys.size(); i += 3) {
    bool found = false;
    ASSERT_TRUE(set.MayContain(keys[i], &found).ok());
    EXPECT_TRUE(found) << keys[i];
    // The keys end in a digit, so one with x appended was never added.
    ASSERT_TRUE(set.MayContain(keys[i] + "x", &found).ok());
    EXPECT_FALSE(found) << keys[i] << "x";
  }
}

}  // namespace
}  // namespace quillory::jet
