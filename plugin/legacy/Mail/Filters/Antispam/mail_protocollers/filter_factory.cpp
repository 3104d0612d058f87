/*
 * Makes the filter factory of a protocol and, through it, one Filter for each connection, all
 * holding the same protocoller and task holder. Failed creations are raised as exceptions by
 * CheckResult; CreateFilter turns them back into a result code, while MakeFilterFactory lets them
 * reach its caller.
 */
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/filter_factory.h"

#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/filter.h"

namespace tessel_adapter {
namespace {

constexpr char kSource[] = "legacy/Mail/Filters/Antispam/mail_protocollers/filter_factory";
constexpr int32_t kMakeFactoryLine = 14;
// A filter that cannot be made is reported under the filter's source, not the factory's.
constexpr char kFilterSource[] = "legacy/Mail/Filters/Antispam/mail_protocollers/filter";
constexpr int32_t kMakeFilterLine = 17;

}  // namespace

FilterFactory::FilterFactory(const yra::ObjectServices& services,
                             std::shared_ptr<const IProtocoller> protocoller,
                             std::shared_ptr<TesselSharedObjectHolder> holder)
    : Object(services), holder_(std::move(holder)), protocoller_(std::move(protocoller)) {}

yra::result_t FilterFactory::QueryInterface(yra::iid_t iid, void** object) {
  return Answer(iid, traffic_processing::IID_FILTER_FACTORY, object);
}

yra::result_t FilterFactory::CreateFilter(traffic_processing::IConnection* connection,
                                          traffic_processing::IFilter** filter) {
  // Tested first because the next step writes through it; after that, a failing call leaves the
  // caller a null filter.
  if (!filter) return ts::errParameterInvalid;
  *filter = nullptr;
  if (!connection) return ts::errParameterInvalid;
  try {
    Filter* made = nullptr;
    // Both members are passed without a move, since the next connection needs them again.
    as::CheckResult(
        yra::LocatorObjectFactory(Locator()).Create(&made, connection, protocoller_, holder_),
        {kFilterSource, kMakeFilterLine, __func__});
    *filter = made;
    return ts::kOk;
  } catch (...) {
    return as::ExceptionToResultTraced(Locator(), "tessel_adapter::FilterFactory::CreateFilter");
  }
}

yra::Ref<FilterFactory> MakeFilterFactory(yra::IServiceLocator* locator,
                                          std::shared_ptr<const IProtocoller> protocoller,
                                          std::shared_ptr<TesselSharedObjectHolder> holder) {
  FilterFactory* made = nullptr;
  as::CheckResult(
      yra::LocatorObjectFactory(locator).Create(&made, std::move(protocoller), std::move(holder)),
      {kSource, kMakeFactoryLine, __func__});
  // Takes over the reference Create gave, without adding one.
  return yra::Ref<FilterFactory>::Adopt(made);
}

}  // namespace tessel_adapter
