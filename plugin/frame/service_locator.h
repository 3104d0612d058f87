// The component service locator the host keeps in the root's pointer property, and the services
// found through it, held as counted references so that every early exit gives them back.
#pragma once

#include "plugin/frame/root.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/yra/base.h"
#include "sdk/yra/ref.h"

namespace as {

// With a reference of its own; empty without a root or a locator.
inline yra::Ref<yra::IServiceLocator> RootServiceLocator() {
  hOBJECT root = Root();
  if (!root) return {};
  return yra::Ref<yra::IServiceLocator>::Share(
      static_cast<yra::IServiceLocator*>(root->sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR)));
}

// The service registered under `iid`, or the locator's failure. A locator that answers success
// without an object is taken as failing with errUnexpected, so that callers never hold a null
// service they believe in.
template <class I>
yra::result_t QueryService(yra::IServiceLocator& locator, yra::iid_t iid, yra::Ref<I>& service) {
  service.reset();
  void* object = nullptr;
  yra::result_t result = locator.GetInterface(iid, 0, &object);
  if (ts::Failed(result)) return result;
  if (!object) return ts::errUnexpected;
  service = yra::Ref<I>::Adopt(static_cast<I*>(object));
  return result;
}

}  // namespace as
