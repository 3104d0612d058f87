/*
 * Registers the custom properties of a mail message and fills them in for IMAP, POP3 and SMTP. An
 * IoProperties object must be built first, because the adapters write through the ids it receives
 * from the host and share that one read-only set. Each FillMessageProperties runs the common step,
 * which labels origin, direction and client process, and then adds its protocol's own marks.
 * PROTOCOL_TYPE is written last, so its result is the one the caller gets.
 */
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/protocollers.h"

#include "plugin/frame/interface_query.h"
#include "plugin/frame/throw_site.h"
#include "sdk/tessel/ids.h"

namespace tessel_adapter {
namespace {

constexpr char kSource[] = "legacy/Mail/Filters/Antispam/mail_protocollers/protocollers";
constexpr char kConnectionInfoSource[] =
    "traffic_processing/traffic_monitor/connection_info_wrapper";
constexpr int32_t kConnectionInfoLine = 20;
// The first property's line; each next property is one line further.
constexpr int32_t kFirstPropertyLine = 18;

}  // namespace

// The table holds pointers to this object's own id fields, so each registration fills its field
// directly. The first refusal throws out of the constructor, and the remaining names are then not
// registered.
IoProperties::IoProperties(hOBJECT root) {
  const struct {
    const char* name;
    tDWORD type_code;
    tPROPID* id;
  } properties[] = {
      {"MESSAGE_IS_INCOMING", ts::kCustomPropBool, &MESSAGE_IS_INCOMING},
      {"MAILMESSAGE_OS_PID", ts::kCustomPropDword, &MAILMESSAGE_OS_PID},
      {"MAILER_PID", ts::kCustomPropDword, &MAILER_PID},
      {"MAILER_TID", ts::kCustomPropDword, &MAILER_TID},
      {"MESSAGE_CHECK_ONLY", ts::kCustomPropDword, &MESSAGE_CHECK_ONLY},
      {"PROTOCOL_TYPE", ts::kCustomPropDword, &PROTOCOL_TYPE},
  };
  // Counts along with the table so that a failure tells which name was refused: the first reports
  // 18 and the sixth, PROTOCOL_TYPE, reports 23. Reordering the table changes what these numbers
  // mean.
  int32_t line = kFirstPropertyLine;
  for (const auto& p : properties) {
    const tERROR err = root->sys->RegisterCustomProperty(root, p.id, p.name, p.type_code);
    as::Check(ts::Succeeded(err), {kSource, line, __func__});
    ++line;
  }
}

// `direction`, `connection` and `message` are used without a null check, so callers must pass
// valid pointers.
void IProtocoller::FillCommonProperties(const uint32_t* direction,
                                        traffic_processing::IConnection* connection,
                                        hOBJECT message) const {
  const tHostServices* sys = message->sys;
  const IoProperties& p = Properties();
  sys->SetNumber(message, ts::pgOBJECT_ORIGIN, ts::kObjectOriginMailTraffic);
  sys->SetNumber(message, p.MAILMESSAGE_OS_PID, ts::PID_MSOE);
  // Any direction value other than kDirectionIncoming is recorded as not incoming.
  sys->SetBool(message, p.MESSAGE_IS_INCOMING,
               *direction == traffic_processing::kDirectionIncoming ? 1 : 0);
  uint32_t process_id = 0;
  uint32_t thread_id = 0;
  // A failure throws here, when origin, MAILMESSAGE_OS_PID and direction are already on the
  // message but the client's ids and PROTOCOL_TYPE are not.
  as::CheckResult(connection->GetClientProcess(&process_id, &thread_id),
                  {kConnectionInfoSource, kConnectionInfoLine, __func__});
  sys->SetNumber(message, p.MAILER_PID, process_id);
  sys->SetNumber(message, p.MAILER_TID, thread_id);
}

tERROR Imap::FillMessageProperties(const uint32_t* direction,
                                   traffic_processing::IConnection* connection,
                                   hOBJECT message) const {
  FillCommonProperties(direction, connection, message);
  return message->sys->SetNumber(message, Properties().PROTOCOL_TYPE, kProtocolTypeImap);
}

tERROR Pop3::FillMessageProperties(const uint32_t* direction,
                                   traffic_processing::IConnection* connection,
                                   hOBJECT message) const {
  FillCommonProperties(direction, connection, message);
  return message->sys->SetNumber(message, Properties().PROTOCOL_TYPE, kProtocolTypePop3);
}

tERROR Smtp::FillMessageProperties(const uint32_t* direction,
                                   traffic_processing::IConnection* connection,
                                   hOBJECT message) const {
  FillCommonProperties(direction, connection, message);
  // The mark goes in before PROTOCOL_TYPE, which keeps the returned result that of the protocol
  // write, as for the other two.
  message->sys->SetNumber(message, Properties().MESSAGE_CHECK_ONLY, 1);
  return message->sys->SetNumber(message, Properties().PROTOCOL_TYPE, kProtocolTypeSmtp);
}

}  // namespace tessel_adapter
