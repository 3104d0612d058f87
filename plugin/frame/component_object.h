// Component objects of the plug-in: reference-counted implementations of one component
// interface, made in the memory of the service locator's allocator. The object keeps the
// locator (for the tracer its boundary handlers write to) and the allocator (to give its memory
// back when the last reference goes).
//
//   class Filter final : public yra::Object<traffic_processing::IFilter> { ... };
//   yra::LocatorObjectFactory(locator).Create(&filter, constructor arguments...);
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "plugin/frame/boundary.h"
#include "plugin/frame/interface_query.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/yra/allocator.h"
#include "sdk/yra/ref.h"

namespace yra {

// What every component object is given by its factory.
struct ObjectServices {
  IServiceLocator* locator;
  IAllocator* allocator;
};

template <class Interface>
class Object : public Interface {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint32_t AddRef() final { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Destroys the object when the count reaches 0.
  uint32_t Release() final {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) Destroy();
    return left;
  }

 protected:
  // The count starts at 0; the factory adds the first reference.
  explicit Object(const ObjectServices& services)
      : locator_(Ref<IServiceLocator>::Share(services.locator)),
        allocator_(Ref<IAllocator>::Share(services.allocator)) {}
  virtual ~Object() = default;

  IServiceLocator* Locator() const { return locator_.get(); }

  // The common answer of QueryInterface: the object itself, with a reference added, for
  // interface 0 and its own id.
  result_t Answer(iid_t asked, iid_t own, void** object) {
    if (!object) return ts::errParameterInvalid;
    *object = nullptr;
    if (asked != 0 && asked != own) return ts::errInterfaceNotSupported;
    AddRef();
    *object = static_cast<Interface*>(this);
    return ts::kOk;
  }

 private:
  void Destroy() {
    // The allocator must outlive the destructor that releases the object's own reference.
    Ref<IAllocator> allocator = std::move(allocator_);
    void* memory = dynamic_cast<void*>(this);
    this->~Object();
    allocator->Free(memory);
  }

  std::atomic<uint32_t> refs_{0};
  Ref<IServiceLocator> locator_;
  Ref<IAllocator> allocator_;
};

class LocatorObjectFactory {
 public:
  explicit LocatorObjectFactory(IServiceLocator* locator) : locator_(locator) {}

  // Makes T(services, args...) in the allocator's memory. /*out*/ object holds one reference
  // on success and is null otherwise. A failure to find the allocator, to allocate or to
  // construct is traced behind "Exception during object construction: " and answered with
  // its result code.
  template <class T, class... Args>
  result_t Create(T** object, Args&&... args) const noexcept {
    if (!object || !locator_) return ts::errParameterInvalid;
    *object = nullptr;
    try {
      Ref<IAllocator> allocator =
          Ref<IAllocator>::Adopt(as::GetInterface<IAllocator>(*locator_, IID_ALLOCATOR));
      void* memory = nullptr;
      as::CheckResult(allocator->Allocate(sizeof(T), &memory));
      as::Check(memory != nullptr);
      T* made = nullptr;
      try {
        made =
            new (memory) T(ObjectServices{locator_, allocator.get()}, std::forward<Args>(args)...);
      } catch (...) {
        allocator->Free(memory);
        throw;
      }
      made->AddRef();
      *object = made;
      return ts::kOk;
    } catch (...) {
      return as::ExceptionToResultTraced(locator_, "Exception during object construction: ");
    }
  }

 private:
  IServiceLocator* locator_;
};

}  // namespace yra
