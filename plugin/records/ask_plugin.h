// The task's question to the mail-client plug-ins: has one of you already answered for this
// message?
#pragma once

#include "plugin/records/serializable.h"

class cAntispamAskPlugin
    : public as::records::Record<cAntispamAskPlugin, cSerializable, 0x9C550C00> {
 public:
  cAntispamAskPlugin() = default;

  tERROR CopyLevel(const cAntispamAskPlugin& source) {
    MailerPid = source.MailerPid;
    ProtocolType = source.ProtocolType;
    PluginMask = source.PluginMask;
    return ts::kOk;
  }

  tDWORD MailerPid = 0;     // the message's "MAILER_PID"
  tDWORD ProtocolType = 0;  // the message's "PROTOCOL_TYPE"
  tDWORD PluginMask = 0;    // CheckExternalPluginMessages of the settings
};
