// The protocol adapters of the traffic filters: what each mail protocol adds to the host message
// object a traffic message becomes, and the custom properties they write, registered once for
// all three.
#pragma once

#include <memory>

#include "sdk/tessel/object.h"
#include "sdk/yra/traffic_processing.h"

namespace tessel_adapter {

// PROTOCOL_TYPE values, as the task reads them.
constexpr tDWORD kProtocolTypeSmtp = 1;
constexpr tDWORD kProtocolTypePop3 = 2;
constexpr tDWORD kProtocolTypeImap = 3;

// The ids of the six custom properties of a traffic message.
struct IoProperties {
  // Registers the six names with the host through `root`, in the order of the fields. Throws
  // CheckFailedException naming the property's line when the host refuses one.
  explicit IoProperties(hOBJECT root);

  tPROPID MESSAGE_IS_INCOMING = 0;
  tPROPID MAILMESSAGE_OS_PID = 0;
  tPROPID MAILER_PID = 0;
  tPROPID MAILER_TID = 0;
  tPROPID MESSAGE_CHECK_ONLY = 0;
  tPROPID PROTOCOL_TYPE = 0;
};

class IProtocoller {
 public:
  explicit IProtocoller(std::shared_ptr<const IoProperties> properties)
      : properties_(std::move(properties)) {}
  IProtocoller(const IProtocoller&) = delete;
  IProtocoller& operator=(const IProtocoller&) = delete;

  // The operations in slot order.
  virtual uint32_t GetProtocolId() const = 0;
  // Labels `message` with where it comes from and who receives it. Throws
  // CheckResultFailedException when the connection cannot name its client; otherwise answers
  // the result of the last property written.
  virtual tERROR FillMessageProperties(const uint32_t* direction,
                                       traffic_processing::IConnection* connection,
                                       hOBJECT message) const = 0;
  virtual ~IProtocoller() = default;

 protected:
  // What every protocol writes first.
  void FillCommonProperties(const uint32_t* direction, traffic_processing::IConnection* connection,
                            hOBJECT message) const;
  const IoProperties& Properties() const { return *properties_; }

 private:
  std::shared_ptr<const IoProperties> properties_;
};

class Imap final : public IProtocoller {
 public:
  using IProtocoller::IProtocoller;
  uint32_t GetProtocolId() const override { return traffic_processing::kProtocolImap; }
  tERROR FillMessageProperties(const uint32_t* direction,
                               traffic_processing::IConnection* connection,
                               hOBJECT message) const override;
};

class Pop3 final : public IProtocoller {
 public:
  using IProtocoller::IProtocoller;
  uint32_t GetProtocolId() const override { return traffic_processing::kProtocolPop3; }
  tERROR FillMessageProperties(const uint32_t* direction,
                               traffic_processing::IConnection* connection,
                               hOBJECT message) const override;
};

// Mail the client sends is checked, never reported as received: it carries the check-only mark.
class Smtp final : public IProtocoller {
 public:
  using IProtocoller::IProtocoller;
  uint32_t GetProtocolId() const override { return traffic_processing::kProtocolSmtp; }
  tERROR FillMessageProperties(const uint32_t* direction,
                               traffic_processing::IConnection* connection,
                               hOBJECT message) const override;
};

}  // namespace tessel_adapter
