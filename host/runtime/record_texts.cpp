/*
 * Copies the texts that report records refer to into owned strings, keyed by field name, so they
 * outlive the record. The type id picks the cast, so it must match what the pointer really refers
 * to.
 */
#include "host/runtime/record_texts.h"

#include "plugin/frame/host_string.h"
#include "plugin/records/report_records.h"

namespace host {
namespace {

std::u16string Text(const tHostString& str) {
  return std::u16string(as::StrView(str));
}

std::map<std::string, std::u16string> DetectTexts(const cDetectObjectInfo& info) {
  return {{"ObjectLabel", Text(info.ObjectLabel)}, {"DetectName", Text(info.DetectName)}};
}

}  // namespace

std::map<std::string, std::u16string> RecordTexts(tDWORD type_id, const void* record) {
  switch (type_id) {
    case cAntiMalwareReportEvent::kTypeId:
      return DetectTexts(*static_cast<const cAntiMalwareReportEvent*>(record));
    case cAPhishExReportEvent::kTypeId:
      return DetectTexts(*static_cast<const cAPhishExReportEvent*>(record));
    case cInfectedObjectInfo::kTypeId:
      return DetectTexts(*static_cast<const cInfectedObjectInfo*>(record));
    case cAPhishExPhishingDetect::kTypeId:
      return {{"Url", Text(static_cast<const cAPhishExPhishingDetect*>(record)->Url)}};
    default:
      // For an id without a case the record is never read, and the map is empty.
      return {};
  }
}

}  // namespace host
