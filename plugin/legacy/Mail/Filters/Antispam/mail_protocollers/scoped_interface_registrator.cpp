/*
 * Ties a filter factory's registration to an object's lifetime: the constructor gets the registrar
 * from the registry and registers the factory, and the destructor uses the cookie received then to
 * take it back.
 */
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/scoped_interface_registrator.h"

#include "plugin/frame/interface_query.h"

namespace tessel_adapter {
namespace {

constexpr char kRegistrarSource[] =
    "traffic_processing/protocollers/mail/scoped_filter_registrator";
constexpr int32_t kRegistrarLine = 29;
constexpr char kRegisterSource[] = "traffic_processing/helpers/scoped_interface_registrator";
constexpr int32_t kRegisterLine = 15;

}  // namespace

scoped_interface_registrator::scoped_interface_registrator(
    traffic_processing::IFilterRegistry* registry, traffic_processing::IFilterFactory* factory) {
  traffic_processing::IFilterRegistrar* registrar = nullptr;
  tERROR err = registry->GetRegistrar(&registrar);
  // Success without a registrar counts as a failure, so the pointer is never null below.
  if (ts::Succeeded(err) && !registrar) err = ts::errUnexpected;
  as::CheckResult(err, {kRegistrarSource, kRegistrarLine, __func__});
  registrar_ = yra::Ref<traffic_processing::IFilterRegistrar>::Adopt(registrar);
  // If this throws, the destructor does not run, so no Unregister is made with a cookie that was
  // never issued; the registrar reference is still released as a member.
  as::CheckResult(registrar_->Register(kAntispamFilterKey, factory, &cookie_),
                  {kRegisterSource, kRegisterLine, __func__});
  registry_ = yra::Ref<traffic_processing::IFilterRegistry>::Share(registry);
}

scoped_interface_registrator::~scoped_interface_registrator() {
  registry_.reset();
  // Needs the registrar alive, hence its release comes after this call.
  registrar_->Unregister(cookie_);
  registrar_.reset();
}

}  // namespace tessel_adapter
