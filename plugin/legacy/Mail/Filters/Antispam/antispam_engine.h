// The verdict engine as the filter object sees it: antispam_impl::CAntispamFilter, whose
// implementation CZTAntispamFilter (ZTAntispamFilter.h) the filter's Init creates through
// MakeEngine. The engine has no lock of its own; the filter manager serialises the calls into
// one filter object, and with it into its engine.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "sdk/tessel/object.h"

class cAntispamSettings;
class cAntispamStatistics;
class cAntispamStatisticsEx;
class TrainParams_t;

namespace CAntispamCaller {
class CObjectToCheck;
}

namespace antispam_impl {

// Handed to the engine's Init: the settings it works with (shared with the filter object, which
// replaces the reference, never the record behind it) and the host object through which it
// traces and finds host services.
struct EngineInitData {
  std::shared_ptr<cAntispamSettings> Settings;
  hOBJECT Parent = nullptr;
};

// The engine interface. Every operation of this base answers errNotImplemented, except
// ResetAddressListsChanged, which does nothing.
//
// The object to check of Process, Train and BanMessageToLocalDb is the
// CAntispamCaller::CObjectSystemToCheck base of a CAntispamCaller::CObjectToCheck_hOS.
class CAntispamFilter {
 public:
  CAntispamFilter() = default;
  CAntispamFilter(const CAntispamFilter&) = delete;
  CAntispamFilter& operator=(const CAntispamFilter&) = delete;

  // The operations in slot order.
  virtual ~CAntispamFilter();
  virtual tERROR Init(tDWORD reserved, const EngineInitData* data);
  virtual tERROR GetStatistics(cAntispamStatistics* target);
  virtual tERROR Process(CAntispamCaller::CObjectToCheck* object, CheckResult* result, tDWORD mode,
                         cAntispamStatisticsEx* statistics);
  virtual tERROR Train(CAntispamCaller::CObjectToCheck* object, TrainParams_t* request, tDWORD mode,
                       cAntispamStatisticsEx* statistics);
  // The 32-bit changed flag of the user's address lists (not 0: changed).
  virtual tDWORD AddressListsChanged();
  virtual void ResetAddressListsChanged();
  virtual tERROR BanMessageToLocalDb(CAntispamCaller::CObjectToCheck* object, tQWORD* id);
  virtual tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high);
};

// Makes the engine a filter object's Init installs: the build's CZTAntispamFilter, unless a
// test has put its own factory in place. Null when the engine cannot be made.
std::shared_ptr<CAntispamFilter> MakeEngine();

using EngineFactory = std::shared_ptr<CAntispamFilter> (*)();

// For tests only: while it lives, MakeEngine calls `factory` instead of the build's one.
// Overrides nest; each puts back what was in place before it. Create and destroy it on the
// test's own thread, around the calls that make engines.
class ScopedEngineFactoryOverride {
 public:
  explicit ScopedEngineFactoryOverride(EngineFactory factory);
  ~ScopedEngineFactoryOverride();
  ScopedEngineFactoryOverride(const ScopedEngineFactoryOverride&) = delete;
  ScopedEngineFactoryOverride& operator=(const ScopedEngineFactoryOverride&) = delete;

 private:
  EngineFactory previous_;
};

}  // namespace antispam_impl
