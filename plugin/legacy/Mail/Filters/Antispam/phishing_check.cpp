#include "plugin/legacy/Mail/Filters/Antispam/phishing_check.h"

#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/yra/base.h"

namespace antispam_impl {
namespace {

constexpr yra::iid_t kProxyFactory = 0xDF241B2F;

}  // namespace

tERROR CheckMessageForPhishing(CZTAntispamFilter&, hOBJECT, const tHostString&,
                               const as::records::StringVector&, CheckContext& context,
                               tDWORD* phishing) {
  *phishing = 0;
  hOBJECT message = context.Message;
  if (!message || !message->sys->GetObject(message, ts::pgMESSAGE_IO)) {
    as::Trace(context.Parent, as::kTraceError, "as\tCan't extract MIME");
    return ts::errUnspecified;
  }
  hOBJECT root = as::Root();
  auto* locator = root ? static_cast<yra::IServiceLocator*>(
                             root->sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR))
                       : nullptr;
  if (!locator) {
    as::Trace(context.Parent, as::kTraceError,
              "as\tCheckMessageForPhishing: Can't get service locator");
    return ts::errUnspecified;
  }
  locator->AddRef();
  void* factory = nullptr;
  tERROR err = locator->GetInterface(kProxyFactory, 0, &factory);
  locator->Release();
  // The proxy interface is not wired in yet: a factory that answers cannot make a proxy.
  if (factory) {
    static_cast<yra::IObject*>(factory)->Release();
    err = ts::errNotImplemented;
  } else if (ts::Succeeded(err)) {
    err = ts::errUnexpected;
  }
  as::Trace(context.Parent, as::kTraceError,
            "as\tCheckMessageForPhishing: CreateYraProxy failed, YRA err = 0x%08x",
            static_cast<unsigned>(err));
  return ts::errUnspecified;
}

}  // namespace antispam_impl
