// Rule matching (the bare matcher, and cAsBwListRule::Matches with its host copies) beside the
// C library's fnmatch on the same patterns and texts, and copying settings with 100 users.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "host/runtime/host.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list_rule.h"
#include "plugin/records/wildcard_match.h"

namespace {

// One host for the whole program; the records reach it through the plug-in's root.
void UseHost() {
  static host::Host* const the_host = [] {
    auto* h = new host::Host();
    as::SetRoot(h->Root());
    return h;
  }();
  benchmark::DoNotOptimize(the_host);
}

struct MatchCase {
  const char* name;
  std::string pattern;
  std::string text;
};

const std::vector<MatchCase>& MatchCases() {
  static const std::vector<MatchCase> cases = {
      {"domain", "*@example.com", "john.smith@example.com"},
      {"domain_miss", "*@example.com", "john.smith@example.org"},
      {"sets", "j*.[a-s]?ith@[!x]xample.c[o]m", "john.smith@example.com"},
      {"literal", "john.smith@example.com", "JOHN.SMITH@EXAMPLE.COM"},
      {"stars_miss", "*a*a*a*b", std::string(64, 'a')},
      {"long_text", "*unsubscribe*", std::string(2000, 'x') + "unsubscribe" + "yz"},
  };
  return cases;
}

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

void BM_WildcardMatch(benchmark::State& state) {
  const MatchCase& c = MatchCases()[state.range(0)];
  const std::u16string pattern = Wide(c.pattern), text = Wide(c.text);
  for (auto _ : state) benchmark::DoNotOptimize(as::records::WildcardMatch(text, pattern));
  state.SetLabel(c.name);
}

void BM_RuleMatches(benchmark::State& state) {
  UseHost();
  const MatchCase& c = MatchCases()[state.range(0)];
  const cAsBwListRule pattern(Wide(c.pattern).c_str());
  const cAsBwListRule text(Wide(c.text).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(text.Matches(pattern));
  state.SetLabel(c.name);
}

void BM_Fnmatch(benchmark::State& state) {
  const MatchCase& c = MatchCases()[state.range(0)];
  for (auto _ : state)
    benchmark::DoNotOptimize(fnmatch(c.pattern.c_str(), c.text.c_str(), FNM_CASEFOLD));
  state.SetLabel(c.name);
}

void MatchArgs(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < MatchCases().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_WildcardMatch)->Apply(MatchArgs);
BENCHMARK(BM_RuleMatches)->Apply(MatchArgs);
BENCHMARK(BM_Fnmatch)->Apply(MatchArgs);

// Settings with 100 users, each with a few rules in every list.
void Fill(cAntispamSettings& settings) {
  for (int i = 0; i < 100; ++i) {
    const std::u16string name = u"user" + Wide(std::to_string(i)) + u"@example.com";
    as::HostString user;
    as::StrAssign(user, name.c_str());
    cTaskSettingsPerUserItem* entry = FindUserSettings(settings, user, true);
    auto* list = entry ? entry->Settings.As<cAsBwList>() : nullptr;
    if (!list) continue;
    list->MyAddresses.Append(cAsBwListRule(name.c_str()));
    list->WhiteAddresses.Append(cAsBwListRule(u"*@friends.example.com"));
    list->WhiteAddresses.Append(cAsBwListRule(u"boss@work.example.com"));
    list->BlackAddresses.Append(cAsBwListRule(u"*@spam.example.net"));
    list->BlackPhrases.Append(cAsBwListRule(u"cheap pills"));
  }
}

void BM_CopySettingsIntoNew(benchmark::State& state) {
  UseHost();
  cAntispamSettings source;
  Fill(source);
  for (auto _ : state) {
    cAntispamSettings target;
    benchmark::DoNotOptimize(target.Assign(source, false, false));
  }
  state.counters["users"] = source.UserSettings.Count();
}

void BM_CopySettingsOverExisting(benchmark::State& state) {
  UseHost();
  cAntispamSettings source;
  Fill(source);
  cAntispamSettings target;
  target.Assign(source, false, false);
  for (auto _ : state) benchmark::DoNotOptimize(target.Assign(source, false, false));
  state.counters["users"] = source.UserSettings.Count();
}

BENCHMARK(BM_CopySettingsIntoNew);
BENCHMARK(BM_CopySettingsOverExisting);

}  // namespace

BENCHMARK_MAIN();
