#include "cli/spamflt/world.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/base/unicode.h"
#include "host/components/message_components.h"
#include "host/components/message_stream.h"
#include "host/components/process_info.h"
#include "host/runtime/host.h"
#include "host/runtime/loader.h"
#include "host/runtime/service_broker.h"
#include "host/yra/updater.h"
#include "plugin/records/antispam_verdict.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/requests.h"
#include "plugin/task/task.h"
#include "sdk/qivflt/engine_options.h"

namespace spamflt {
namespace {

// The classes spamflt adds to the host: the task owners and the report listener.
constexpr tIID kOwnerIid = 7301;
constexpr tPID kOwnerPid = 7302;
constexpr tIID kListenerIid = 7303;
constexpr tPID kListenerPid = 7304;

// A task owner: a host object whose method table is the host's service broker, so the task
// obtains the services through it as through the root.
class OwnerClass : public host::HostClass {
 public:
  const void* Methods() const override { return host::ServiceBroker::Methods(); }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<Impl>(); }
};

// The report of the request the calling thread is sending: the task sends it on the same
// thread before the request returns.
thread_local Outcome* t_outcome = nullptr;
thread_local uint64_t* t_local_id = nullptr;

std::string ErrorText(tERROR err) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "error 0x%08X", static_cast<unsigned>(err));
  return hex;
}

std::string Utf8(std::u16string_view text) {
  return host::Utf16ToUtf8(text);
}

void TakeReport(const cAntispamStatisticsEx& report, Outcome& outcome) {
  outcome.done = true;
  outcome.verdict = report.ReportVerdict;
  outcome.rating = report.Rating;
  outcome.reason = report.Reason;
  outcome.checks.clear();
  for (const cAntispamVerdict& v : report.Verdicts.items())
    outcome.checks.push_back({v.CheckKind, Utf8(v.Detail.view()), v.VerdictValue});
}

tERROR TS_CALL OnMessage(hOBJECT, tDWORD msg_class, tDWORD, hOBJECT, hOBJECT, hOBJECT, void* buffer,
                         tDWORD* size) {
  if (size != TS_MSG_RECORD || !buffer) return 0;
  auto* record = static_cast<cSerializable*>(buffer);
  if (msg_class == ot::antispam::kMsgReport && t_outcome) {
    if (auto* report = as::records::RecordCast<cAntispamStatisticsEx>(record))
      TakeReport(*report, *t_outcome);
  } else if (msg_class == ot::antispam::kMsgLocalDbReport && t_local_id) {
    if (auto* report = as::records::RecordCast<cAntispamLocalDbReport>(record))
      *t_local_id = report->LocalDbId;
  }
  return 0;
}

// The library built beside this program: <bin>/../plugin/libantispam.so in the build tree.
std::string DefaultPlugin() {
  if (const char* path = std::getenv("SPAMFLT_PLUGIN"); path && *path) return path;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const char* relative : {"libantispam.so", "../../plugin/libantispam.so",
                               "../plugin/libantispam.so", "../lib/spamflt/libantispam.so"}) {
    const std::filesystem::path candidate = exe.parent_path() / relative;
    if (std::filesystem::exists(candidate, ec)) return candidate.lexically_normal().string();
  }
  return "libantispam.so";
}

// The engine's status texts as the filter wrote them into the message, long ones unfolded.
std::vector<std::string> StatusLines(const std::string& message) {
  std::vector<std::string> lines;
  static constexpr std::string_view kName = "X-QIVFlt-Status:";
  bool in_status = false;
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    if (end == std::string::npos) end = message.size();
    std::string_view line(message.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header block
    if (in_status && (line.front() == ' ' || line.front() == '\t')) {
      lines.back() += line;
    } else {
      in_status = line.size() > kName.size() && line.compare(0, kName.size(), kName) == 0;
      if (in_status) {
        line.remove_prefix(kName.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        lines.emplace_back(line);
      }
    }
    pos = end + 1;
  }
  return lines;
}

// The value of the first header line called `name` (its line ends and leading blanks off).
std::optional<std::string> HeaderOf(const std::string& message, std::string_view name) {
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    if (end == std::string::npos) end = message.size();
    std::string_view line(message.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return std::string(line);
    }
    pos = end + 1;
  }
  return std::nullopt;
}

// The message without the engine status and phishing lines a former marking wrote: the filter
// writes them afresh, after the verdict line, on every check, and a message marked twice must
// come out as it did the first time (the verdict line itself stays: a spam verdict in it is
// taken as it is).
std::string WithoutStatusLines(const std::string& message) {
  static constexpr std::string_view kStatus = "X-QIVFlt-Status:";
  static constexpr std::string_view kPhishing = "X-SpamFlt-Phishing:";
  if (message.find(kStatus) == std::string::npos && message.find(kPhishing) == std::string::npos)
    return message;
  std::string out;
  out.reserve(message.size());
  size_t pos = 0;
  bool dropping = false;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    end = end == std::string::npos ? message.size() : end + 1;
    const std::string_view line(message.data() + pos, end - pos);
    if (line == "\n" || line == "\r\n") {  // the header block ends: the rest goes as it is
      out.append(message, pos, std::string::npos);
      return out;
    }
    if (dropping && (line[0] == ' ' || line[0] == '\t')) {
      pos = end;
      continue;
    }
    dropping = line.compare(0, kStatus.size(), kStatus) == 0 ||
               line.compare(0, kPhishing.size(), kPhishing) == 0;
    if (!dropping) out.append(line);
    pos = end;
  }
  return out;
}

// The mail client spamflt plays is this process, run by the user at the terminal: the task
// names that user in its local-database reports and fails them when the host knows none.
void NameThisProcessesUser(host::Host& host) {
  const std::shared_ptr<host::ProcessInfoClass> processes = host::ProcessInfoClass::Of(host);
  if (!processes) return;
  std::string name;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
    name = entry->pw_name;
  else if (const char* user = std::getenv("USER"); user && *user)
    name = user;
  if (!name.empty())
    processes->SetUserName(static_cast<tDWORD>(::getpid()), host::Utf8ToUtf16(name));
}

}  // namespace

struct World::Impl {
  explicit Impl(host::Host& h) : host(h) {}
  host::Host& host;
  host::PluginLibrary plugin;
  hOBJECT listener = nullptr;
  struct Worker {
    hOBJECT owner = nullptr;
    hOBJECT task = nullptr;
  };
  std::vector<Worker> workers;
  // The message properties a mail-client plug-in sets, as the plug-in registered them.
  tPROPID is_incoming = 0;
  tPROPID check_only = 0;
  tPROPID mailer_pid = 0;
  tDWORD pid = 0;

  const tHostServices* sys() const { return host.Root()->sys; }

  // A message stream under the worker's owner, with the properties a mail-client plug-in sets.
  hOBJECT OpenMessage(unsigned worker, std::string bytes, bool incoming) {
    hOBJECT message = nullptr;
    if (ts::Failed(
            host::MessageStream::Create(host, workers[worker].owner, std::move(bytes), &message)))
      return nullptr;
    sys()->SetBool(message, is_incoming, incoming);
    sys()->SetNumber(message, check_only, 0);
    sys()->SetNumber(message, mailer_pid, pid);
    return message;
  }

  // The engine service's own learning (host-side operations the plug-in never calls); no
  // engine registered is nothing to learn.
  template <class Call>
  tERROR WithEngine(Call call) {
    hOBJECT service = nullptr;
    host::ServiceBroker& broker = host.Broker();
    if (broker.Obtain(0, workers[0].owner, qivflt::kServiceName, &service, ts::kObtainAnyService) <
            0 ||
        !service)
      return 0;
    const tERROR err = call(service);
    broker.Release(0, service);
    return err;
  }
  tERROR EngineLearn(hOBJECT message, bool spam) {
    return WithEngine([&](hOBJECT service) {
      return qivflt::LearnMessageOf(service)(service, message, spam ? 1 : 0);
    });
  }
  tERROR EngineLearningRun(bool begin) {
    return WithEngine(
        [&](hOBJECT service) { return qivflt::LearningRunOf(service)(service, begin ? 1 : 0); });
  }

  static std::optional<std::string> Flushed(hOBJECT message) {
    return host::MessageStream::Of(message)->Flushed();
  }
};

World::World(host::Host& host) : impl_(std::make_unique<Impl>(host)) {}

World::~World() {
  for (Impl::Worker& w : impl_->workers) {
    if (w.task) impl_->sys()->CloseObject(w.task);
    if (w.owner) impl_->sys()->CloseObject(w.owner);
  }
  if (impl_->listener) impl_->sys()->CloseObject(impl_->listener);
}

unsigned World::workers() const {
  return static_cast<unsigned>(impl_->workers.size());
}

std::unique_ptr<World> World::Start(host::Host& host, const Options& options,
                                    const cAntispamSettings& settings,
                                    const ServiceInstaller& services, std::string& error) {
  std::unique_ptr<World> world(new World(host));
  Impl& w = *world->impl_;
  host::InstallMessageComponents(w.host);
  NameThisProcessesUser(w.host);
  // Nothing is kept in memory over a long run; trace lines are rendered only for a trace file.
  w.host.SetRecording(false, options.trace_file.empty() ? 0 : UINT32_MAX);
  if (!options.trace_file.empty() && !w.host.OpenTraceFile(options.trace_file)) {
    error = "cannot open the trace file " + options.trace_file;
    return nullptr;
  }
  const std::string plugin = options.plugin.empty() ? DefaultPlugin() : options.plugin;
  if (!w.plugin.Load(plugin, w.host) || w.plugin.entry_answer() == 0) {
    error = "cannot load the plug-in " + plugin + ": " +
            (w.plugin.error().empty() ? "its entry refused to start" : w.plugin.error());
    return nullptr;
  }
  const std::optional<tPROPID> is_incoming = w.host.CustomPropertyId("MESSAGE_IS_INCOMING");
  const std::optional<tPROPID> check_only = w.host.CustomPropertyId("MESSAGE_CHECK_ONLY");
  const std::optional<tPROPID> mailer_pid = w.host.CustomPropertyId("MAILER_PID");
  if (!is_incoming || !check_only || !mailer_pid) {
    error = "the plug-in registers no message properties";
    return nullptr;
  }
  w.is_incoming = *is_incoming;
  w.check_only = *check_only;
  w.mailer_pid = *mailer_pid;
  w.pid = static_cast<tDWORD>(::getpid());
  if (services && !services(w.host, options.home, error)) return nullptr;

  const tHostServices* sys = w.sys();
  const hOBJECT root = w.host.Root();
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&OnMessage);
  w.host.RegisterHostClass(kOwnerIid, kOwnerPid, std::make_shared<OwnerClass>());
  if (sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks, ts::kCallbackCount,
                         nullptr, 0, nullptr, 0, 0, 0) < 0 ||
      sys->CreateObjectQuick(root, &w.listener, kListenerIid, kListenerPid, 0) < 0) {
    error = "the host cannot make the report listener";
    return nullptr;
  }
  for (unsigned i = 0; i < std::max(1u, options.workers); ++i) {
    Impl::Worker worker;
    tERROR err = sys->CreateObjectQuick(root, &worker.owner, kOwnerIid, kOwnerPid, 0);
    if (err >= 0) err = sys->CreateObject(root, &worker.task, ts::IID_TASK, ts::PID_ANTISPAM, 0);
    if (err >= 0) err = sys->SetObject(worker.task, ts::pgTASK_OWNER, worker.owner);
    if (err >= 0) err = sys->CreateObjectDone(worker.task);
    for (tDWORD msg_class : {ot::antispam::kMsgReport, ot::antispam::kMsgLocalDbReport})
      if (err >= 0)
        err = sys->RegisterMessageHandler(w.listener, msg_class, 1, worker.task, 0, 0, 0, 0);
    if (err >= 0)
      err = w.host.CallMethod(worker.task, 0, static_cast<const cSerializable*>(&settings));
    if (err >= 0) err = w.host.CallMethod(worker.task, 3, ot::antispam::kTaskStateRunning);
    w.workers.push_back(worker);
    if (err < 0) {
      error = "the anti-spam task does not start (" + ErrorText(err) + ")";
      return nullptr;
    }
  }
  return world;
}

Outcome World::Check(unsigned worker, const std::string& bytes) {
  Outcome outcome;
  // The filter adds its status lines to those it finds; a message marked before would come
  // out with both the old findings and the new.
  hOBJECT message = impl_->OpenMessage(worker, WithoutStatusLines(bytes), true);
  if (!message) {
    outcome.error = "the host cannot open the message";
    return outcome;
  }
  cMCProcessParams params;
  t_outcome = &outcome;
  const tERROR err = impl_->sys()->SendMsg(message, ot::antispam::kMsgCheckMessage, 1, message,
                                           &params, TS_MSG_RECORD);
  t_outcome = nullptr;
  outcome.marked = Impl::Flushed(message);
  impl_->sys()->CloseObject(message);
  if (outcome.marked) outcome.findings = StatusLines(*outcome.marked);
  constexpr tDWORD kVerdictReached = 0x01, kSpam = 0x40, kProbableSpam = 0x80;
  if (!outcome.done && err >= 0 && (params.ProcessWord2 & kVerdictReached)) {
    outcome.done = true;
    outcome.verdict = (params.ProcessWord2 & kSpam)           ? 2
                      : (params.ProcessWord2 & kProbableSpam) ? 1
                                                              : 0;
    outcome.reason = cAntispamStatisticsEx::kNoReason;
    outcome.findings = {"verdict taken from the message's own X-SpamFlt-Status header"};
  }
  if (!outcome.done)
    outcome.error =
        err < 0 ? "the check failed (" + ErrorText(err) + ")" : "the message was not checked";
  return outcome;
}

Outcome World::Learn(Train action, const std::string& bytes) {
  Outcome outcome;
  cAntispamTrainRequest request;
  switch (action) {
    case Train::Begin:
      request.Action = TrainParams_t::kTrainBegin;
      break;
    case Train::End:
      request.Action = TrainParams_t::kTrainEnd;
      break;
    case Train::Spam:
      request.Action = TrainParams_t::kTrainSpam;
      break;
    case Train::Ham:
      request.Action = TrainParams_t::kTrainNotSpam;
      break;
  }
  request.MailerPid = static_cast<tDWORD>(getpid());
  const bool batch = action == Train::Begin || action == Train::End;
  // The engine writes a run's learning many messages at a time; its end writes the rest, and
  // a failure there is the run's. The plug-in's batch is ended either way.
  const tERROR run = batch ? impl_->EngineLearningRun(action == Train::Begin) : 0;
  if (run < 0 && action == Train::Begin) {
    outcome.error = "the engine cannot begin a training run (" + ErrorText(run) + ")";
    return outcome;
  }
  hOBJECT message = batch ? nullptr : impl_->OpenMessage(0, bytes, true);
  if (!batch && !message) {
    outcome.error = "the host cannot open the message";
    return outcome;
  }
  // The plug-in's training changes the user's address lists only; the engine learns the
  // message itself, before the plug-in marks it.
  if (message) {
    const tERROR learned = impl_->EngineLearn(message, action == Train::Spam);
    if (learned < 0) {
      impl_->sys()->CloseObject(message);
      outcome.error = "the engine did not learn the message (" + ErrorText(learned) + ")";
      return outcome;
    }
  }
  t_outcome = &outcome;
  const tERROR err =
      impl_->sys()->SendMsg(message ? message : impl_->workers[0].owner,
                            ot::antispam::kMsgTrainMessage, 0, message, &request, TS_MSG_RECORD);
  t_outcome = nullptr;
  if (message) {
    outcome.marked = Impl::Flushed(message);
    impl_->sys()->CloseObject(message);
  }
  if (batch) outcome.done = err >= 0 && run >= 0;
  if (run < 0)
    outcome.error = "the engine did not keep what this run learned (" + ErrorText(run) + ")";
  if (!outcome.done && outcome.error.empty())
    outcome.error = "training failed (" + ErrorText(err) + ")";
  return outcome;
}

Outcome World::Ban(const std::string& bytes, uint64_t& id) {
  Outcome outcome;
  hOBJECT message = impl_->OpenMessage(0, bytes, true);
  if (!message) {
    outcome.error = "the host cannot open the message";
    return outcome;
  }
  cAntispamLocalDbRequest request;
  request.Request = cAntispamLocalDbRequest::kBan;
  request.LocalDbId = cAntispamLocalDbRequest::kNoId;
  uint64_t reported = cAntispamLocalDbRequest::kNoId;
  t_local_id = &reported;
  const tERROR err = impl_->sys()->SendMsg(message, ot::antispam::kMsgLocalDbRequest, 0, message,
                                           &request, TS_MSG_RECORD);
  t_local_id = nullptr;
  outcome.marked = Impl::Flushed(message);
  impl_->sys()->CloseObject(message);
  id = reported != cAntispamLocalDbRequest::kNoId ? reported : request.LocalDbId;
  // The id header the filter wrote into the message is the proof of the entry: the task may
  // still answer a failure when it could not describe the message in its report.
  if (id == cAntispamLocalDbRequest::kNoId && outcome.marked) {
    const std::optional<std::string> written =
        HeaderOf(*outcome.marked, "X-QIVFlt-LocalDatabaseId");
    if (written && !written->empty() &&
        written->find_first_not_of("0123456789") == std::string::npos)
      id = std::stoull(*written);
  }
  outcome.done = id != cAntispamLocalDbRequest::kNoId;
  if (outcome.done && err < 0)
    outcome.findings.push_back("banned; the task sent no report (" + ErrorText(err) + ")");
  if (!outcome.done) outcome.error = "the ban failed (" + ErrorText(err) + ")";
  return outcome;
}

Outcome World::Unban(std::optional<uint64_t> id, const std::string& bytes) {
  Outcome outcome;
  hOBJECT message = id ? nullptr : impl_->OpenMessage(0, bytes, true);
  if (!id && !message) {
    outcome.error = "the host cannot open the message";
    return outcome;
  }
  cAntispamLocalDbRequest request;
  request.Request = cAntispamLocalDbRequest::kUnban;
  request.LocalDbId = id.value_or(cAntispamLocalDbRequest::kNoId);
  uint64_t reported = cAntispamLocalDbRequest::kNoId;
  t_local_id = &reported;
  const tERROR err =
      impl_->sys()->SendMsg(message ? message : impl_->workers[0].owner,
                            ot::antispam::kMsgLocalDbRequest, 0, message, &request, TS_MSG_RECORD);
  t_local_id = nullptr;
  if (message) impl_->sys()->CloseObject(message);
  outcome.done = err >= 0;
  if (!outcome.done) outcome.error = "the unban failed (" + ErrorText(err) + ")";
  return outcome;
}

bool World::Settings(cAntispamSettings& settings, std::string& error) {
  const tERROR err =
      impl_->host.CallMethod(impl_->workers[0].task, 1, static_cast<cSerializable*>(&settings));
  if (err < 0) error = "the task gives no settings (" + ErrorText(err) + ")";
  return err >= 0;
}

bool World::Statistics(Totals& totals, std::string& error) {
  totals = {};
  for (const Impl::Worker& w : impl_->workers) {
    cAntispamStatistics stats;
    const tERROR err = impl_->host.CallMethod(w.task, 4, static_cast<cSerializable*>(&stats));
    if (err < 0) {
      error = "the task gives no statistics (" + ErrorText(err) + ")";
      return false;
    }
    totals.processed += stats.MessagesProcessed;
    totals.spam += stats.SpamDetected;
    totals.urls_looked_up += stats.TbulUrlStats.UrlsLookedUp;
    totals.urls_found += stats.TbulUrlStats.UrlsFound;
    totals.phishing_looked_up += stats.PhishingUrlStats.UrlsLookedUp;
    totals.phishing_found += stats.PhishingUrlStats.UrlsFound;
  }
  return true;
}

// The updater's question before it installs the anti-spam component is what makes the task
// compile; every task answers it, and the first failure is the answer.
int32_t World::CompileBases() {
  updater::UpdateInfo info;
  info.component = u"DEV5";
  int32_t answer = 0;
  for (int32_t r : impl_->host.Updater().CheckInstalledComponent(info)) {
    if (r < 0) return r;
    if (answer == 0) answer = r;
  }
  return answer;
}

}  // namespace spamflt
