// Component framework (Yra) basics: reference-counted interfaces queried by id. Interfaces are
// C++ abstract classes; both sides are built by the same compiler, so their tables match.
#pragma once

#include "sdk/tessel/types.h"

namespace yra {

typedef tERROR result_t;  // general result code
typedef uint32_t iid_t;

// [host imp] / [plug imp] depending on the interface.
class IObject {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IObject() = default;
};

// The component service locator, found in the root's pointer property 0x20C000E7.
// [host imp]
class IServiceLocator : public IObject {
 public:
  // `parameter` is 0 unless the interface asks for one (the protocol of a traffic filter
  // registry). /*out*/ object holds one reference on success.
  virtual result_t GetInterface(iid_t iid, uint32_t parameter, void** object) = 0;

 protected:
  ~IServiceLocator() = default;
};

constexpr iid_t IID_TRACER = 0x6EF3329B;
constexpr iid_t IID_UPDATER = 0xF0B820EC;

}  // namespace yra
