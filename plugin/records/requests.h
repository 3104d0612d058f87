// Requests that other components send the task: training (two forms) and local-database
// requests. The task reads them; it never makes one.
#pragma once

#include <cstdint>

#include "plugin/records/antispam_statistics.h"
#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"

class cAntispamTrainRequest
    : public as::records::Record<cAntispamTrainRequest, cSerializable, 0x9C550100> {
 public:
  cAntispamTrainRequest() = default;

  // The report belongs to whoever made the request; a copy points at the same one.
  tERROR CopyLevel(const cAntispamTrainRequest& source) {
    EngineValue = source.EngineValue;
    Action = source.Action;
    MailerPid = source.MailerPid;
    Report = source.Report;
    return ts::kOk;
  }

  tDWORD EngineValue = 0;  // passed to the filter's Train
  int32_t Action = 0;      // a TrainParams_t action
  tDWORD MailerPid = 0;
  cAntispamStatisticsEx* Report = nullptr;  // where the result goes; null: the task makes one
};

class cAntispamTrainRequestEx
    : public as::records::Record<cAntispamTrainRequestEx, cSerializable, 0x9C550600> {
 public:
  cAntispamTrainRequestEx() = default;

  tERROR CopyLevel(const cAntispamTrainRequestEx& source) {
    EngineValue = source.EngineValue;
    Reserved1 = source.Reserved1;
    MailerPid = source.MailerPid;
    Action = source.Action;
    Reserved2[0] = source.Reserved2[0];
    Reserved2[1] = source.Reserved2[1];
    return as::records::CopyEmbedded(Report, source.Report);
  }

  tDWORD EngineValue = 0;
  tDWORD Reserved1 = 0;
  tDWORD MailerPid = 0;
  int32_t Action = 0;
  tDWORD Reserved2[2] = {0, 0};
  cAntispamStatisticsEx Report;  // receives the result
};

class cAntispamLocalDbRequest
    : public as::records::Record<cAntispamLocalDbRequest, cSerializable, 0x9C551000> {
 public:
  static constexpr tDWORD kBan = 5;
  static constexpr tDWORD kUnban = 6;
  static constexpr tQWORD kNoId = ~tQWORD{0};

  cAntispamLocalDbRequest() = default;

  tERROR CopyLevel(const cAntispamLocalDbRequest& source) {
    using as::records::CopyString;
    LocalDbId = source.LocalDbId;
    Request = source.Request;
    CopyString(User, source.User);
    CopyString(Name, source.Name);
    CopyString(From, source.From);
    CopyString(Subject, source.Subject);
    CopyString(Info, source.Info);
    as::records::CopyBuffer(Mime, source.Mime);
    return ts::kOk;
  }

  tQWORD LocalDbId = kNoId;  // the task writes the resulting id back here
  tDWORD Request = kBan;
  // What an unban reports about the message.
  as::HostString User;
  as::HostString Name;
  as::HostString From;
  as::HostString Subject;
  as::HostString Info;
  as::HostBlock Mime;
};
