/*
 * Joins parsing, rules, stores and decision for one data folder, and shares a single engine among
 * the users of that folder. Open looks in a process-wide table of weak pointers and builds an
 * engine only when none is alive; the destructor clears the entry. Analyze reads a message and
 * gathers the findings, Check hands them to Decide, and Learn and Unlearn take only the text from
 * them. One mutex guards the table, and another in each engine guards the texts saying why there
 * is no rule base.
 */
#include "services/engine/service/engine.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "services/engine/service/message_reading.h"
#include "services/engine/service/mime_flags.h"

namespace engine::service {
namespace {

// The engines in use, by the canonical path of their data folder.
std::mutex g_engines_mutex;
// The map is never freed, so an engine destroyed during program exit still finds it. Callers hold
// g_engines_mutex.
std::map<std::filesystem::path, std::weak_ptr<Engine>>& Engines() {
  static auto* engines = new std::map<std::filesystem::path, std::weak_ptr<Engine>>();
  return *engines;
}

// Meta rules have no target text of their own and leave the switch for the family at the end.
RuleFamily FamilyOf(rules::TargetKind target) {
  switch (target) {
    case rules::TargetKind::Header:
    case rules::TargetKind::Headers:
      return RuleFamily::kHeader;
    case rules::TargetKind::Body:
      return RuleFamily::kText;
    case rules::TargetKind::Html:
      return RuleFamily::kHtml;
    case rules::TargetKind::Url:
      return RuleFamily::kUrl;
    case rules::TargetKind::RawBody:
    case rules::TargetKind::Message:
      return RuleFamily::kRaw;
    case rules::TargetKind::Meta:
      break;
  }
  return RuleFamily::kMeta;
}

// The hits of the families the user left on, and their score.
void KeepFamilies(rules::ScanResult& result, const UserParameters& params) {
  // With every family on, the scan's own score stands untouched.
  if (std::all_of(params.families.begin(), params.families.end(), [](bool on) { return on; }))
    return;
  // Each hit is judged by its own target. A meta rule that fired therefore stays even when hits it
  // built on are dropped.
  std::erase_if(result.hits, [&](const rules::Rule* rule) {
    return !params.families[static_cast<size_t>(FamilyOf(rule->target))];
  });
  // The scan's score includes the dropped hits, so it is summed again from those that are left.
  result.score = 0;
  for (const rules::Rule* rule : result.hits) result.score += rule->score;
}

bool HasLine(std::string_view text, std::string_view line) {
  return text.find(line) != std::string_view::npos;
}

TestMessage FindTestString(std::string_view text) {
  // A test string is short and stands near the top; a text that has none of the common prefix
  // costs one search.
  constexpr std::string_view kPrefix = "ASFLT-SPAM-TEST*5E1C9A3B*THIS-MESSAGE-IS-";
  if (!HasLine(text, kPrefix)) return TestMessage::kNone;
  // When a text holds several of the strings, spam wins over probable spam, and that over ham.
  if (HasLine(text, qivflt::kSpamTestString)) return TestMessage::kSpam;
  if (HasLine(text, qivflt::kProbableSpamTestString)) return TestMessage::kProbableSpam;
  if (HasLine(text, qivflt::kHamTestString)) return TestMessage::kHam;
  return TestMessage::kNone;
}

// The first reason, short enough for a status line, and how many more there are.
std::string FirstError(const rules::CompileReport& report) {
  if (report.errors.empty()) return "the rule files did not compile";
  std::string text = report.errors.front().ToString();
  if (report.errors.size() > 1)
    text += " (and " + std::to_string(report.errors.size() - 1) + " more)";
  return text;
}

}  // namespace

std::shared_ptr<Engine> Engine::Open(const std::filesystem::path& bases,
                                     const std::filesystem::path& data, std::string& error,
                                     const EngineOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) {
    error = "cannot make the data folder " + data.string() + ": " + ec.message();
    return nullptr;
  }
  // Resolved after the folder exists, so that different spellings of one path, or a link to it,
  // lead to the same key.
  const std::filesystem::path key = std::filesystem::weakly_canonical(data, ec);
  if (ec) {
    error = "cannot read the data folder " + data.string() + ": " + ec.message();
    return nullptr;
  }
  const std::lock_guard lock(g_engines_mutex);
  // An engine already open is returned as it is; the bases and options of this call then have no
  // effect.
  if (std::shared_ptr<Engine> engine = Engines()[key].lock()) return engine;
  std::shared_ptr<Engine> engine;
  try {
    // Built with the table locked, so two callers cannot both make an engine for one folder. If
    // the constructor throws, ~Engine does not run and does not try to take the same mutex again.
    engine.reset(new Engine(bases, key, options));
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  Engines()[key] = engine;
  return engine;
}

Engine::Engine(std::filesystem::path bases, std::filesystem::path data,
               const EngineOptions& options)
    : bases_(std::move(bases)),
      data_(std::move(data)),
      options_(options),
      store_(std::make_unique<LocalStore>(data_, options.store)) {
  std::string load_error;
  // A base already stored in the data folder saves compiling. If loading and compiling both fail,
  // the engine still opens and keeps the reason for Check to show. No lock is needed because no
  // other thread has the object yet.
  if (rule_base_.Load(data_, load_error)) return;
  const rules::CompileReport report = rule_base_.Compile(bases_ / "rules", data_);
  if (report.ok) return;
  base_error_ = "no rule base: " + FirstError(report);
  base_detail_ = "no rule base: " + load_error + "; " + rules::FormatErrors(report.errors);
}

Engine::~Engine() {
  const std::lock_guard lock(g_engines_mutex);
  const auto it = Engines().find(data_);
  // Open may have put a new engine under this key after the last pointer to this one went but
  // before the lock was taken. Only an expired entry is removed, so the new one stays.
  if (it != Engines().end() && it->second.expired()) Engines().erase(it);
}

// The order matters: the rules run first because their hits go into the text for the stores, and
// the test strings are looked for in the body that reading gives. A method that is off or fails
// leaves its field unset.
Analysis Engine::Analyze(std::string bytes, const UserParameters& params) const {
  Analysis a;
  a.message = std::make_shared<const mime::Message>(mime::ParseMessage(std::move(bytes)));
  const mime::Message& message = *a.message;
  std::string text = ReadableText(message);
  std::vector<const rules::Rule*> hits;
  if (params.UsesScoring(qivflt::kMethodRules) && rule_base_.Current()) {
    const ScanSource source(message, text);
    a.rules = rule_base_.Scan(source.input());
    KeepFamilies(*a.rules, params);
    hits = a.rules->hits;
  }
  a.text = ReadForStores(message, std::move(text), hits);
  a.flags = MimeFlags(message);
  if (params.Uses(qivflt::kMethodTestStrings)) a.test = FindTestString(a.text.body);

  const bool classify = params.UsesScoring(qivflt::kMethodClassifier);
  const bool banned = params.Uses(qivflt::kMethodLocalDb);
  // One examination of the stores serves both methods, and each takes its half only if the user
  // has it on.
  if (classify || banned) {
    try {
      EngineStore::Examination found = store_->Examine(a.text);
      if (classify) a.classification = std::move(found.classification);
      // An exact match needs only the local database method; a near copy needs its own method
      // switched on as well.
      if (banned && found.banned && (found.banned->exact || params.Uses(qivflt::kMethodNearCopies)))
        a.banned = std::move(found.banned);
    } catch (const std::exception& e) {
      // A store failure does not end the check: the decision goes on with the other findings, and
      // this text tells the user.
      a.trouble = std::string("stores unavailable: ") + e.what();
    }
  }
  return a;
}

Engine::Checked Engine::Check(std::string bytes, const UserParameters& params) const {
  Analysis a = Analyze(std::move(bytes), params);
  Checked checked{a.message, Decide(a, params, options_.weights)};
  // Added after the decision's own texts, and only when the user wanted rules and none ran.
  if (a.rules == std::nullopt && params.UsesScoring(qivflt::kMethodRules)) {
    const std::string error = base_error();
    if (!error.empty()) checked.verdict.texts.push_back(StatusLine(error));
  }
  return checked;
}

learning::MessageText Engine::ReadFully(std::string bytes) const {
  // The rules only: the stores are not asked what they know of a message they are about to
  // be told.
  UserParameters rules_only;
  // Rules stay on so that the text to be learned or unlearned carries rule hits, as the text of a
  // check does.
  rules_only.methods = qivflt::kMethodRules;
  return std::move(Analyze(std::move(bytes), rules_only).text);
}

learning::LearnOutcome Engine::Learn(std::string bytes, learning::Label label) {
  return store_->Learn(ReadFully(std::move(bytes)), label);
}

learning::UnlearnOutcome Engine::Unlearn(std::string bytes) {
  return store_->Unlearn(ReadFully(std::move(bytes)));
}

localdb::BanResult Engine::Ban(std::string bytes) {
  const mime::Message message = mime::ParseMessage(std::move(bytes));
  // No rule hits are passed, so banning works without a rule base.
  return store_->Ban(ReadForStores(message, ReadableText(message), {}));
}

void Engine::Unban(localdb::EntryId id) {
  store_->Unban(id);
}

rules::CompileReport Engine::CompileBases() {
  rules::CompileReport report = rule_base_.Compile(bases_ / "rules", data_);
  // Taken only after compiling, so readers of the error text do not wait for a long compile.
  const std::lock_guard lock(base_error_mutex_);
  if (report.ok) {
    base_error_.clear();
    base_detail_.clear();
  } else if (rule_base_.Current() == nullptr) {
    base_error_ = "no rule base: " + FirstError(report);
    base_detail_ = "no rule base: " + rules::FormatErrors(report.errors);
  }
  return report;
}

// Returns a copy made under the lock, since CompileBases may change the text from another thread.
std::string Engine::base_error() const {
  const std::lock_guard lock(base_error_mutex_);
  return base_error_;
}

std::string Engine::base_error_detail() const {
  const std::lock_guard lock(base_error_mutex_);
  return base_detail_;
}

}  // namespace engine::service
