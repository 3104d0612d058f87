// The C-runtime locale a URL parser converts port numbers under. It is taken once, when the
// parser is made, so that a later change of the process locale (the check pipeline sets it
// when it starts) does not change the answers of a parser already in use.
#pragma once

#include <cstdint>
#include <string_view>

namespace antispam_impl {

// Shared by a parser and whatever keeps it alive; only the owner knows the concrete holder.
class LocaleHolder {
 public:
  LocaleHolder(const LocaleHolder&) = delete;
  LocaleHolder& operator=(const LocaleHolder&) = delete;
  virtual ~LocaleHolder() = default;

 protected:
  LocaleHolder() = default;
};

// Owns a copy of the calling thread's current C-runtime locale.
class LocaleHolderImpl final : public LocaleHolder {
 public:
  // Throws std::bad_alloc when the runtime cannot copy the locale.
  LocaleHolderImpl();
  ~LocaleHolderImpl() override;

  // The C runtime's wide-text-to-int conversion under this locale: leading white space (as the
  // locale classifies it), an optional sign, then decimal digits up to the first character that
  // is not one; 0 when there are none. A value beyond the 32-bit range saturates, as the
  // Windows runtime's conversion does.
  int32_t WideToInt(std::u16string_view text) const;

 private:
  void* locale_;  // the runtime's locale handle, kept opaque so the header stays portable
};

}  // namespace antispam_impl
