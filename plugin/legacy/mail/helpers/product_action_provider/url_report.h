// What a report event and a threats-list update about one URL hold alike, whichever sender
// makes them, and how they are sent to the host.
#pragma once

#include "plugin/records/report_records.h"
#include "sdk/tessel/object.h"

namespace ot::helpers {

constexpr tDWORD kObjectTypeUrl = 0x10006;
constexpr tDWORD kObjectActionReport = 4;  // the action a report event names

// Detection statuses a report can carry.
constexpr tDWORD kStatusDetected = 0x21;
constexpr tDWORD kStatusNotDetected = 0x22;
constexpr tDWORD kStatusNone = 1;
constexpr tDWORD kStatusOnThreatsList = 2;   // a URL the URL-reputation check found
constexpr tDWORD kStatusPhishingThreat = 4;  // a URL the anti-phishing session found

struct UrlDetection {
  tDWORD object_pid;
  const tHostString& url;
  tDWORD status;
  tDWORD source;
  tDWORD method;
  tDWORD verdict;
};

// Fills the detection fields of `info` and stamps it with the report time. A URL that cannot
// be copied answers the host's error; the record must not be sent then.
tERROR DescribeUrl(cDetectObjectInfo& info, const UrlDetection& detection);

// The ask words of a report event with this detection status.
void SetAskWords(cAskObjectAction& ask, tDWORD status);

// Sends the record on `object` as a message of `msg_class` and answers the receivers' result.
tERROR SendRecord(hOBJECT object, tDWORD msg_class, cSerializable& record);

}  // namespace ot::helpers
