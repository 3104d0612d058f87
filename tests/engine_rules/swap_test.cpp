// Scans running on many threads while the base is compiled again and again: every scan sees
// one whole set, the old or the new, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/engine/rules/rule_base.h"
#include "tests/engine_rules/rules_support.h"

namespace as::engine::rules {
namespace {

using test::ScratchFolder;

// Two versions of a base. In each, every rule fires on the sample with the version's score,
// so a scan that mixed the versions would show a sum or a set of names neither gives.
constexpr const char* kVersionOne =
    "rule ONE_SUBJECT\n target header Subject\n pattern /offer/\n score 1\n describe d\n"
    "rule ONE_BODY\n target body\n pattern /cheap/\n score 1\n describe d\n"
    "rule ONE_URL\n target url\n pattern /example/\n score 1\n describe d\n";
constexpr const char* kVersionTwo =
    "rule TWO_SUBJECT\n target header Subject\n pattern /offer/\n score 2\n describe d\n"
    "rule TWO_BODY\n target body\n pattern /cheap/\n score 2\n describe d\n"
    "rule TWO_URL\n target url\n pattern /example/\n score 2\n describe d\n"
    "rule TWO_META\n target meta\n expr TWO_BODY && TWO_URL\n score 2\n describe d\n";

TEST(RuleSwap, ScansDuringRecompilesSeeOneWholeSet) {
  ScratchFolder one;
  ScratchFolder two;
  ScratchFolder data;
  one.Write("a.rules", kVersionOne);
  two.Write("a.rules", kVersionTwo);

  RuleBase base;
  ASSERT_TRUE(base.Compile(one.path(), data.path()).ok);

  std::atomic<bool> stop{false};
  std::atomic<int> scans{0};
  std::atomic<int> bad{0};
  std::atomic<int> seen_one{0};
  std::atomic<int> seen_two{0};
  const auto reader = [&] {
    ScanInput in;
    in.headers = {{"Subject", "an offer"}};
    in.body_text = "cheap things";
    in.urls = {"http://example.com/"};
    while (!stop.load()) {
      const ScanResult r = base.Scan(in);
      const bool is_one = r.hits.size() == 3 && r.score == 3 && r.hits[0]->name.starts_with("ONE_");
      const bool is_two = r.hits.size() == 4 && r.score == 8 && r.hits[0]->name.starts_with("TWO_");
      if (is_one) ++seen_one;
      if (is_two) ++seen_two;
      if (!(is_one || is_two) || !r.complete) ++bad;
      ++scans;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);

  // Each compile lands while the readers scan; before the next one they scan the new set a
  // while, so both versions are certainly seen.
  const auto let_readers_scan = [&] {
    const int start = scans.load();
    while (scans.load() < start + 200) std::this_thread::yield();
  };
  constexpr int kSwaps = 12;
  int failed_compiles = 0;
  for (int i = 0; i < kSwaps; ++i) {
    let_readers_scan();
    failed_compiles += !base.Compile(i % 2 ? one.path() : two.path(), data.path()).ok;
  }
  let_readers_scan();
  stop = true;
  for (std::thread& t : readers) t.join();

  EXPECT_GT(seen_one.load(), 0);
  EXPECT_GT(seen_two.load(), 0);
  EXPECT_EQ(failed_compiles, 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(base.Current()->rules().front().name, "ONE_SUBJECT");
}

}  // namespace
}  // namespace as::engine::rules
