#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"

#include "sdk/tessel/result_codes.h"

// The filter's working operations are not built yet: each answers "Not implemented" so that a
// caller sees a plain failure, never a success.
CAntispamFilter::CAntispamFilter(const tObjectHeader& header) : cAntispamFilter(header) {}
CAntispamFilter::~CAntispamFilter() = default;

tERROR CAntispamFilter::Process(tDWORD*, tBOOL, tDWORD*, hOBJECT, tDWORD, cAntispamStatisticsEx*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::Train(TrainParams_t*, hOBJECT, tDWORD, cAntispamStatisticsEx*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::SetState(tDWORD) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::GetStatistics(cSerializable*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::SetSettings(const cSerializable*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::GetSettings(cSerializable*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::Init() {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::BanMessageToLocalDb(hOBJECT, tQWORD*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::UnbanMessageFromLocalDb(tDWORD, tDWORD) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::UnbanMessageFromLocalDbByObject(hOBJECT) {
  return ts::errNotImplemented;
}

tERROR CAntispamFilter::OnClosing() {
  return ts::kOk;
}
