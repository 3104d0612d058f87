/*
 * Holds the engine service in `service_` and one engine session in `session_`, and passes each
 * operation on to them. GetQivService or Open has to come first; the operations that find no
 * service return errNotReady. ProcessMessage makes sure the engine has the user's parameters, runs
 * the check and hands the answer to InterpretEngineResult, which fills the context. An error code
 * from the engine goes back to the caller after a trace line or directly.
 */
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"

#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/bw_list.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/tessel/task_manager.h"

namespace antispam_impl {
namespace {

// The task owner object of `parent`, when it offers the broker's operations.
hOBJECT TaskManagerOf(hOBJECT parent) {
  hOBJECT tm = parent->sys->GetObject(parent, ts::pgTASK_OWNER);
  // The callers go straight through the method table, so an object without one counts as no task
  // manager. `parent` itself must not be null.
  if (!tm || !tm->methods) return nullptr;
  return tm;
}

// Gives the engine an empty string where the host string has no data or no length, never a null
// pointer. Nothing is copied, so the pointer is good only as long as `text` is.
const tWCHAR* WideText(const tHostString& text) {
  return text.data && text.length ? text.data : u"";
}

}  // namespace

CZTAntispamFilter::CQivFltWrapper::~CQivFltWrapper() {
  if (!service_) return;
  // The session is closed through the service's own methods, so this has to happen before the
  // service is given back.
  Service()->CloseSession(service_, &session_);
  if (hOBJECT tm = TaskManagerOf(parent_))
    ts::MethodsOf<tTaskManagerMethods>(tm)->ReleaseService(tm, 0, service_);
}

tERROR CZTAntispamFilter::CQivFltWrapper::GetQivService(uint8_t& clear_user_parameters) {
  // One wrapper obtains one service; a second call would overwrite the handle that the destructor
  // has to release.
  if (service_) {
    as::Trace(as::Root(), as::kTraceError, "as\tCQivFltWrapper: service already created");
    return ts::errAlreadyDone;
  }
  // Traced through the root, because the missing parent cannot serve as the trace source.
  if (!parent_) {
    as::Trace(as::Root(), as::kTraceError, "as\tCQivFltWrapper: Invalid hParent parameter");
    return ts::errParameterInvalid;
  }
  hOBJECT tm = TaskManagerOf(parent_);
  if (!tm) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: Can't get TM");
    return ts::errUnspecified;
  }
  hOBJECT service = nullptr;
  const tERROR obtained = ts::MethodsOf<tTaskManagerMethods>(tm)->ObtainService(
      tm, 0, parent_, qivflt::kServiceName, &service, ts::kObtainAnyService);
  // The delivered object decides, not the code. When a service arrives together with a failure
  // code, it is kept and the code is returned to the caller below.
  if (!service) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: Can't get QivFlt service, err = %terr",
              obtained);
    return ts::errUnspecified;
  }
  // Stored before the clearing, so the destructor gives the service back even when
  // ClearUserParameters fails.
  service_ = service;
  if (!clear_user_parameters) return obtained;
  const tERROR cleared = Service()->ClearUserParameters(service_);
  if (ts::Failed(cleared))
    as::Trace(parent_, as::kTraceError, "as\tGetQivService: ClearUserParameters error (%terr)",
              cleared);
  // Reached after a failed clearing as well, so it is tried once. A call that got no service has
  // returned above with the flag still set, and a later wrapper can do the clearing.
  clear_user_parameters = 0;
  return cleared;
}

tERROR CZTAntispamFilter::CQivFltWrapper::Open(uint8_t& clear_user_parameters) {
  const tERROR err = GetQivService(clear_user_parameters);
  // A failed clearing ends here too: no session is opened although HasService is already true.
  if (ts::Failed(err)) {
    as::Trace(as::Root(), as::kTraceError,
              "as\tCQivFltWrapper: some errors during service creation");
    return err;
  }
  return Service()->OpenSession(service_, &session_);
}

tERROR CZTAntispamFilter::CQivFltWrapper::SendUserParameters(CheckContext& context) {
  const tWCHAR* user = WideText(context.UserName);
  tDWORD present = 0;
  const tERROR asked = Service()->IsUserParameters(service_, user, &present);
  if (ts::Failed(asked))
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: IsUserParameters error (%terr)",
              asked);
  // The engine keeps parameters per user name, and those it already has are not replaced. Changed
  // settings therefore reach it only after the stored ones were dropped through
  // `clear_user_parameters`. When the query fails and `present` stays 0, the parameters are sent
  // anyway.
  if (present) return asked;

  qivflt::CQivFltUserParams params;
  FillUserParameters(context.Settings, context.UserSettings, params);
  const tERROR err = Service()->InitUserParameters(service_, user, &params);
  if (ts::Failed(err))
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: InitUserParameters error (%terr)",
              err);
  return err;
}

tERROR CZTAntispamFilter::CQivFltWrapper::ProcessMessage(CheckContext& context) {
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before init");
  // Without a service there is nobody to send the parameters to; that is reported below.
  const tERROR init = service_ ? SendUserParameters(context) : ts::kOk;
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: after init");
  // Stops before the engine runs, so a message is not judged when the user's parameters could not
  // be delivered.
  if (ts::Failed(init)) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: InitForProcess error, err = (%terr)",
              init);
    return init;
  }
  if (!service_) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: QivFltService is not created");
    return ts::errNotReady;
  }

  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before process");
  qivflt::CQivFltResult answer;
  // The user name must be the one SendUserParameters used, as it is what links the message to the
  // parameters stored for that user.
  const tERROR err =
      Service()->Process(service_, WideText(context.UserName), &session_, context.Message, &answer);
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: after process");
  // The answer is interpreted only after a success; a failed run adds no engine findings to the
  // context.
  if (ts::Failed(err)) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: Process error, err = (%terr)", err);
    return err;
  }
  InterpretEngineResult(answer, context);
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before exit");
  return ts::kOk;
}

// No message is passed, so the session is the only link to it: call this on the wrapper whose
// ProcessMessage handled the message.
tERROR CZTAntispamFilter::CQivFltWrapper::GetMimeInfoLastProcess(hOBJECT* mime_info) {
  if (!service_) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: QivFltService is not created");
    return ts::errNotReady;
  }
  return Service()->GetMimeInfoLastProcess(service_, &session_, mime_info);
}

tERROR CZTAntispamFilter::CQivFltWrapper::GetMimeInfoForObject(hOBJECT message,
                                                               hOBJECT* mime_info) {
  as::Trace(parent_, as::kTraceDetail, "as\tCQivFltWrapper: GetMimeInfoForObject start");
  if (!service_) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: QivFltService is not created");
    return ts::errNotReady;
  }
  const tERROR err = Service()->GetMimeInfoForObject(service_, &session_, message, mime_info);
  as::Trace(parent_, as::kTraceDetail, "as\tCQivFltWrapper: GetMimeInfoForObject end");
  return err;
}

tERROR CZTAntispamFilter::CQivFltWrapper::BanMessage(hOBJECT message, tQWORD* id) {
  if (!service_) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: QivFltService is not created");
    return ts::errNotReady;
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before ban msg");
  // Preset to all ones, so an engine that reports success without writing an id yields
  // 0xFFFFFFFFFFFFFFFF and not a random number. The caller's `*id` is assigned only after the
  // error test and keeps its old value on failure.
  tQWORD banned = ~tQWORD{0};
  const tERROR err = Service()->BanMessageToLocalDb(service_, message, &banned);
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: after  ban msg");
  if (ts::Failed(err)) {
    as::Trace(parent_, as::kTraceError,
              "as\tCQivFltWrapper: BanMessageToLocalDb error, err = (%terr)", err);
    return err;
  }
  *id = banned;
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before exit");
  return err;
}

// The 64-bit id travels as two 32-bit halves, low half first: 0x0000000500000002 is passed as 2
// and then 5.
tERROR CZTAntispamFilter::CQivFltWrapper::UnbanMessage(tDWORD id_low, tDWORD id_high) {
  if (!service_) {
    as::Trace(parent_, as::kTraceError, "as\tCQivFltWrapper: QivFltService is not created");
    return ts::errNotReady;
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before unban msg");
  const tERROR err = Service()->UnbanMessageFromLocalDb(service_, id_low, id_high);
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: after  unban msg");
  if (ts::Failed(err)) {
    as::Trace(parent_, as::kTraceError,
              "as\tCQivFltWrapper: UnbanMessageFromLocalDb error, err = (%terr)", err);
    return err;
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter engine wrapper: before exit");
  return err;
}

}  // namespace antispam_impl
