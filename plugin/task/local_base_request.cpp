/*
 * Carries out a ban or unban request against the filter's local base and fills a report about the
 * message concerned. The request runs inside the manager's access guard, so the filter object
 * stays alive and locked until the report is complete. A ban takes the report's details from the
 * message itself and from the process that handed it over, while an unban copies them from the
 * request. The report's LocalDbId links the two: a ban has the filter write it, and an unban reads
 * it to choose how to find the entry.
 */
#include "plugin/task/local_base_request.h"

#include "plugin/frame/host_buffer.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"

namespace ot::antispam {
namespace {

// The filter takes an id as two 32-bit halves: 0x0000000500000007 gives 7 here and 5 from
// HighHalf.
tDWORD LowHalf(tQWORD id) {
  return static_cast<tDWORD>(id & 0xFFFFFFFFu);
}
tDWORD HighHalf(tQWORD id) {
  return static_cast<tDWORD>(id >> 32);
}

tDWORD LevelFor(tERROR err) {
  return ts::Failed(err) ? as::kTraceError : as::kTraceTask;
}

// The user the process `pid` runs as, from a process-info object of the host.
tERROR ReadProcessUser(tDWORD pid, tHostString& user) {
  hOBJECT root = as::Root();
  if (!root) return ts::errNotInitialized;
  const tHostServices* sys = root->sys;
  hOBJECT process = nullptr;
  tERROR err = sys->CreateObject(root, &process, ts::IID_PROCESS, 0, 0);
  if (ts::Failed(err)) return err;
  // The pid has to be set before CreateObjectDone, which completes the object for that process;
  // the user name is read only after that.
  err = sys->SetNumber(process, ts::pgPROCESS_ID, pid);
  if (ts::Succeeded(err)) {
    err = sys->CreateObjectDone(process);
    // A refused initialisation has ended the object already.
    if (ts::Failed(err)) return err;
    err = as::ReadStringProperty(process, user, ts::pgPROCESS_USER_NAME);
  }
  // A failed SetNumber or name read also ends up here, so the object is closed and the first error
  // is still returned.
  sys->CloseObject(process);
  return err;
}

// The whole byte stream behind the view `os`.
tERROR ReadMime(hOBJECT task, hOBJECT os, tHostBlock& mime) {
  // A null view counts as a missing stream, so both give errUnspecified and one trace line.
  hOBJECT io = os ? os->sys->GetObject(os, ts::pgMESSAGE_IO) : nullptr;
  if (!io) {
    as::Trace(task, as::kTraceError, "as\tCan't extract MIME");
    return ts::errUnspecified;
  }
  const tIOMethods& stream = *ts::MethodsOf<tIOMethods>(io);
  tQWORD size = 0;
  tERROR err = stream.GetSize(io, &size);
  if (ts::Failed(err)) return err;
  const auto bytes = static_cast<tDWORD>(size);
  err = as::BufferResize(mime, bytes);
  if (ts::Failed(err)) return err;
  tDWORD read = 0;
  // Reads from offset 0 into the block sized above. If 1000 bytes were reported and 900 arrive,
  // the block is cut to 900.
  err = stream.SeekRead(io, &read, 0, mime.data, bytes);
  // A stream that delivers less than it reported leaves no zero bytes in the report.
  if (ts::Succeeded(err) && read < bytes) as::BufferResize(mime, read);
  return err;
}

// Stops at the first failure, leaving the fields filled so far in the report; ReportPid is set
// before the user lookup can fail.
tERROR FillReportFromMessage(hOBJECT task, hOBJECT message, cAntispamLocalDbReport& report) {
  const tHostServices* sys = message->sys;
  report.ReportPid = sys->GetNumber(message, filter_props::MAILER_PID);
  tERROR err = ReadProcessUser(report.ReportPid, report.ReportUser);
  if (ts::Failed(err)) return err;

  CAntispamCaller::CObjectToCheck_hObject wrapped(message);
  CAntispamCaller::CObjectToCheck_hOS view(wrapped);
  // Each entry refers to a string of the report, so the loop below writes straight into it.
  const struct {
    tHostString& field;
    tPROPID id;
  } fields[] = {{report.ReportName, ts::pgOBJECT_NAME},
                {report.ReportInfo, ts::pgMESSAGE_INFO},
                {report.ReportSubject, ts::pgMESSAGE_SUBJECT},
                {report.ReportFrom, ts::pgMESSAGE_FROM}};
  // Without a view the four strings are left alone, and ReadMime then turns the null view into the
  // error returned.
  if (view.Os) {
    for (const auto& f : fields) {
      err = as::ReadStringProperty(view.Os, f.field, f.id);
      if (ts::Failed(err)) return err;
    }
  }
  return ReadMime(task, view.Os, report.ReportMime);
}

// ReportPid is not touched, since nothing is copied to it from the request.
void CopyRequestToReport(const cAntispamLocalDbRequest& request, cAntispamLocalDbReport& report) {
  using as::records::CopyString;
  report.Request = cAntispamLocalDbRequest::kUnban;
  as::records::CopyBuffer(report.ReportMime, request.Mime);
  CopyString(report.ReportInfo, request.Info);
  CopyString(report.ReportFrom, request.From);
  CopyString(report.ReportSubject, request.Subject);
  CopyString(report.ReportUser, request.User);
  CopyString(report.ReportName, request.Name);
  report.LocalDbId = request.LocalDbId;
}

tERROR Ban(hOBJECT task, iAntispamFilter& filter, hOBJECT message, cAntispamLocalDbReport& report) {
  if (!message) return ts::errParameterInvalid;
  const tERROR err = filter.BanMessageToLocalDb(message, &report.LocalDbId);
  as::Trace(task, LevelFor(err),
            "as\tProcessLocalBase: BanMessageToLocalDb %terr, localBaseId=%I64u", err,
            report.LocalDbId);
  if (ts::Failed(err)) return err;
  // The ban has already succeeded here, so an error from this call concerns only the report.
  return FillReportFromMessage(task, message, report);
}

tERROR Unban(hOBJECT task, iAntispamFilter& filter, hOBJECT message,
             const cAntispamLocalDbRequest& request, const tDWORD* size,
             cAntispamLocalDbReport& report) {
  tERROR err;
  // The id the report holds on entry decides: kNoId lets the filter identify the entry from the
  // message object, any other value names the entry directly and the message is not used.
  if (report.LocalDbId == cAntispamLocalDbReport::kNoId) {
    err = filter.UnbanMessageFromLocalDbByObject(message);
    as::Trace(task, LevelFor(err), "as\tProcessLocalBase: UnbanMessageFromLocalDbByObject %terr",
              err);
  } else {
    err = filter.UnbanMessageFromLocalDb(LowHalf(report.LocalDbId), HighHalf(report.LocalDbId));
    as::Trace(task, LevelFor(err),
              "as\tProcessLocalBase: UnbanMessageFromLocalDb %terr, localBaseId=%I64u", err,
              report.LocalDbId);
  }
  if (ts::Failed(err)) return err;
  if (size != TS_MSG_RECORD || request.Request != cAntispamLocalDbRequest::kUnban)
    return ts::errParameterInvalid;
  CopyRequestToReport(request, report);
  return err;
}

}  // namespace

tERROR RunLocalBaseRequest(hOBJECT task, CFilterManager& manager, hOBJECT message,
                           const cAntispamLocalDbRequest& request, const tDWORD* size,
                           cAntispamLocalDbReport& report) {
  // WithFilter calls the lambda before it returns, so capturing by reference is sound. The filter
  // is checked before the kind of request, so errObjectNotCreated takes precedence over
  // errParameterInvalid.
  return manager.WithFilter([&](iAntispamFilter* filter) -> tERROR {
    if (!filter) return ts::errObjectNotCreated;
    switch (request.Request) {
      case cAntispamLocalDbRequest::kBan:
        return Ban(task, *filter, message, report);
      case cAntispamLocalDbRequest::kUnban:
        return Unban(task, *filter, message, request, size, report);
      default:
        return ts::errParameterInvalid;
    }
  });
}

}  // namespace ot::antispam
