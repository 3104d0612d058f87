// The factory the traffic processor asks for the filter of each new connection of one protocol.
#pragma once

#include <memory>

#include "plugin/frame/component_object.h"
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/protocollers.h"
#include "plugin/task/shared_object_holder.h"
#include "sdk/yra/traffic_processing.h"

namespace tessel_adapter {

class FilterFactory final : public yra::Object<traffic_processing::IFilterFactory> {
 public:
  FilterFactory(const yra::ObjectServices& services,
                std::shared_ptr<const IProtocoller> protocoller,
                std::shared_ptr<TesselSharedObjectHolder> holder);

  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  // Every filter shares this factory's adapter and task reference.
  yra::result_t CreateFilter(traffic_processing::IConnection* connection,
                             traffic_processing::IFilter** filter) override;

 private:
  std::shared_ptr<TesselSharedObjectHolder> holder_;
  std::shared_ptr<const IProtocoller> protocoller_;
};

// Makes a factory for `protocoller` in the locator's memory; throws CheckResultFailedException
// with the factory's result code when it cannot be made. The answer holds one reference.
yra::Ref<FilterFactory> MakeFilterFactory(yra::IServiceLocator* locator,
                                          std::shared_ptr<const IProtocoller> protocoller,
                                          std::shared_ptr<TesselSharedObjectHolder> holder);

}  // namespace tessel_adapter
