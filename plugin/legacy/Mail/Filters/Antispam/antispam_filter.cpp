#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"

#include <climits>
#include <new>
#include <utility>

#include "plugin/frame/boundary.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marking.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/statistics_fill.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_recovery.h"
#include "plugin/records/antispam_settings.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"

using antispam_impl::CExclusiveLock;
using antispam_impl::CSharedLock;
using CAntispamCaller::CObjectToCheck_hObject;
using CAntispamCaller::CObjectToCheck_hOS;
namespace marks = antispam_impl::marks;

namespace {

const tWCHAR* WideText(const tHostString& str) {
  return str.data && str.length ? str.data : u"";
}

// The rating in whole percent, truncated, as the 32-bit conversion gives it: a value that is
// no number or out of range comes out as the "integer indefinite" INT_MIN.
int TruncatedPercent(double rating) {
  const double percent = rating * 100.0;
  if (!(percent > static_cast<double>(INT_MIN) - 1.0 &&
        percent < static_cast<double>(INT_MAX) + 1.0))
    return INT_MIN;
  return static_cast<int>(percent);
}

// A new heap record with the defaults; null when it cannot be allocated.
std::shared_ptr<cAntispamSettings> NewSettings() {
  try {
    return std::make_shared<cAntispamSettings>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

CAntispamFilter::CAntispamFilter(const tObjectHeader& header)
    : cAntispamFilter(header), settings_(NewSettings()) {}

CAntispamFilter::~CAntispamFilter() = default;

// ---- references shared between threads -------------------------------------------------------

std::shared_ptr<cAntispamSettings> CAntispamFilter::Settings() {
  CSharedLock lock(settings_lock_);
  return settings_;
}

std::shared_ptr<antispam_impl::CAntispamFilter> CAntispamFilter::Engine() {
  CSharedLock lock(settings_lock_);
  return engine_;
}

std::shared_ptr<antispam_impl::CAntispamFilter> CAntispamFilter::WorkingEngine() {
  if (state_.load() != kFilterStateRunning) return nullptr;
  return Engine();
}

void CAntispamFilter::ReplaceSettings(std::shared_ptr<cAntispamSettings> settings) {
  {
    CExclusiveLock lock(settings_lock_);
    settings_.swap(settings);
  }
  // The old record goes when its last reader lets go, outside the lock.
}

void CAntispamFilter::ReplaceEngine(std::shared_ptr<antispam_impl::CAntispamFilter> engine) {
  {
    CExclusiveLock lock(settings_lock_);
    engine_.swap(engine);
  }
}

tERROR CAntispamFilter::InstallSettings(const cAntispamSettings& source) {
  std::shared_ptr<cAntispamSettings> fresh = NewSettings();
  if (!fresh) return ts::errNoMemory;
  const tERROR err = fresh->Assign(source, true, false);
  if (ts::Failed(err)) return err;
  ReplaceSettings(std::move(fresh));
  return err;
}

// ---- the host methods ------------------------------------------------------------------------
//
// Nothing may be thrown across the host boundary: a lock that fails or memory that runs out
// inside a method is answered as a result code.

tERROR CAntispamFilter::SetState(tDWORD state) {
  try {
    if (!Engine()) return ts::errOperationCanceled;
    state_.store(state);
    return ts::kOk;
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::GetStatistics(cSerializable* target) {
  if (!target) return ts::kOk;
  try {
    CSharedLock lock(statistics_lock_);
    return target->Assign(statistics_, false, false);
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::GetSettings(cSerializable* target) {
  if (!target) return ts::errParameterInvalid;
  try {
    const std::shared_ptr<cAntispamSettings> settings = Settings();
    if (!settings) return ts::errNoMemory;
    return target->Assign(*settings, false, false);
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::SetSettings(const cSerializable* record) {
  if (!record || !record->IsBasedOn(cAntispamSettings::kTypeId)) return ts::errRecordNotBased;
  try {
    std::shared_ptr<cAntispamSettings> old = Settings();
    cAntispamSettings built;
    tERROR err = built.Assign(*record, false, false);
    // A partial copy is refused like one that could not be stored: nothing has changed yet.
    if (ts::Failed(err)) return err;
    err = InstallSettings(built);
    if (ts::Failed(err)) return err;
    err = Init();
    if (ts::Failed(err)) {
      // Putting the old record itself back cannot fail, as a new copy of it could.
      ReplaceSettings(std::move(old));
      return err;
    }
    return ts::kOk;
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::Init() {
  try {
    std::shared_ptr<antispam_impl::CAntispamFilter> fresh = antispam_impl::MakeEngine();
    if (!fresh) {
      ReplaceEngine(nullptr);
      return ts::errUnspecified;
    }
    // The new engine is initialised before it is installed, so that a Process running on
    // another thread meanwhile uses the engine before it, never one half set up.
    antispam_impl::EngineInitData data;
    data.Settings = Settings();
    data.Parent = sys()->GetParent(handle());
    const tERROR err = fresh->Init(0, &data);
    ReplaceEngine(ts::Succeeded(err) ? std::move(fresh) : nullptr);
    return err;
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::OnClosing() {
  try {
    ReplaceEngine(nullptr);
  } catch (...) {
  }
  return ts::kOk;
}

tERROR CAntispamFilter::Process(tDWORD* verdict_flags, tBOOL use_header_verdict,
                                tDWORD* found_in_header, hOBJECT message, tDWORD mode,
                                cAntispamStatisticsEx* statistics) {
  tDWORD unused_flags = 0;
  tDWORD unused_found = 0;
  tDWORD& flags = verdict_flags ? *verdict_flags : unused_flags;
  tDWORD& found = found_in_header ? *found_in_header : unused_found;
  found = 0;
  try {
    return ProcessMessage(flags, use_header_verdict, found, message, mode, statistics);
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::ProcessMessage(tDWORD& flags, tBOOL use_header_verdict, tDWORD& found,
                                       hOBJECT message, tDWORD mode,
                                       cAntispamStatisticsEx* statistics) {
  const std::shared_ptr<antispam_impl::CAntispamFilter> engine = WorkingEngine();
  if (!engine) return ts::errOperationCanceled;
  const std::shared_ptr<cAntispamSettings> settings = Settings();
  if (!settings) return ts::errNoMemory;
  hOBJECT self = handle();

  CObjectToCheck_hObject wrapped(message);
  CObjectToCheck_hOS view(wrapped);
  if (!view.Os) {
    as::Trace(self, as::kTraceDetail,
              "as\tCAntispamFilter::Process => object is not OS and was not parsed by MSOE, "
              "skipping AS check");
    view.EndView();
    return ts::errOperationCanceled;
  }

  if (use_header_verdict) {
    const tERROR err = antispam_impl::GetVerdictFromMessage(
        flags, view.Os, settings->ProbableSpamSubjectPrefix, settings->SpamSubjectPrefix, found);
    if (ts::Failed(err)) {
      as::Trace(self, as::kTraceDetail,
                "as\tCAntispamFilter::Process => cannot get verdict from message header (%terr)",
                err);
    } else if (found) {
      as::Trace(self, as::kTraceDetail,
                "as\tCAntispamFilter::Process => using verdict from message header (%d)",
                static_cast<int>(flags));
      view.EndView();
      return ts::kOk;
    } else {
      as::Trace(self, as::kTraceDetail,
                "as\tCAntispamFilter::Process => message doesn't contain verdict");
    }
  } else {
    as::Trace(self, as::kTraceDetail,
              "as\tCAntispamFilter::Process => not using verdict in message header");
  }

  tERROR result;
  {
    cAntispamStatisticsEx local;
    cAntispamStatisticsEx& s = statistics ? *statistics : local;
    antispam_impl::CheckResult check;

    s.TimeStart = antispam_impl::CurrentTime32();
    const tHostServices* sys = self->sys;
    if (s.ObjectPid == 0 && message) {
      s.ObjectPid = sys->GetNumber(message, filter_props::MAILER_PID);
      as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Process => objectPID = %u",
                static_cast<unsigned>(s.ObjectPid));
    }
    if (s.UserName.empty() && s.ObjectPid != 0)
      antispam_impl::FillUserNameFromPid(s.UserName, s.ObjectPid);

    as::Trace(self, as::kTraceProfiling,
              AS_MARKED("as\t[Profiling] Anti-spam filter: before process"));
    result = engine->Process(static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view), &check,
                             mode, &s);
    as::Trace(self, as::kTraceProfiling,
              AS_MARKED("as\t[Profiling] Anti-spam filter: after process"));

    if (ts::Succeeded(result)) {
      const double rating = check.Rating;
      as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Process => Process result is %d",
                TruncatedPercent(rating));
      flags |= 0x01;
      // Percentages are unsigned: a stored value with the top bit set is a large threshold.
      const double spam_level = static_cast<double>(settings->SpamLevelHigh) / 100.0;
      const double probable_level = static_cast<double>(settings->SpamLevelLow) / 100.0;
      tDWORD verdict = marks::kVerdictNotSpam;
      if (rating >= spam_level) {
        as::Trace(self, as::kTraceDetail,
                  "as\tCAntispamFilter::Process => message detected as SPAM");
        flags |= 0x40;
        s.SpamDetected += 1;
        verdict = marks::kVerdictSpam;
      } else if (rating >= probable_level) {
        as::Trace(self, as::kTraceDetail,
                  "as\tCAntispamFilter::Process => message detected as PROBABLE SPAM");
        flags |= 0x80;
        verdict = marks::kVerdictProbableSpam;
      }
      s.MessagesProcessed += 1;
      s.Rating = rating;

      antispam_impl::ReadMessageFields(view.Os, s);
      as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Process => messageId: '%S'",
                WideText(s.MessageId));

      // A number property (the traffic adapter writes 1), read as a truth value.
      if (message && sys->GetNumber(message, filter_props::MESSAGE_CHECK_ONLY) == 0) {
        CExclusiveLock lock(statistics_lock_);
        Accumulate(statistics_, s);
      }
      s.TimeFinish = antispam_impl::CurrentTime32();

      // A view that marks detected messages only leaves a clean one untouched.
      const bool mark = verdict != marks::kVerdictNotSpam ||
                        !view.Os->sys->GetBool(view.Os, ts::pgMESSAGE_MARK_DETECTED_ONLY);
      if (mark) {
        result =
            antispam_impl::ModifyHeaders(self, *settings, view.Os, verdict, &check.StatusTexts, &s);
        as::Trace(self, as::kTraceDetail,
                  "as\tCAntispamFilter::Process => ModifyHeaders result = %terr", result);
      }
    }
  }
  view.EndView();

  if (ts::Failed(result)) {
    as::Trace(self, as::kTraceDetail,
              "as\tCAntispamFilter::Process => error = %terr, IO->Flush() skipped", result);
  } else if (message && message->sys->GetNumber(message, ts::pgINTERFACE_ID) == ts::IID_IO) {
    const tERROR flushed = ts::MethodsOf<tIOMethods>(message)->Flush(message);
    as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Process => IO->Flush() result = %terr",
              flushed);
  }
  as::Trace(self, as::kTraceProfiling, AS_MARKED("as\t[Profiling] Anti-spam filter: exit"));
  return result;
}
