// The filter of one client connection: each mail message of the connection becomes a host
// message object that goes to the task as a check request, and the task's marks go back into
// the message.
//
// Thread safety: the processor may call on any thread. All filters of a task share its task
// reference, whose critical section is held for the whole of a message, so the task sees
// traffic messages one at a time and its closing waits for the message in progress.
#pragma once

#include <memory>

#include "plugin/frame/component_object.h"
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/protocollers.h"
#include "plugin/task/shared_object_holder.h"
#include "sdk/yra/ref.h"
#include "sdk/yra/traffic_processing.h"

namespace tessel_adapter {

// The host message class of a check request from the traffic.
constexpr tDWORD kMsgCheckTrafficMessage = 0x7B85CEF0;

class Filter final : public yra::Object<traffic_processing::IFilter> {
 public:
  Filter(const yra::ObjectServices& services, traffic_processing::IConnection* connection,
         std::shared_ptr<const IProtocoller> protocoller,
         std::shared_ptr<TesselSharedObjectHolder> holder);

  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t ProcessTrafficMessage(const uint32_t* direction,
                                      traffic_processing::IMessageData* message,
                                      uint32_t* result) override;

 private:
  // Makes the message object, labels it and sends it to `task`; throws on failure.
  void SendToTask(hOBJECT task, const uint32_t* direction,
                  traffic_processing::IMessageData* message) const;

  std::shared_ptr<TesselSharedObjectHolder> holder_;
  yra::Ref<traffic_processing::IConnection> connection_;
  std::shared_ptr<const IProtocoller> protocoller_;
};

}  // namespace tessel_adapter
