// A local-database request as the task carried it out, with what it found out about the
// message.
#pragma once

#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"

class cAntispamLocalDbReport
    : public as::records::Record<cAntispamLocalDbReport, cSerializable, 0x9C551100> {
 public:
  static constexpr tDWORD kBan = 5;    // put the message into the local database
  static constexpr tDWORD kUnban = 6;  // take it out again
  static constexpr tQWORD kNoId = ~tQWORD{0};

  cAntispamLocalDbReport() = default;

  tERROR CopyLevel(const cAntispamLocalDbReport& source) {
    using as::records::CopyString;
    ReportPid = source.ReportPid;
    CopyString(ReportUser, source.ReportUser);
    CopyString(ReportName, source.ReportName);
    CopyString(ReportFrom, source.ReportFrom);
    CopyString(ReportSubject, source.ReportSubject);
    CopyString(ReportInfo, source.ReportInfo);
    as::records::CopyBuffer(ReportMime, source.ReportMime);
    LocalDbId = source.LocalDbId;
    Request = source.Request;
    return ts::kOk;
  }

  tDWORD ReportPid = 0;  // the message's "MAILER_PID"
  as::HostString ReportUser;
  as::HostString ReportName;
  as::HostString ReportFrom;
  as::HostString ReportSubject;
  as::HostString ReportInfo;
  as::HostBlock ReportMime;
  tQWORD LocalDbId = 0;
  tDWORD Request = kBan;
};
