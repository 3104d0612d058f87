#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"

#include <atomic>

#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

// Null: the build's factory. Read by any thread that initialises a filter object.
std::atomic<EngineFactory> g_override{nullptr};

}  // namespace

CAntispamFilter::~CAntispamFilter() = default;

tERROR CAntispamFilter::Init(tDWORD, const EngineInitData*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::GetStatistics(cAntispamStatistics*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::Process(CAntispamCaller::CObjectToCheck*, CheckResult*, tDWORD,
                                cAntispamStatisticsEx*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::Train(CAntispamCaller::CObjectToCheck*, TrainParams_t*, tDWORD,
                              cAntispamStatisticsEx*) {
  return ts::errNotImplemented;
}
tDWORD CAntispamFilter::AddressListsChanged() {
  return static_cast<tDWORD>(ts::errNotImplemented);
}
void CAntispamFilter::ResetAddressListsChanged() {}
tERROR CAntispamFilter::BanMessageToLocalDb(CAntispamCaller::CObjectToCheck*, tQWORD*) {
  return ts::errNotImplemented;
}
tERROR CAntispamFilter::UnbanMessageFromLocalDb(tDWORD, tDWORD) {
  return ts::errNotImplemented;
}

std::shared_ptr<CAntispamFilter> MakeEngine() {
  const EngineFactory factory = g_override.load(std::memory_order_acquire);
  return factory ? factory() : MakeZTAntispamFilter();
}

ScopedEngineFactoryOverride::ScopedEngineFactoryOverride(EngineFactory factory)
    : previous_(g_override.exchange(factory, std::memory_order_acq_rel)) {}

ScopedEngineFactoryOverride::~ScopedEngineFactoryOverride() {
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace antispam_impl
