// TBUL, the URL-reputation service: lists of dangerous and of known web addresses, asked one
// URL at a time through a checker. The plug-in gets the service from the component service
// locator, makes one checker per message, looks its URLs up in order and releases both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/yra/base.h"

namespace yra {

constexpr iid_t IID_TBUL = 0xDCE7729B;

// How a checker works; given when it is made.
struct TbulCheckerParams {
  // 2: look each URL up in every list the service holds. The only mode callers use; a service
  // answers errParameterInvalid for a mode it does not know.
  uint8_t mode = 2;
  // The longest one lookup may take, in milliseconds. A URL the service cannot judge in time
  // is answered as unknown (detected 0, category 0) with success: a failed lookup ends the
  // caller's whole URL check, an unknown URL only leaves it without a finding.
  uint32_t timeout_ms = 2000;
};

// Lists a URL can be found in. A URL in no list is unknown; a URL in a list but not detected
// is one the service knows and holds safe.
constexpr uint8_t kTbulCategoryUnknown = 0;
constexpr uint8_t kTbulCategoryMalicious = 1;
constexpr uint8_t kTbulCategoryPhishing = 2;  // callers give these findings a reason of their own
constexpr uint8_t kTbulCategoryUnwanted = 3;

// What a lookup answers for one URL. Callers preset it to (0, 0); a failed lookup may leave
// it as it was.
struct TbulLookupResult {
  uint8_t detected = 0;  // non-zero: the URL is listed as dangerous
  uint8_t category = kTbulCategoryUnknown;
};

// [host imp] One checker serves one caller thread; it may keep what it learnt between lookups.
class ITbulChecker : public IObject {
 public:
  // `url` is zero-terminated narrow text (the host's code page -14), as the message wrote it
  // after normalisation; the checker neither frees nor keeps it. A failure (a negative code)
  // means the lookup could not be made at all, not that the URL is bad.
  // /*out*/ result
  virtual result_t CheckUrl(const char* url, TbulLookupResult* result) = 0;

 protected:
  ~ITbulChecker() = default;
};

// [host imp] The service (interface 0xDCE7729B); it may be used from several threads at once.
class ITbulService : public IObject {
 public:
  // /*out*/ checker holds one reference on success; it stays usable after the reference to
  // the service itself is released.
  virtual result_t CreateChecker(const TbulCheckerParams& params, ITbulChecker** checker) = 0;

 protected:
  ~ITbulService() = default;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(TbulCheckerParams, timeout_ms) == 4 && sizeof(TbulCheckerParams) == 8);
static_assert(sizeof(TbulLookupResult) == 2);
#endif

}  // namespace yra
