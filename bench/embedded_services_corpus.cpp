// The embedded URL-reputation and anti-phishing services over the shared corpus through the
// plug-in's own check path: CheckBody with the scripted engine service answering "not spam" with
// each message's own text and URLs, the services registered as a host registers them, and the
// anti-phishing sessions fed the message's HTML links and forms by the engine's MIME library.
// Counts per set (spam, ham, the phishing fixtures) what the URL and phishing steps decided, at
// each phishing level, and what both steps cost per message on one core.
//
//   bench_embedded_services_corpus [corpus folder|""] [--list]
//
// The corpus defaults to ../shared/corpus beside the checkout; --list prints every message
// judged phishing at the default level with its entry. The cost is CheckBody with both steps
// less CheckBody without them (the best of a few rounds of each, per message), and, within it,
// the MIME reading the evidence provider does; then the same with that reading done beforehand,
// as when a host hands the provider the engine's own reading.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/components/message_stream.h"
#include "host/runtime/host.h"
#include "plugin/frame/entry.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "services/embedded/embedded_services.h"
#include "services/embedded/mime_evidence.h"
#include "tests/support/scripted_engine_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uintmax_t kMaxMessageBytes = 4u << 20;
constexpr int kRounds = 3;

struct Message {
  std::string set;
  std::string path;
  std::string bytes;
  hOBJECT stream = nullptr;
  std::unique_ptr<CAntispamCaller::CObjectToCheck_hObject> wrapped;
  std::unique_ptr<CAntispamCaller::CObjectToCheck_hOS> view;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Message> LoadCorpus(const fs::path& corpus) {
  std::vector<Message> messages;
  auto add = [&](const std::string& set, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxMessageBytes) return;
    Message m;
    m.set = set;
    m.path = path.string();
    m.bytes = Read(path);
    messages.push_back(std::move(m));
  };
  std::ifstream labels(corpus / "LABELS.tsv");
  std::string line;
  std::getline(labels, line);
  while (std::getline(labels, line)) {
    const size_t tab = line.find('\t');
    const size_t end = line.find('\t', tab + 1);
    add(line.substr(tab + 1, end - tab - 1), corpus / line.substr(0, tab));
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(corpus, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().find("phish") != std::string::npos)
      add("phish fixture", it->path());
  return messages;
}

// What the URL and phishing steps wrote for one message.
struct Decision {
  bool tbul_listed = false;  // entry 44 or 45 found
  bool tbul_white = false;   // entry 46
  int phishing = 0;          // the kind of a phishing entry found (6, 42, 43), 0 none
};

Decision DecisionOf(const cAntispamStatisticsEx& statistics) {
  Decision d;
  for (const cAntispamVerdict& v : statistics.Verdicts) {
    if ((v.CheckKind == 44 || v.CheckKind == 45) && v.VerdictValue) d.tbul_listed = true;
    if (v.CheckKind == 46) d.tbul_white = true;
    if ((v.CheckKind == 6 || v.CheckKind == 42 || v.CheckKind == 43) && v.VerdictValue)
      d.phishing = v.CheckKind;
  }
  return d;
}

struct Tally {
  size_t messages = 0;
  size_t tbul_listed = 0;
  size_t tbul_white = 0;
  size_t phishing[3] = {};   // by PhishingLevel 0 (cautious), 1, 2 (sensitive)
  size_t deterministic = 0;  // at level 0
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = AS_SOURCE_DIR;
  const fs::path corpus =
      argc > 1 && argv[1][0] ? fs::path(argv[1]) : source.parent_path() / "shared/corpus";
  const bool list = argc > 2 && std::string(argv[2]) == "--list";

  host::Host host;
  host.faults().no_trace_function = true;  // the plug-in's side of tracing only, as in use
  host.SetRecording(false, 0);
  as::PluginEntry(host.Root(), 100, nullptr);
  const tHostServices* sys = host.Services();
  hOBJECT task = nullptr;
  sys->CreateObject(host.Root(), &task, ts::IID_TASK, ts::PID_ANTISPAM, 0);
  sys->SetObject(task, ts::pgTASK_OWNER, host.Root());
  sys->CreateObjectDone(task);
  auto service = std::make_unique<test_support::ScriptedEngineService>(host);
  auto services = std::make_unique<embedded::EmbeddedServices>(host, source / "bases", fs::path());

  std::vector<Message> messages = LoadCorpus(corpus);
  for (Message& m : messages) {
    if (host::MessageStream::Create(host, host.Root(), m.bytes, &m.stream) < 0) continue;
    test_support::EngineAnswer answer;
    answer.own_text = answer.own_urls = true;
    service->SetAnswer(m.stream, answer);
    m.wrapped = std::make_unique<CAntispamCaller::CObjectToCheck_hObject>(m.stream);
    m.view = std::make_unique<CAntispamCaller::CObjectToCheck_hOS>(*m.wrapped);
  }

  auto engine_with = [&](tDWORD phishing_level, bool tbul, bool phishing) {
    auto settings = std::make_shared<cAntispamSettings>();
    settings->PhishingLevel = phishing_level;
    settings->UseTbulCheck = tbul;
    settings->CheckPhishing = phishing;
    auto engine = std::make_unique<antispam_impl::CZTAntispamFilter>();
    antispam_impl::EngineInitData data{settings, task};
    engine->Init(0, &data);
    return engine;
  };
  auto check = [](antispam_impl::CZTAntispamFilter& engine, const Message& m) {
    antispam_impl::CheckResult result;
    cAntispamStatisticsEx statistics;
    statistics.ObjectPid = 1;
    engine.CheckBody(m.view->Os, result, statistics);
    return DecisionOf(statistics);
  };
  auto best_of = [&](antispam_impl::CZTAntispamFilter& engine, const Message& m) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      check(engine, m);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  };

  std::unique_ptr<antispam_impl::CZTAntispamFilter> levels[3] = {
      engine_with(0, true, true), engine_with(1, true, true), engine_with(2, true, true)};
  std::unique_ptr<antispam_impl::CZTAntispamFilter> without = engine_with(0, false, false);
  std::unique_ptr<antispam_impl::CZTAntispamFilter> tbul_only = engine_with(0, true, false);

  std::map<std::string, Tally> tallies;
  std::vector<std::pair<std::string, std::string>> flagged;
  double with_seconds = 0, without_seconds = 0, tbul_seconds = 0, evidence_seconds = 0;
  size_t links = 0;  // what was read is used, so that it is read
  size_t checked = 0;
  std::vector<int> sensitive;  // the phishing entry of each message at level 2
  for (const Message& m : messages) {
    if (!m.view) continue;
    Tally& tally = tallies[m.set];
    ++tally.messages;
    for (int level = 0; level < 3; ++level) {
      const Decision d = check(*levels[level], m);
      if (d.phishing) ++tally.phishing[level];
      if (level == 2) sensitive.push_back(d.phishing);
      if (level != 0) continue;
      if (d.tbul_listed) ++tally.tbul_listed;
      if (d.tbul_white) ++tally.tbul_white;
      if (d.phishing == 6) ++tally.deterministic;
      if (d.phishing) flagged.emplace_back(m.set + "\t" + std::to_string(d.phishing), m.path);
    }
    with_seconds += best_of(*levels[0], m);
    without_seconds += best_of(*without, m);
    tbul_seconds += best_of(*tbul_only, m);
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      const anti_phishing::MessageEvidence evidence =
          embedded::EvidenceOf(engine::mime::ParseMessage(m.bytes));
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
      if (round == 0) links += evidence.links.size();
    }
    evidence_seconds += best;
    ++checked;
  }

  // Again with each message read beforehand and handed to the provider, as a host that shares
  // the engine's reading of the message would hand it over.
  std::shared_ptr<const engine::mime::Message> current;
  services->Phishing().SetEvidenceProvider(
      embedded::MimeEvidenceProvider([&current] { return current; }));
  double shared_seconds = 0;
  size_t differing = 0, index = 0;
  for (const Message& m : messages) {
    if (!m.view) continue;
    current = std::make_shared<const engine::mime::Message>(engine::mime::ParseMessage(m.bytes));
    if (check(*levels[2], m).phishing != sensitive[index++]) ++differing;
    shared_seconds += best_of(*levels[0], m);
  }
  current.reset();

  std::printf("%-14s %8s %6s %6s %12s %12s %12s %6s\n", "set", "messages", "TBUL", "white",
              "level 0", "level 1", "level 2", "listed");
  for (const auto& [set, t] : tallies) {
    auto share = [&](size_t n) {
      return 100.0 * static_cast<double>(n) / static_cast<double>(std::max<size_t>(t.messages, 1));
    };
    std::printf("%-14s %8zu %6zu %6zu %5zu %5.1f%% %5zu %5.1f%% %5zu %5.1f%% %6zu\n", set.c_str(),
                t.messages, t.tbul_listed, t.tbul_white, t.phishing[0], share(t.phishing[0]),
                t.phishing[1], share(t.phishing[1]), t.phishing[2], share(t.phishing[2]),
                t.deterministic);
  }
  const double n = static_cast<double>(std::max<size_t>(checked, 1));
  std::printf(
      "CheckBody per message: %.1f us with the URL and phishing steps, %.1f us without: "
      "%.1f us for both steps (URL step %.1f us, phishing step %.1f us, of which %.1f us the "
      "evidence provider's MIME reading; %zu messages, %zu HTML links)\n",
      1e6 * with_seconds / n, 1e6 * without_seconds / n, 1e6 * (with_seconds - without_seconds) / n,
      1e6 * (tbul_seconds - without_seconds) / n, 1e6 * (with_seconds - tbul_seconds) / n,
      1e6 * evidence_seconds / n, checked, links);
  std::printf(
      "with the message read beforehand: %.1f us for both steps (%zu verdicts at level 2 "
      "differ)\n",
      1e6 * (shared_seconds - without_seconds) / n, differing);
  if (list)
    for (const auto& [what, path] : flagged) std::printf("%s\t%s\n", what.c_str(), path.c_str());

  for (auto& engine : levels) engine.reset();
  without.reset();
  tbul_only.reset();
  for (Message& m : messages) {
    m.view.reset();
    m.wrapped.reset();
    if (m.stream) sys->CloseObject(m.stream);
  }
  services.reset();
  service.reset();
  sys->CloseObject(task);
  return 0;
}
