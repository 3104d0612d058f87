// The task's message callback: which mail is checked, the question to mail-client plug-ins,
// training and local-database requests, and the reports sent back to the host.
#include "plugin/frame/trace.h"
#include "plugin/records/ask_plugin.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/requests.h"
#include "plugin/records/train_params.h"
#include "plugin/task/local_base_request.h"
#include "plugin/task/task.h"
#include "plugin/task/task_properties.h"
#include "sdk/tessel/ids.h"

namespace ot::antispam {
namespace {

constexpr tDWORD kProtocolImap = 3;
// Both verdict bits are read from ProcessWord2 after the filter has run. Spam is tested first, so
// a value of 0xC0, with both bits set, counts as spam.
constexpr tDWORD kVerdictFlagSpam = 0x40;
constexpr tDWORD kVerdictFlagProbableSpam = 0x80;

// The bit of CheckExternalPluginMessages that allows messages of a source kind (the message id).
tDWORD SourceFlag(tDWORD msg_id) {
  // Ids 1 to 5 map to bits 0x2 to 0x20, so id 3 gives 0x8. Any other id gives 0, which no settings
  // mask can match, and the range test also keeps the shift below the width of the word.
  return msg_id >= 1 && msg_id <= 5 ? 1u << msg_id : 0;
}

// An uninitialised filter object cancels; to the host that is no failure.
tERROR Uncancelled(tERROR err) {
  return err == ts::errOperationCanceled ? ts::kOk : err;
}

// The size argument carries the marker TS_MSG_RECORD instead of a byte count; the handlers below
// test for the same marker before they cast a buffer to a record. Callers that only announce a
// report ignore the result, while the plug-in question depends on it.
tERROR SendRecord(hOBJECT obj, tDWORD msg_class, cSerializable& record) {
  return obj->sys->SendMsg(obj, msg_class, 0, nullptr, &record, TS_MSG_RECORD);
}

}  // namespace

// Runs on whatever thread the host uses. The task also subscribes to its own state-change message,
// which leaves at the first test and is never counted as a callback in flight.
tERROR CTask::OnMessage(tDWORD msg_class, tDWORD msg_id, hOBJECT sender, hOBJECT ctx, void* buffer,
                        tDWORD* size) {
  if (msg_class != kMsgCheckMessage && msg_class != kMsgCheckTrafficMessage &&
      msg_class != kMsgTrainMessage && msg_class != kMsgLocalDbRequest)
    return ts::kOk;
  // A closing task takes no more work; work begun before waits the closing out.
  if (!EnterCallback()) return ts::kOk;
  // Leaves the callback on every return path and on an exception. An entry left behind would keep
  // WaitForCallbacks, and so OnClosing on another thread, waiting forever.
  struct Leave {
    CTask* task;
    ~Leave() { task->LeaveCallback(); }
  } leave{this};
  switch (msg_class) {
    case kMsgTrainMessage:
      return OnTrainRequest(ctx, buffer, size);
    case kMsgLocalDbRequest:
      return OnLocalDbRequest(ctx, buffer, size);
    // Only the two check classes get this far, and both are handled alike: the sender, not the
    // class, decides whether the message counts as traffic.
    default:
      return OnCheckRequest(msg_id, sender, ctx, buffer, size);
  }
}

// Decides whether the message is to be checked at all, lets a mail-client plug-in take over IMAP
// traffic, then has the filter check incoming mail or learn from outgoing mail. The verdict goes
// back through the sender's own record, and the report goes out as a separate message.
tERROR CTask::OnCheckRequest(tDWORD msg_id, hOBJECT sender, hOBJECT message, void* buffer,
                             tDWORD* size) {
  // One copy taken under the task lock serves the whole call, so a settings change halfway cannot
  // mix old and new switches.
  const MessageSwitches switches = ReadSwitches();
  // With a mask of 0x0C, id 3 yields 0x08 and passes, while id 4 yields 0x10 & 0x0C = 0 and is
  // skipped unless it is traffic.
  const tDWORD source_flag = switches.check_external & SourceFlag(msg_id);
  const bool traffic = sender && sys()->GetNumber(sender, ts::pgPLUGIN_ID) == ts::PID_ANTISPAM;
  // Traffic depends on its own switch alone and needs no source bit; everything else needs its
  // source bit and ignores the traffic switch.
  if ((!switches.check_traffic && traffic) || (!source_flag && !traffic)) {
    as::Trace(handle(), as::kTraceTask,
              AS_MARKED("as\tAnti-spam Task: CheckTrafficMonitorMessages = %u, "
                        "CheckExternalPluginMessages = %u, skipping message"),
              switches.check_traffic, source_flag);
    return ts::kOk;
  }

  tERROR err = ts::kOk;
  auto* params =
      size == TS_MSG_RECORD
          ? as::records::RecordCast<cMCProcessParams>(static_cast<cSerializable*>(buffer))
          : nullptr;
  if (params && state() == kTaskStateRunning) {
    as::Trace(handle(), as::kTraceTask,
              AS_MARKED("as\tAnti-spam Task: isTrafficProcessingMessage = %u"), traffic ? 1u : 0u);

    // Only complete checks of incoming IMAP traffic are offered to the plug-ins, and only while
    // some external source is enabled. A check-only message skips the question and goes straight
    // to the filter.
    if (traffic && switches.check_external && message &&
        sys()->GetBool(message, task_props::MESSAGE_IS_INCOMING) &&
        !sys()->GetNumber(message, task_props::MESSAGE_CHECK_ONLY) &&
        sys()->GetNumber(message, task_props::PROTOCOL_TYPE) == kProtocolImap) {
      cAntispamAskPlugin ask;
      ask.MailerPid = sys()->GetNumber(message, task_props::MAILER_PID);
      ask.ProtocolType = sys()->GetNumber(message, task_props::PROTOCOL_TYPE);
      ask.PluginMask = switches.check_external;
      // Only kFalse means that a plug-in has answered. Any other result, a failed send included,
      // falls through to the check here, so an unanswered question does not let mail pass
      // unchecked.
      if (SendRecord(handle(), kMsgAskPlugin, ask) == ts::kFalse) {
        as::Trace(handle(), as::kTraceTask,
                  AS_MARKED("as\tAnti-spam Task: (check on-traffic) plugin's response received, "
                            "skipping"));
        return ts::kOk;
      }
      as::Trace(handle(), as::kTraceTask,
                AS_MARKED("as\tAnti-spam Task: (check on-traffic) plugin's response is not "
                          "received, checking"));
    }

    if (manager_ && message) {
      const bool incoming = sys()->GetBool(message, task_props::MESSAGE_IS_INCOMING) != 0;
      if (switches.incoming_only && !incoming) {
        as::Trace(handle(), as::kTraceTask,
                  AS_MARKED("as\tAnti-spam Task: CheckIncomingMessagesOnly = 1, outgoing message "
                            "is skipped"));
        return ts::kOk;
      }
      cAntispamStatisticsEx report;
      if (incoming) {
        as::Trace(handle(), as::kTraceProfiling,
                  AS_MARKED("as\t[Profiling] Anti-spam Task: before process request"));
        // A message that a mail-client plug-in hands over may carry the traffic check's verdict.
        const tBOOL header_verdict = switches.check_traffic && !traffic;
        // Stays 0 unless the filter sets it. A nonzero value suppresses the report and leaves
        // ProcessWord3 as the sender set it.
        tDWORD found = 0;
        // ProcessWord2 is passed by address and its verdict bits are read back below, whereas
        // ProcessWord1 goes in by value.
        err = manager_->Process(&params->ProcessWord2, header_verdict, &found, message,
                                params->ProcessWord1, &report);
        as::Trace(handle(), as::kTraceProfiling,
                  AS_MARKED("as\t[Profiling] Anti-spam Task: after process request"));
        if (err == ts::errOperationCanceled) {
          err = ts::kOk;
        } else if (err < 0) {
          // A failed check sends no report.
        } else if (found) {
          as::Trace(handle(), as::kTraceDetail,
                    AS_MARKED("as\tAnti-spam Task: messsage was previously checked on traffic, "
                              "skip report event sending"));
        } else {
          // Written before the check-only test, so a check-only request still gets its reason and
          // flags back in the record; only the report message is withheld.
          params->ProcessWord3 = static_cast<tDWORD>(report.Reason);
          const tDWORD flags = params->ProcessWord2;
          // Yields 2 for spam, 1 for probable spam and 0 for neither: flags of 0x80 give 1, flags
          // of 0x40 give 2.
          report.ReportVerdict = (flags & kVerdictFlagSpam)           ? 2
                                 : (flags & kVerdictFlagProbableSpam) ? 1
                                                                      : 0;
          // A number property (the traffic adapter writes 1), read as a truth value.
          if (sys()->GetNumber(message, task_props::MESSAGE_CHECK_ONLY) == 0) {
            report.IsTrainingReport = 0;
            SendRecord(handle(), kMsgReport, report);
          }
        }
      } else {
        // Outgoing mail, while every message is checked, teaches the filter what is not spam.
        TrainParams_t request(TrainParams_t::kTrainNotSpam);
        err = manager_->Train(&request, message, params->ProcessWord1, &report);
        if (err >= 0) {
          report.ReportVerdict = 0;
          report.IsTrainingReport = 1;
          SendRecord(handle(), kMsgReport, report);
        }
        // Has to follow the report test above: a cancellation turned into kOk any earlier would
        // send a report for training that never took place.
        err = Uncancelled(err);
      }
      as::Trace(handle(), as::kTraceProfiling,
                AS_MARKED("as\t[Profiling] Anti-spam Task: exit msg handler"));
    }
  }
  if (!message && state() == kTaskStateRunning) return ts::kFalse;
  return err;
}

// Accepts two record types that differ in where the report lives: the first may point to one or
// leave it null, the second contains it. After that both take the same path through the filter.
tERROR CTask::OnTrainRequest(hOBJECT message, void* buffer, tDWORD* size) {
  tERROR err = ts::kOk;
  if (size == TS_MSG_RECORD) {
    if (!buffer) return ts::kOk;  // no record is no training record
    auto* record = static_cast<cSerializable*>(buffer);
    int32_t action = 0;
    tDWORD engine_value = 0;
    tDWORD mailer_pid = 0;
    // Declared outside the branches because `report` may point to it until the report has been
    // sent.
    cAntispamStatisticsEx local_report;
    cAntispamStatisticsEx* report = nullptr;
    if (auto* request = as::records::RecordCast<cAntispamTrainRequest>(record)) {
      action = request->Action;
      engine_value = request->EngineValue;
      mailer_pid = request->MailerPid;
      report = request->Report;
      if (!report) {
        local_report.ObjectPid = request->MailerPid;
        report = &local_report;
      }
    } else if (auto* request_ex = as::records::RecordCast<cAntispamTrainRequestEx>(record)) {
      action = request_ex->Action;
      engine_value = request_ex->EngineValue;
      mailer_pid = request_ex->MailerPid;
      report = &request_ex->Report;
    } else {
      return ts::kOk;
    }
    if (manager_) {
      // Fills in the mailer process only where the message has none, and does so before training,
      // which is given the same message.
      if (message && sys()->GetNumber(message, task_props::MAILER_PID) == 0)
        sys()->SetNumber(message, task_props::MAILER_PID, mailer_pid);
      // The filter works on this copy of the action and may change it, while `action` keeps what
      // was asked for. The verdict below follows the copy; the test for kTrainBegin follows the
      // request.
      TrainParams_t params(action);
      err = manager_->Train(&params, message, engine_value, report);
      if (err >= 0) {
        // The filter may have turned the action into what the message is now marked as.
        switch (params.Action) {
          case TrainParams_t::kTrainSpam:
          case TrainParams_t::kCorrectToSpam:
            report->ReportVerdict = 2;
            break;
          case TrainParams_t::kTrainNotSpam:
          case TrainParams_t::kCorrectToNotSpam:
            report->ReportVerdict = 0;
            break;
          // Other actions say nothing about the message, so ReportVerdict keeps the value it had.
          default:
            break;
        }
        report->IsTrainingReport = 1;
        SendRecord(handle(), kMsgReport, *report);
      }
      err = Uncancelled(err);
      // Returns the filter's own result; falling through would answer kFalse for a begin request
      // that comes without a message.
      if (action == TrainParams_t::kTrainBegin) return err;
    }
  }
  if (!message && state() == kTaskStateRunning) return ts::kFalse;
  return err;
}

// A request that is no such record, or that arrives while the task is not running, is answered
// with kOk and its LocalDbId stays untouched.
tERROR CTask::OnLocalDbRequest(hOBJECT message, void* buffer, tDWORD* size) {
  auto* request =
      size == TS_MSG_RECORD
          ? as::records::RecordCast<cAntispamLocalDbRequest>(static_cast<cSerializable*>(buffer))
          : nullptr;
  if (!request || state() != kTaskStateRunning || !manager_) return ts::kOk;
  as::Trace(handle(), as::kTraceProfiling,
            AS_MARKED("as\t[Profiling] Anti-spam Task: before request to local base"));
  cAntispamLocalDbReport report;
  report.LocalDbId = request->LocalDbId;
  report.Request = request->Request;
  const tERROR err = RunLocalBaseRequest(handle(), *manager_, message, *request, size, report);
  // Copied back so that the requester learns the id of a newly added message, which it needs to
  // name that message later.
  request->LocalDbId = report.LocalDbId;
  as::Trace(handle(), as::kTraceProfiling,
            AS_MARKED("as\t[Profiling] Anti-spam Task: after request to local base"));
  if (err >= 0) SendRecord(handle(), kMsgLocalDbReport, report);
  as::Trace(handle(), as::kTraceProfiling,
            AS_MARKED("as\t[Profiling] Anti-spam Task: exit msg handler"));
  return err;
}

}  // namespace ot::antispam
