// The Punycode decoder on arbitrary bytes, and the label decoder on the same bytes as host
// text: both must agree, and what they give must be well-formed Unicode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "plugin/mailtext/punycode.h"

namespace punycode = antispam_impl::punycode;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  char32_t code_points[punycode::kWorkAreaSize];
  size_t count = 99;
  const punycode::Status status = punycode::Decode(input, code_points, count);
  if (status != punycode::Status::kSuccess) {
    Check(count == 0);
  } else {
    Check(count <= size);
    for (size_t i = 0; i < count; ++i) {
      const char32_t c = code_points[i];
      Check(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
    }
  }

  // The same bytes as host text, each byte one character, in an exact-size buffer.
  const auto label = std::make_unique<char16_t[]>(size);
  bool ascii = true;
  for (size_t i = 0; i < size; ++i) {
    label[i] = data[i];
    ascii = ascii && data[i] < 0x80;
  }
  char16_t units[2 * punycode::kWorkAreaSize];
  size_t written = 99;
  const bool ok = punycode::DecodeLabel({label.get(), size}, units, written);
  const bool expected =
      ascii && size <= punycode::kWorkAreaSize && status == punycode::Status::kSuccess;
  Check(ok == expected);
  if (!ok) {
    Check(written == 0);
    return 0;
  }
  // The UTF-16 units read back as the decoder's code points.
  size_t j = 0;
  for (size_t i = 0; i < count; ++i) {
    Check(j < written);
    char32_t c = units[j++];
    if (c >= 0xD800 && c <= 0xDBFF) {
      Check(j < written && units[j] >= 0xDC00 && units[j] <= 0xDFFF);
      c = 0x10000 + ((c - 0xD800) << 10) + (units[j++] - 0xDC00);
    }
    Check(c == code_points[i]);
  }
  Check(j == written);
  return 0;
}
