#include "plugin/task/task.h"

#include <algorithm>
#include <exception>
#include <new>

#include "plugin/frame/host_lock.h"
#include "plugin/frame/interface_query.h"
#include "plugin/frame/result_text.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/mail_protocollers.h"
#include "sdk/qivflt/qivflt_service.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/tessel/task_manager.h"

namespace ot::antispam {
namespace {

struct Subscription {
  tDWORD msg_class;
  tDWORD flags;
};
constexpr Subscription kSubscriptions[] = {
    {kMsgCheckMessage, 1},     {kMsgCheckTrafficMessage, 1}, {kMsgTrainMessage, 1},
    {kMsgTaskStateChanged, 0}, {kMsgLocalDbRequest, 1},
};

}  // namespace

CTask::CTask(const tObjectHeader& header) : as::cObjectImpl(header) {}

CTask::~CTask() {
  DestroyProtocollers();
  task_reference_.reset();
  UnsubscribeFromUpdater(updater_, update_events_);
  manager_.reset();
}

// ---- life cycle ---------------------------------------------------------------------------------

tERROR CTask::OnInitDone() {
  settings_set_ = false;
  tERROR err = ts::kOk;
  manager_.reset();
  manager_.reset(new (std::nothrow) CFilterManager(handle()));
  if (!manager_) err = ts::errObjectNotCreated;
  if (err >= 0) err = as::CreateHostLock(handle(), 0, &task_lock_);
  if (err >= 0) err = SubscribeToUpdater(handle(), this, &updater_, &update_events_);
  task_reference_ = std::make_shared<tessel_adapter::TesselSharedObjectHolder>(handle());
  as::Trace(handle(), as::kTraceTask, AS_MARKED("as\tCreate Anti-Spam task result %terr"), err);
  return err;
}

tERROR CTask::OnClosing() {
  if (task_reference_) task_reference_->Clear();
  settings_set_ = false;
  UnsubscribeFromUpdater(updater_, update_events_);
  {
    std::lock_guard lock(callbacks_mutex_);
    closing_ = true;
  }
  UnregisterHandlers();
  DestroyProtocollers();
  // A callback that started before the handlers went may still be using the manager.
  WaitForCallbacks();
  if (manager_) {
    manager_->Stop();
    manager_.reset();
  }
  return ts::kOk;
}

// A new registration is made before the old one goes, so that no new connection of the traffic
// passes unfiltered meanwhile. Without memory for it the task runs without one.
void CTask::CreateProtocollers(bool incoming_only) {
  hOBJECT root = as::Root();
  as::Check(root != nullptr);
  auto* locator =
      static_cast<yra::IServiceLocator*>(root->sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR));
  protocollers_.reset(
      new (std::nothrow) tessel_adapter::MailProtocollers(locator, incoming_only, task_reference_));
}

void CTask::DestroyProtocollers() {
  protocollers_.reset();
}

bool CTask::EnterCallback() {
  std::lock_guard lock(callbacks_mutex_);
  if (closing_) return false;
  callbacks_.push_back(std::this_thread::get_id());
  return true;
}

void CTask::LeaveCallback() {
  std::lock_guard lock(callbacks_mutex_);
  const auto me = std::find(callbacks_.begin(), callbacks_.end(), std::this_thread::get_id());
  if (me != callbacks_.end()) callbacks_.erase(me);
  callbacks_left_.notify_all();
}

// Callbacks on the closing thread itself (a listener that closes the task from inside one)
// are not waited for: they cannot end before the closing does.
void CTask::WaitForCallbacks() {
  std::unique_lock lock(callbacks_mutex_);
  const auto me = std::this_thread::get_id();
  callbacks_left_.wait(lock, [&] {
    return std::all_of(callbacks_.begin(), callbacks_.end(),
                       [&](std::thread::id id) { return id == me; });
  });
}

// ---- settings and statistics --------------------------------------------------------------------

tERROR CTask::SetSettings(const cSerializable* settings) {
  std::lock_guard change(change_mutex_);
  tERROR err = ts::errParameterInvalid;
  cAntispamSettings backup;
  if (settings) {
    as::HostLockGuard lock(task_lock_, as::kLockChange);
    backup.Assign(settings_, false, false);
    err = settings_.Assign(*settings, false, false);
  }
  cAntispamSettings manager_backup;
  bool manager_changed = false;
  if (err >= 0 && manager_) {
    err = manager_->SetSettings(settings, &manager_backup);
    manager_changed = err >= 0;
  }
  // Running again makes the subscriptions follow the new settings.
  if (err >= 0 && state() == kTaskStateRunning) err = SetState(kTaskStateRunning);
  // A change that failed after the manager took it leaves the settings before it there too.
  if (err < 0 && manager_changed) manager_->SetSettings(&manager_backup);
  {
    as::HostLockGuard lock(task_lock_, as::kLockChange);
    if (err < 0) settings_.Assign(backup, false, false);
    settings_set_ = true;
  }
  as::Trace(handle(), as::kTraceTask, "as\tCTask::SetSettings [%terr]", err);
  return err;
}

tERROR CTask::GetSettings(cSerializable* settings) {
  as::HostLockGuard lock(task_lock_, as::kLockRead);
  tERROR err;
  if (!settings) {
    err = ts::errParameterInvalid;
  } else if (settings_set_) {
    err = manager_ ? manager_->GetSettings(settings) : settings->Assign(settings_, false, false);
  } else {
    as::Trace(handle(), as::kTraceError,
              "as\tCTask::GetSettings: GetSettings is called before SetSettings!");
    err = ts::errUnexpected;
  }
  as::Trace(handle(), as::kTraceTask, "as\tCTask::GetSettings [%terr]", err);
  return err;
}

tERROR CTask::Reserved3() {
  return ts::errNotImplemented;
}

tERROR CTask::GetStatistics(cSerializable* statistics) {
  if (!statistics || !statistics->IsBasedOn(cAntispamStatistics::kTypeId))
    return ts::errParameterInvalid;
  std::lock_guard lock(statistics_mutex_);
  if (manager_) {
    cAntispamStatistics total;
    if (manager_->ReadCurrentTotal(&total) >= 0) statistics_.Assign(total, false, false);
  }
  return statistics->Assign(statistics_, false, false);
}

// ---- state --------------------------------------------------------------------------------------

CTask::MessageSwitches CTask::ReadSwitches() {
  as::HostLockGuard lock(task_lock_, as::kLockRead);
  return {settings_.CheckTrafficMonitorMessages, settings_.CheckExternalPluginMessages,
          settings_.CheckIncomingMessagesOnly};
}

tERROR CTask::RegisterHandlers() {
  for (const Subscription& s : kSubscriptions) {
    const tERROR err =
        sys()->RegisterMessageHandler(handle(), s.msg_class, s.flags, owner_, 0, 0, 0, 0);
    if (err < 0 && err != ts::errAlreadyExists) return err;
  }
  return ts::kOk;
}

void CTask::UnregisterHandlers() {
  for (const Subscription& s : kSubscriptions)
    sys()->UnregisterMessageHandler(handle(), s.msg_class, owner_);
}

// The state in between (failed until the change has succeeded) stays private: message
// callbacks see the state before the change until its outcome is known, so a restart that
// keeps the task running never shows them another state.
tERROR CTask::SetState(tDWORD requested) {
  std::lock_guard change(change_mutex_);
  const tDWORD previous = state();
  try {
    tDWORD next = kTaskStateFailed;
    const tERROR err = ChangeState(requested, previous, next);
    set_state(next);
    if (next != previous)
      sys()->SendMsg(handle(), kMsgTaskStateChanged, next, nullptr, nullptr, nullptr);
    return err;
  } catch (const std::exception& e) {
    set_state(kTaskStateFailed);
    as::Trace(handle(), as::kTraceTask, "as\t SetState %s", e.what());
    return ts::errTaskStateFailed;
  }
}

// Steps of a state change that may throw; the caller announces the outcome.
tERROR CTask::ChangeState(tDWORD requested, tDWORD previous, tDWORD& next) {
  const MessageSwitches switches = ReadSwitches();
  tERROR err = ts::kOk;
  if (requested & 0x1) {
    if (switches.check_external || switches.check_traffic) {
      err = RegisterHandlers();
    } else {
      UnregisterHandlers();
    }
    if (err >= 0) {
      try {
        CreateProtocollers(switches.incoming_only != 0);
      } catch (...) {
        // A task that failed to start must not go on receiving mail.
        DestroyProtocollers();
        UnregisterHandlers();
        throw;
      }
      next = kTaskStateRunning;
    } else {
      DestroyProtocollers();
      UnregisterHandlers();
    }
  } else if (requested & 0x4) {
    DestroyProtocollers();
    UnregisterHandlers();
    next = kTaskStateStopped;
  } else if (requested & 0x2) {
    UnregisterHandlers();
    next = kTaskStatePaused;
  } else {
    next = previous;  // not a request this task knows: nothing changes
  }
  if (err >= 0 && manager_) err = manager_->SetState(next);
  return err;
}

// ---- updater events -----------------------------------------------------------------------------

yra::result_t CTask::CheckInstalledComponent() {
  as::Trace(handle(), as::kTraceTask, "as\t CheckInstalledComponent, CompileBases() starting..");
  const tERROR err = CompileBases();
  as::Trace(handle(), as::kTraceTask, "as\t CheckInstalledComponent, CompileBases() result = %terr",
            err);
  return as::ToYraResult(err);
}

// The engine service is obtained for the one call and given back at once: the task holds no
// reference to it between updates.
tERROR CTask::CompileBases() {
  if (!owner_) return ts::errObjectNotCreated;
  const tTaskManagerMethods* broker = ts::MethodsOf<tTaskManagerMethods>(owner_);
  hOBJECT service = nullptr;
  const tERROR obtained = broker->ObtainService(owner_, 0, handle(), qivflt::kServiceName, &service,
                                                ts::kObtainAnyService);
  // A broker that answers success without a service has not compiled anything either.
  if (ts::Failed(obtained) || !service) return ts::Failed(obtained) ? obtained : ts::errUnspecified;
  const tERROR compiled = ts::MethodsOf<tQivFltServiceMethods>(service)->CompileBases(service);
  broker->ReleaseService(owner_, 0, service);
  return compiled;
}

yra::result_t CTask::ComponentInstalled() {
  as::Trace(handle(), as::kTraceTask, "as\t ComponentInstalled");
  return ts::kOk;
}

}  // namespace ot::antispam
