// The model's table of counts against a plain map, through the sequences that break open
// addressing: growth, erasing from the middle of a run (the later slots of the run must stay
// reachable) and the hash 0 that marks an empty slot.
#include "services/engine/learning/token_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using engine::learning::TokenCounts;
using engine::learning::TokenTable;

void ExpectSame(const TokenTable& table, const std::map<uint64_t, TokenCounts>& expected,
                const std::vector<uint64_t>& keys) {
  ASSERT_EQ(table.size(), expected.size());
  for (const uint64_t key : keys) {
    const auto it = expected.find(key);
    const TokenCounts* found = table.Find(key);
    if (it == expected.end()) {
      EXPECT_EQ(found, nullptr) << key;
    } else {
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->spam, it->second.spam) << key;
      EXPECT_EQ(found->ham, it->second.ham) << key;
    }
  }
}

TEST(TokenTable, AgreesWithAMapThroughSetsAndErases) {
  struct Case {
    const char* name;
    uint64_t key_space;  // small spaces collide in runs; 0: any 64-bit key
    size_t operations;
  };
  const Case cases[] = {
      {"crowded: long runs, many erases inside them", 3000, 40000},
      {"hashes as the features give them", 0, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(42);
    TokenTable table;
    std::map<uint64_t, TokenCounts> expected;
    std::vector<uint64_t> keys = {0};
    for (size_t op = 0; op < c.operations; ++op) {
      const uint64_t key = c.key_space ? random() % c.key_space : random();
      if (c.key_space == 0 || op % 8 == 0) keys.push_back(key);
      const uint64_t pick = keys[random() % keys.size()];
      // Midway the table is rehashed with its content in place, as a model read whole does.
      if (op == c.operations / 2) table.Reserve(table.size() * 5);
      if (random() % 3 == 0) {
        table.Erase(pick);
        expected.erase(pick);
      } else {
        const TokenCounts counts{static_cast<uint32_t>(random() % 100),
                                 static_cast<uint32_t>(random() % 100)};
        table.Set(pick, counts);
        expected[pick] = counts;
      }
      if (op % 5000 == 0) ExpectSame(table, expected, keys);
    }
    ExpectSame(table, expected, keys);
    for (const auto& [key, counts] : std::map(expected)) {
      table.Erase(key);
      expected.erase(key);
    }
    ExpectSame(table, expected, keys);
    table.Set(7, {1, 2});
    table.Clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.Find(7), nullptr);
  }
}

}  // namespace
