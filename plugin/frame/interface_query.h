// Interface queries and result checks that throw at the caller's site, for framework code that
// reports failures as exceptions up to its interface boundary.
#pragma once

#include "plugin/frame/exceptions.h"
#include "plugin/frame/throw_site.h"
#include "sdk/tessel/result_codes.h"

namespace as {

// The answer holds one reference. A locator that answers success without an object is broken;
// that is thrown as well, with errUnexpected, so that callers never see a null interface.
template <class I>
I* GetInterface(yra::IServiceLocator& locator, yra::iid_t iid,
                ThrowSite where = ThrowSite::Here()) {
  void* object = nullptr;
  yra::result_t result = locator.GetInterface(iid, 0, &object);
  if (ts::Succeeded(result) && !object) result = ts::errUnexpected;
  if (ts::Failed(result)) throw yra::GetInterfaceException(where.file, where.line, iid, result);
  return static_cast<I*>(object);
}

// Passes a successful result through, so that callers still see kFalse and the like.
inline tERROR CheckResult(tERROR result, ThrowSite where = ThrowSite::Here()) {
  if (ts::Failed(result)) throw yra::CheckResultFailedException(where.file, where.line, result);
  return result;
}

inline void Check(bool condition, ThrowSite where = ThrowSite::Here()) {
  if (!condition) throw yra::CheckFailedException(where.file, where.line);
}

}  // namespace as
