/*
 * Links the updater to the task through a reference-counted events object whose sink can be cut
 * while others still hold the object. SubscribeToUpdater finds the updater, subscribes a new
 * object and hands both references to the caller; UnsubscribeFromUpdater undoes this. In between,
 * an event is filtered by component name, then locks the sink before calling it.
 */
#include "plugin/task/update_events.h"

#include <exception>
#include <new>

#include "plugin/frame/boundary.h"
#include "plugin/frame/interface_query.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "sdk/tessel/ids.h"

namespace ot::antispam {

UpdateEvents::UpdateEvents(yra::IServiceLocator* locator, IUpdateEventsSink* sink)
    : locator_(locator), sink_(sink) {}

uint32_t UpdateEvents::AddRef() {
  return ++references_;
}

uint32_t UpdateEvents::Release() {
  // The count is copied because the member no longer exists after the delete.
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

yra::result_t UpdateEvents::QueryInterface(yra::iid_t iid, void** object) {
  if (!object) return ts::errParameterInvalid;
  if (iid != 0 && iid != updater::IID_UPDATE_EVENTS) {
    *object = nullptr;
    return ts::errInterfaceNotSupported;
  }
  AddRef();
  *object = static_cast<updater::IUpdateEvents*>(this);
  return ts::kOk;
}

// Only the anti-spam component concerns the task; the name is compared exactly, case and all.
yra::result_t UpdateEvents::CheckInstalledComponent(const updater::UpdateInfo& info) {
  try {
    if (info.component != kComponent) return ts::kOk;
    auto sink = sink_.Lock();
    if (!sink) return ts::kFalse;  // the task is gone
    return sink->CheckInstalledComponent();
  } catch (...) {
    return as::ExceptionToResultTraced(locator_,
                                       "ot::antispam::UpdateEvents::CheckInstalledComponent");
  }
}

yra::result_t UpdateEvents::ComponentInstalled(const std::u16string& component) {
  try {
    if (component != kComponent) return ts::kOk;
    auto sink = sink_.Lock();
    if (!sink) return ts::kFalse;
    // The sink's own result is dropped here, whereas CheckInstalledComponent returns it.
    sink->ComponentInstalled();
    return ts::kOk;
  } catch (...) {
    return as::ExceptionToResultTraced(locator_, "ot::antispam::UpdateEvents::ComponentInstalled");
  }
}

tERROR SubscribeToUpdater(hOBJECT task, IUpdateEventsSink* sink, updater::IUpdater** updater_out,
                          UpdateEvents** events_out) {
  try {
    hOBJECT root = as::Root();
    auto* locator =
        static_cast<yra::IServiceLocator*>(root->sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR));
    as::Check(locator != nullptr);
    // This reference covers only the lookup; the inner catch gives it back before the outer one
    // answers errTaskStateFailed.
    locator->AddRef();
    updater::IUpdater* found = nullptr;
    try {
      found = as::GetInterface<updater::IUpdater>(*locator, yra::IID_UPDATER);
    } catch (...) {
      locator->Release();
      throw;
    }
    locator->Release();
    auto* events = new UpdateEvents(locator, sink);
    // The count starts at 0, so this makes the 1 that *events_out will own.
    events->AddRef();
    found->Subscribe(events);
    // Both out pointers must be null or hold a reference on entry; an exception before this point
    // leaves them unchanged.
    if (*updater_out) (*updater_out)->Release();
    if (*events_out) (*events_out)->Release();
    *updater_out = found;
    *events_out = events;
    return ts::kOk;
  } catch (const std::exception& e) {
    as::Trace(task, as::kTraceTask, "as\t SubscribeToUpdater failed %s", e.what());
    return ts::errTaskStateFailed;
  }
}

void UnsubscribeFromUpdater(updater::IUpdater*& updater_ref, UpdateEvents*& events) {
  if (!updater_ref) return;
  if (events) {
    updater_ref->Unsubscribe(events);
    // The updater may still hold a reference, so the object can outlive the Release below; with
    // the sink cut, a late event answers kFalse.
    events->ReleaseSink();
    events->Release();
    events = nullptr;
  }
  updater_ref->Release();
  updater_ref = nullptr;
}

}  // namespace ot::antispam
