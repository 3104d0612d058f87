#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/mail_protocollers.h"

#include "plugin/frame/interface_query.h"
#include "plugin/frame/root.h"
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/filter_factory.h"

namespace tessel_adapter {
namespace {

constexpr char kSource[] = "legacy/Mail/Filters/Antispam/mail_protocollers/mail_protocollers";
constexpr int32_t kRegistryLine = 34;

}  // namespace

MailProtocollers::MailProtocollers(yra::IServiceLocator* locator, bool incoming_only,
                                   std::shared_ptr<TesselSharedObjectHolder> holder)
    : locator_(yra::Ref<yra::IServiceLocator>::Share(locator)) {
  as::Check(locator != nullptr && holder != nullptr);
  properties_ = std::make_shared<const IoProperties>(as::Root());
  holder_ = std::move(holder);
  imap_ = Register(std::make_shared<Imap>(properties_));
  pop3_ = Register(std::make_shared<Pop3>(properties_));
  if (!incoming_only) smtp_ = Register(std::make_shared<Smtp>(properties_));
}

// The members would go in this order too; it is spelled out because the order is the contract.
MailProtocollers::~MailProtocollers() {
  smtp_.reset();
  pop3_.reset();
  imap_.reset();
}

std::unique_ptr<scoped_interface_registrator> MailProtocollers::Register(
    std::shared_ptr<IProtocoller> protocoller) {
  void* found = nullptr;
  tERROR err = locator_->GetInterface(traffic_processing::IID_FILTER_REGISTRY,
                                      protocoller->GetProtocolId(), &found);
  if (ts::Succeeded(err) && !found) err = ts::errUnexpected;
  as::CheckResult(err, {kSource, kRegistryLine, __func__});
  auto registry = yra::Ref<traffic_processing::IFilterRegistry>::Adopt(
      static_cast<traffic_processing::IFilterRegistry*>(found));
  // The registry keeps its own reference to the factory; this one goes at the end of the call.
  yra::Ref<FilterFactory> factory = MakeFilterFactory(locator_.get(), protocoller, holder_);
  return std::make_unique<scoped_interface_registrator>(registry.get(), factory.get());
}

}  // namespace tessel_adapter
