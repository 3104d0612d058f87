// The Punycode decoder on arbitrary bytes, and the label decoder on the same bytes as host
// text: both must agree, what they give must be well-formed Unicode, and it must come back
// through an encoder of the harness's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/mailtext/punycode.h"

namespace punycode = antispam_impl::punycode;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// An encoder of our own, written from RFC 3492 section 6.3, to take decoded labels back to
// Punycode: whatever decodes must decode again, to the same code points, from its encoding.
namespace encoder {

constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr uint32_t initial_bias = 72, initial_n = 0x80;
constexpr char delimiter = '-';

uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / damp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((base - tmin) * tmax) / 2) {
    delta /= base - tmin;
    k += base;
  }
  return k + (base - tmin + 1) * delta / (delta + skew);
}

char Digit(uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// False on overflow.
bool Encode(const std::vector<char32_t>& input, std::string& output) {
  constexpr uint32_t kMax = UINT32_MAX;
  output.clear();
  for (char32_t c : input) {
    if (c < 0x80) output += static_cast<char>(c);
  }
  const auto b = static_cast<uint32_t>(output.size());
  uint32_t h = b;
  if (b > 0) output += delimiter;
  uint32_t n = initial_n, delta = 0, bias = initial_bias;
  while (h < input.size()) {
    uint32_t m = kMax;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (kMax - delta) / (h + 1)) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = base;; k += base) {
        const uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
        if (q < t) break;
        output += Digit(t + (q - t) % (base - t));
        q = (q - t) / (base - t);
      }
      output += Digit(q);
      bias = Adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return true;
}

}  // namespace encoder

// Decodes `text` and expects exactly `expected`.
void ExpectDecodesTo(std::string_view text, const std::vector<char32_t>& expected) {
  char32_t decoded[punycode::kWorkAreaSize];
  size_t count = 0;
  Check(punycode::Decode(text, decoded, count) == punycode::Status::kSuccess);
  Check(std::vector<char32_t>(decoded, decoded + count) == expected);
}

// Code points made of the input, three bytes each, every one UTF-16 can carry.
std::vector<char32_t> CodePointsOf(const uint8_t* data, size_t size) {
  std::vector<char32_t> points;
  for (size_t i = 0; i + 3 <= size && points.size() < 60; i += 3) {
    char32_t c = (data[i] | (data[i + 1] << 8) | (data[i + 2] << 16)) % 0x110000;
    if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
    points.push_back(c);
  }
  return points;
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
    // Round trip: what was decoded, encoded again, decodes to the same.
    const std::vector<char32_t> decoded(code_points, code_points + count);
    std::string again;
    if (encoder::Encode(decoded, again)) ExpectDecodesTo(again, decoded);
  }
  // And the other way: code points of the input's bytes, encoded, decode to themselves.
  {
    const std::vector<char32_t> points = CodePointsOf(data, size);
    std::string encoded;
    if (!points.empty() && encoder::Encode(points, encoded)) ExpectDecodesTo(encoded, points);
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
