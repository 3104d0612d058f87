// Address extraction on arbitrary UTF-16 text (the input's bytes taken as code units), in a
// buffer of exactly the text and its terminator. Every address found holds an '@' and stands
// in the text, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "host/runtime/host.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/addresses.h"

namespace {
host::Host* g_host = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = new host::Host();
  as::SetRoot(g_host->Root());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t units = size / sizeof(char16_t);
  const auto text = std::make_unique<char16_t[]>(units + 1);
  std::memcpy(text.get(), data, units * sizeof(char16_t));
  text[units] = 0;

  as::records::StringVector addresses;
  const bool found = antispam_impl::ParseAddressesToList(g_host->Root(), text.get(), addresses);
  if (found != (addresses.Count() != 0)) std::abort();
  // Each address holds an '@' and stands in the text, each one behind the one before it (a
  // long one cut to the copy buffer is still the start of its match).
  const std::u16string_view whole(text.get(), units);
  size_t from = 0;
  for (tDWORD i = 0; i < addresses.Count(); ++i) {
    const std::u16string_view address = addresses.Text(i);
    if (address.empty() || address.size() > antispam_impl::kMaxAddressLength) std::abort();
    if (address.find(u'@') == std::u16string_view::npos) std::abort();
    for (char16_t c : address) {
      if (c >= 0x80) std::abort();  // the expression takes ASCII only
    }
    const size_t at = whole.find(address, from);
    if (at == std::u16string_view::npos) std::abort();
    from = at + address.size();
  }
  g_host->ClearTraces();
  return 0;
}
