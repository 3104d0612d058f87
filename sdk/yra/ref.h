// A counted reference to a component object: it holds one reference of the object's count and
// drops it when it goes, so that every early exit of framework code gives back what it took.
#pragma once

#include <utility>

namespace yra {

template <class I>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds, such as the one an out parameter brought.
  static Ref Adopt(I* object) noexcept {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  static Ref Share(I* object) noexcept {
    if (object) object->AddRef();
    return Adopt(object);
  }

  Ref(const Ref& other) noexcept : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() noexcept {
    if (I* object = std::exchange(object_, nullptr)) object->Release();
  }
  // Hands the reference to the caller, who must release it.
  [[nodiscard]] I* Detach() noexcept { return std::exchange(object_, nullptr); }

  I* get() const noexcept { return object_; }
  I* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  I* object_ = nullptr;
};

}  // namespace yra
