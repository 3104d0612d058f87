#include "plugin/mailtext/punycode.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace antispam_impl::punycode {
namespace {

// The Punycode parameter values of RFC 3492, section 5, under the RFC's names.
constexpr uint32_t base = 36;
constexpr uint32_t tmin = 1;
constexpr uint32_t tmax = 26;
constexpr uint32_t skew = 38;
constexpr uint32_t damp = 700;
constexpr uint32_t initial_bias = 72;
constexpr uint32_t initial_n = 0x80;
constexpr char delimiter = '-';

// The decoder's integers are 32 bits wide. Each step that could pass maxint is worked out in
// 64 bits and compared, which says the same as the RFC's division checks without dividing.
constexpr uint32_t maxint = std::numeric_limits<uint32_t>::max();

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;

// Digit value of every byte; `base` for a byte that is not a digit. Both letter cases count.
constexpr std::array<uint8_t, 256> kDigitValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(static_cast<uint8_t>(base));
  for (int c = 0; c < 26; ++c) {
    values['a' + c] = static_cast<uint8_t>(c);
    values['A' + c] = static_cast<uint8_t>(c);
  }
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<uint8_t>(26 + c);
  return values;
}();

// Bias adaptation, RFC 3492 section 6.1. The loop divides delta by 35 each turn, so it ends
// within a few turns for any 32-bit delta; after it delta is at most kMaxAdaptedDelta, so the
// last division is read from a table.
constexpr uint32_t kMaxAdaptedDelta = ((base - tmin) * tmax) / 2;

constexpr std::array<uint8_t, kMaxAdaptedDelta + 1> kBiasSteps = [] {
  std::array<uint8_t, kMaxAdaptedDelta + 1> steps{};
  for (uint32_t delta = 0; delta <= kMaxAdaptedDelta; ++delta) {
    steps[delta] = static_cast<uint8_t>((base - tmin + 1) * delta / (delta + skew));
  }
  return steps;
}();

uint32_t Adapt(uint32_t delta, uint32_t numpoints, bool firsttime) {
  delta = firsttime ? delta / damp : delta / 2;
  if (delta >= numpoints) delta += delta / numpoints;  // spares a division that gives 0
  uint32_t k = 0;
  while (delta > kMaxAdaptedDelta) {
    delta /= base - tmin;
    k += base;
  }
  return k + kBiasSteps[delta];
}

bool Utf16CanCarry(char32_t n) {
  return n <= kMaxCodePoint && (n < kFirstSurrogate || n > kLastSurrogate);
}

}  // namespace

Status Decode(std::string_view input, std::span<char32_t> output, size_t& length) {
  length = 0;
  // The basic code points are those before the last delimiter, copied as they are.
  const size_t last_delimiter = input.rfind(delimiter);
  const size_t basic = last_delimiter == std::string_view::npos ? 0 : last_delimiter;
  if (basic > output.size()) return Status::kBigOutput;
  for (size_t j = 0; j < basic; ++j) {
    const auto c = static_cast<unsigned char>(input[j]);
    if (c >= 0x80) return Status::kBadInput;
    output[j] = c;
  }

  // The deltas follow; each turn of the outer loop reads at least one character of the input,
  // so the input's length bounds both loops.
  size_t out = basic;
  uint32_t n = initial_n;
  uint32_t i = 0;
  uint32_t bias = initial_bias;
  for (size_t in = basic > 0 ? basic + 1 : 0; in < input.size(); ++out) {
    const uint32_t oldi = i;
    uint32_t w = 1;
    for (uint32_t k = base;; k += base) {
      if (in >= input.size()) return Status::kBadInput;
      const uint32_t digit = kDigitValues[static_cast<unsigned char>(input[in++])];
      if (digit >= base) return Status::kBadInput;
      const uint64_t next_i = i + uint64_t{digit} * w;
      if (next_i > maxint) return Status::kOverflow;
      i = static_cast<uint32_t>(next_i);
      const uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
      if (digit < t) break;
      const uint64_t next_w = uint64_t{w} * (base - t);
      if (next_w > maxint) return Status::kOverflow;
      w = static_cast<uint32_t>(next_w);
    }
    // out stays within the output area, far below 2^32.
    const auto count = static_cast<uint32_t>(out + 1);
    bias = Adapt(i - oldi, count, oldi == 0);
    if (i >= count) {  // spares a division that gives 0
      const uint64_t next_n = n + uint64_t{i / count};
      if (next_n > maxint) return Status::kOverflow;
      n = static_cast<uint32_t>(next_n);
      i %= count;
    }
    // n only grows from initial_n, so it is never a basic code point.
    if (!Utf16CanCarry(n)) return Status::kBadInput;
    if (out >= output.size()) return Status::kBigOutput;
    std::memmove(output.data() + i + 1, output.data() + i, (out - i) * sizeof(char32_t));
    output[i++] = n;
  }
  length = out;
  return Status::kSuccess;
}

bool DecodeLabel(std::u16string_view label, std::span<char16_t> output, size_t& written) {
  written = 0;
  if (label.size() > kWorkAreaSize) return false;
  // Punycode is ASCII. A wider character is refused rather than cut to its low byte, which
  // would read a letter the URL never held.
  char narrow[kWorkAreaSize];
  for (size_t j = 0; j < label.size(); ++j) {
    if (label[j] >= 0x80) return false;
    narrow[j] = static_cast<char>(label[j]);
  }
  char32_t code_points[kWorkAreaSize];
  size_t count = 0;
  if (Decode({narrow, label.size()}, code_points, count) != Status::kSuccess) return false;

  size_t units = 0;
  for (size_t j = 0; j < count; ++j) {
    const char32_t c = code_points[j];
    if (c > 0xFFFF) {
      if (units + 2 > output.size()) return false;
      output[units++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      output[units++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      if (units + 1 > output.size()) return false;
      output[units++] = static_cast<char16_t>(c);
    }
  }
  written = units;
  return true;
}

}  // namespace antispam_impl::punycode
