#include "plugin/mailtext/locale_holder.h"

#include <locale.h>
#include <stdlib.h>
#include <wchar.h>

#include <new>
#include <string>

namespace antispam_impl {
namespace {

// The Windows runtime has locale handles of its own; elsewhere the POSIX calls play their part.
#ifdef _WIN32
using NativeLocale = _locale_t;
NativeLocale CopyCurrentLocale() {
  return _get_current_locale();
}
void FreeLocale(NativeLocale locale) {
  _free_locale(locale);
}
int32_t ConvertToInt(const wchar_t* text, NativeLocale locale) {
  return _wtoi_l(text, locale);
}
#else
using NativeLocale = locale_t;
NativeLocale CopyCurrentLocale() {
  return duplocale(uselocale(locale_t{}));
}
void FreeLocale(NativeLocale locale) {
  freelocale(locale);
}
int32_t ConvertToInt(const wchar_t* text, NativeLocale locale) {
  // long is 64 bits here; clamp as the Windows conversion does.
  const long value = wcstol_l(text, nullptr, 10, locale);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
#endif

// Port texts are a few digits; a longer one (hostile input) takes the road through the heap.
constexpr size_t kShortTextLength = 31;

NativeLocale Native(void* locale) {
  return static_cast<NativeLocale>(locale);
}

}  // namespace

LocaleHolderImpl::LocaleHolderImpl() : locale_(CopyCurrentLocale()) {
  if (!locale_) throw std::bad_alloc();
}

LocaleHolderImpl::~LocaleHolderImpl() {
  FreeLocale(Native(locale_));
}

int32_t LocaleHolderImpl::WideToInt(std::u16string_view text) const {
  // The runtime wants zero-terminated wchar_t text, which is 32 bits wide on POSIX targets.
  if (text.size() <= kShortTextLength) {
    wchar_t buffer[kShortTextLength + 1];
    for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<wchar_t>(text[i]);
    buffer[text.size()] = L'\0';
    return ConvertToInt(buffer, Native(locale_));
  }
  const std::wstring copy(text.begin(), text.end());
  return ConvertToInt(copy.c_str(), Native(locale_));
}

}  // namespace antispam_impl
