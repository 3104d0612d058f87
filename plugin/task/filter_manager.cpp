#include "plugin/task/filter_manager.h"

#include <algorithm>

#include "plugin/frame/host_lock.h"
#include "plugin/frame/host_object.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace ot::antispam {
namespace {

constexpr tPID kLockPid = 16;

iAntispamFilter* FilterOf(hOBJECT obj) {
  return obj ? as::cObjectImpl::FromHandle<iAntispamFilter>(obj) : nullptr;
}

}  // namespace

CFilterManager::CFilterManager(hOBJECT task, tDWORD idle_release_ms, tDWORD batch_hold_ms)
    : task_(task),
      built_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      idle_release_ms_(idle_release_ms),
      batch_hold_ms_(batch_hold_ms) {
  if (as::CreateHostLock(task_, kLockPid, &settings_lock_) >= 0)
    as::CreateHostLock(task_, kLockPid, &filter_lock_);
  valid_ = stop_event() && built_event_ && settings_lock_ && filter_lock_;
}

CFilterManager::~CFilterManager() {
  Stop();
  if (valid_) {
    release_when_idle_ = true;  // the manager goes: an open batch ends with it
    IdleRelease();
  }
  if (built_event_) CloseHandle(built_event_);
  if (filter_lock_) task_->sys->CloseObject(filter_lock_);
  if (settings_lock_) task_->sys->CloseObject(settings_lock_);
}

hOBJECT CFilterManager::filter_object() const {
  as::HostLockGuard lock(filter_lock_, as::kLockRead);
  return filter_;
}

// ---- obtaining and releasing the filter object ------------------------------------------------

iAntispamFilter* CFilterManager::Obtain() {
  obtain_error_ = ts::errObjectNotCreated;
  if (!valid_) return nullptr;
  if (filter_) return FilterOf(filter_);
  const tHostServices* sys = task_->sys;
  tERROR err = sys->CreateObject(task_, &filter_, ts::IID_ANTISPAMFILTER, ts::PID_ANTISPAM, 0);
  if (err >= 0) {
    err = sys->CreateObjectDone(filter_);
    if (err < 0) filter_ = nullptr;  // the host has ended the object already
  } else {
    filter_ = nullptr;
  }
  if (err >= 0) {
    // A filter object built outside a use (to judge new settings) gets its full quiet spell too.
    last_use_ = Clock::now();
    SetEvent(built_event_);
    as::HostLockGuard settings(settings_lock_, as::kLockRead);
    err = FilterOf(filter_)->SetSettings(&settings_);
  }
  if (err >= 0) err = FilterOf(filter_)->SetState(state_);
  if (err < 0) {
    obtain_error_ = err;
    CloseFilter();
    return nullptr;
  }
  return FilterOf(filter_);
}

void CFilterManager::CloseFilter() {
  if (!filter_) return;
  cAntispamStatistics statistics;
  if (FilterOf(filter_)->GetStatistics(&statistics) >= 0) Accumulate(base_total_, statistics);
  task_->sys->CloseObject(filter_);
  filter_ = nullptr;
}

bool CFilterManager::IdleRelease() {
  if (!valid_) return false;
  as::HostLockGuard lock(filter_lock_, as::kLockChange);
  // Checked under the lock: a user arriving now waits for the release and gets a new object.
  if (use_count_ != 0) return false;
  // A training batch keeps its filter object until its sender has been silent too long.
  if (!release_when_idle_) {
    if (Clock::now() - last_training_ < std::chrono::milliseconds(batch_hold_ms_))
      return filter_ != nullptr;
    release_when_idle_ = true;
  }
  CloseFilter();
  return false;
}

void CFilterManager::RefreshCurrentTotal() {
  cAutoFilter guard(*this, /*create=*/false);
  if (!guard.filter()) return;
  cAntispamStatistics statistics;
  if (guard.filter()->GetStatistics(&statistics) < 0) return;
  std::lock_guard lock(total_mutex_);
  current_total_.Assign(base_total_, false, false);
  Accumulate(current_total_, statistics);
}

tERROR CFilterManager::ReadCurrentTotal(cSerializable* target) const {
  if (!target) return ts::errParameterInvalid;
  std::lock_guard lock(total_mutex_);
  return target->Assign(current_total_, false, false);
}

// ---- the worker thread ------------------------------------------------------------------------

tDWORD CFilterManager::Run() {
  if (!valid_) return static_cast<tDWORD>(ts::errUnspecified);
  const HANDLE handles[2] = {stop_event(), built_event_};
  DWORD wait = INFINITE;
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, wait);
    if (woken == WAIT_OBJECT_0) return 0;
    if (woken == WAIT_FAILED) return static_cast<tDWORD>(ts::errUnspecified);
    wait = NextLook();
  }
}

DWORD CFilterManager::NextLook() {
  as::HostLockGuard lock(filter_lock_, as::kLockChange);
  if (!filter_) return INFINITE;
  // In use: the quiet spell starts when the use ends, so a look one spell from now is early
  // enough.
  if (use_count_ != 0) return idle_release_ms_;
  const auto quiet = Clock::now() - last_use_;
  const auto spell = std::chrono::milliseconds(idle_release_ms_);
  if (quiet < spell)
    return static_cast<DWORD>(
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(spell - quiet).count()));
  // A filter that a training batch still holds is looked at again after the next spell.
  return IdleRelease() ? idle_release_ms_ : INFINITE;
}

// ---- operations -------------------------------------------------------------------------------

tERROR CFilterManager::SetSettings(const cSerializable* settings, cAntispamSettings* previous) {
  if (!settings) return ts::errParameterInvalid;
  // Held exclusively for the whole change: no check meets the filter between its engines, and
  // a second change waits for the first.
  as::HostLockGuard filter_lock(filter_lock_, as::kLockChange);
  cAntispamSettings backup;
  tERROR err;
  {
    as::HostLockGuard lock(settings_lock_, as::kLockChange);
    backup.Assign(settings_, false, false);
    err = settings_.Assign(*settings, false, false);
  }
  if (err >= 0 && filter_) {
    err = FilterOf(filter_)->SetSettings(settings);
    if (err < 0) CloseFilter();
  } else if (err >= 0 && valid_) {
    // With no filter object alive one is built to judge the settings, so that settings no
    // engine works with are refused now rather than failing every later check.
    cAutoFilter guard(*this);
    if (!guard.filter()) err = obtain_error_;
  }
  if (err < 0)
    as::Trace(task_, as::kTraceError,
              "as\tCFilterManager::SetSettings: the filter refused the settings (%terr), they "
              "are not taken",
              err);
  if (err >= 0) {
    if (previous) previous->Assign(backup, false, false);
    return err;
  }
  as::HostLockGuard lock(settings_lock_, as::kLockChange);
  settings_.Assign(backup, false, false);
  return ts::errObjectNotCreated;
}

tERROR CFilterManager::GetSettings(cSerializable* settings) {
  if (!settings) return ts::errParameterInvalid;
  as::HostLockGuard lock(settings_lock_, as::kLockRead);
  return settings->Assign(settings_, false, false);
}

tERROR CFilterManager::SetState(tDWORD state) {
  if (!valid_) return ts::errObjectNotCreated;
  tERROR err;
  {
    // The state is read when a filter object is built, under the same lock.
    as::HostLockGuard lock(filter_lock_, as::kLockChange);
    state_ = state;
    // Stopping or pausing has no use for a filter object: none is built for it, so one that
    // cannot be built does not fail the stop.
    const bool running = state == kFilterStateRunning;
    cAutoFilter guard(*this, running);
    if (guard.filter()) {
      err = guard.filter()->SetState(state);
    } else {
      err = running ? ts::errObjectNotCreated : ts::kOk;
    }
  }
  if (err >= 0) RefreshCurrentTotal();
  return err;
}

tERROR CFilterManager::Process(tDWORD* verdict_flags, tBOOL use_header_verdict,
                               tDWORD* found_in_header, hOBJECT message, tDWORD mode,
                               cAntispamStatisticsEx* statistics) {
  cAutoFilter guard(*this);
  if (!guard.filter()) return ts::errObjectNotCreated;
  tERROR err = guard.filter()->Process(verdict_flags, use_header_verdict, found_in_header, message,
                                       mode, statistics);
  if (err >= 0) {
    RefreshCurrentTotal();
    if (!statistics || statistics->SettingsChanged) {
      as::HostLockGuard lock(settings_lock_, as::kLockChange);
      err = guard.filter()->GetSettings(&settings_);
    }
  }
  return err;
}

tERROR CFilterManager::Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
                             cAntispamStatisticsEx* statistics) {
  cAutoFilter guard(*this);
  if (!guard.filter()) return ts::errObjectNotCreated;
  // A training batch keeps the filter object between its messages.
  if (request && request->Action == TrainParams_t::kTrainBegin) release_when_idle_ = false;
  if (request && request->Action == TrainParams_t::kTrainEnd) release_when_idle_ = true;
  last_training_ = Clock::now();
  tERROR err = guard.filter()->Train(request, message, mode, statistics);
  if (err >= 0) {
    RefreshCurrentTotal();
    if (!statistics || statistics->SettingsChanged) {
      as::HostLockGuard lock(settings_lock_, as::kLockChange);
      err = guard.filter()->GetSettings(&settings_);
    }
  }
  return err;
}

// ---- the access guard -------------------------------------------------------------------------

cAutoFilter::cAutoFilter(CFilterManager& manager, bool create) : manager_(manager) {
  if (!manager_.valid_) return;
  const tLockMethods* lock = ts::MethodsOf<tLockMethods>(manager_.filter_lock_);
  lock->Lock(manager_.filter_lock_, as::kLockChange);
  ++manager_.use_count_;
  if (!manager_.thread_started_) {
    manager_.thread_started_ = true;
    manager_.Start(CFilterManager::kThreadName);
  }
  filter_ = create ? manager_.Obtain() : FilterOf(manager_.filter_);
}

cAutoFilter::~cAutoFilter() {
  if (!manager_.valid_) return;
  // The worker counts the quiet time during a training batch too, so that it can tell when
  // the batch has been given up.
  if (--manager_.use_count_ == 0) manager_.last_use_ = CFilterManager::Clock::now();
  const tLockMethods* lock = ts::MethodsOf<tLockMethods>(manager_.filter_lock_);
  lock->Unlock(manager_.filter_lock_, 0);
}

}  // namespace ot::antispam
