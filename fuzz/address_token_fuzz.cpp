// Normalisation of training tokens on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/mailtext/addresses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string token(reinterpret_cast<const char*>(data), size);
  const std::string address = antispam_impl::ExtractAddressFromToken(token);
  // At most the token itself, and "EX" in front of a directory name.
  if (address.size() > token.size() + 2) std::abort();
  if (address == ":") std::abort();
  for (char c : address) {
    if (c >= 'a' && c <= 'z') std::abort();
  }

  const std::string normalised = antispam_impl::NormaliseAddressToken(token);
  if (!normalised.empty()) {
    const std::string_view delimiters = "\"\t;, <>\n\r";
    if (delimiters.find(normalised.front()) != std::string_view::npos ||
        delimiters.find(normalised.back()) != std::string_view::npos)
      std::abort();
  }
  return 0;
}
