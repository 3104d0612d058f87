/*
 * Fills the fields that both kinds of URL report share, sets the answer words of a report event,
 * and sends finished records to the host.
 */
#include "plugin/legacy/mail/helpers/product_action_provider/url_report.h"

#include "plugin/frame/host_string.h"
#include "plugin/legacy/mail/helpers/product_action_provider/report_time.h"

namespace ot::helpers {

tERROR DescribeUrl(cDetectObjectInfo& info, const UrlDetection& detection) {
  // The URL serves as both label and detection name. The copies come first because only they can
  // fail; after a failure the other fields are not filled in.
  if (const tERROR err = as::StrCopy(info.ObjectLabel, detection.url); ts::Failed(err)) return err;
  if (const tERROR err = as::StrCopy(info.DetectName, detection.url); ts::Failed(err)) return err;
  info.ProcessId = detection.object_pid;  // the high half stays 0
  info.ObjectType = kObjectTypeUrl;
  info.ObjectStatus = detection.status;
  info.DetectSource = detection.source;
  info.DetectMethod = detection.method;
  info.DetectVerdict = detection.verdict;
  info.DetectTime = CurrentReportTime();
  return ts::kOk;
}

void SetAskWords(cAskObjectAction& ask, tDWORD status) {
  // Status 0x21 gives 0x20, 0x22 gives 0x10, and any other, such as kStatusNone, gives 0x100.
  const tDWORD answer = status == kStatusDetected      ? 0x20
                        : status == kStatusNotDetected ? 0x10
                                                       : 0x100;
  ask.AskWord1 = answer;
  ask.AskWord5 = answer;
  ask.AskWord2 = 0x10;
  ask.AskWord3 = 0x30;
  ask.AskWord4 = 0x30;
}

tERROR SendRecord(hOBJECT object, tDWORD msg_class, cSerializable& record) {
  // `object` is used without a null test, so callers must check it first, as ReportSender does
  // with its parent.
  return object->sys->SendMsg(object, msg_class, 0, nullptr, &record, TS_MSG_RECORD);
}

}  // namespace ot::helpers
