/*
 * Walks the format once, copying ordinary text and replacing each directive with its rendered
 * argument. Parse looks only at the format and fills a Directive; RenderTrace then fetches the
 * argument at the size the Directive gives and passes it to Number, Code or Pad, which append to
 * the output. Arguments are therefore consumed strictly in the order of the directives that
 * parsed.
 */
#include "host/base/trace_format.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/base/unicode.h"

namespace host {
namespace {

constexpr unsigned char kMarker[8] = {0x01, 0xD8, 0xAD, 0xFE, 0x9F, 0xDA, 0xC9, 0xBF};
constexpr unsigned kMaxWidth = 256;

// A partial match returns the original pointer, so the bytes that did match are printed as text.
const char* SkipMarker(const char* format) {
  for (size_t i = 0; i < sizeof(kMarker); ++i) {
    // The marker holds no zero byte, so a shorter format stops the loop at its terminator.
    if (static_cast<unsigned char>(format[i]) != kMarker[i]) return format;
  }
  return format + sizeof(kMarker);
}

enum class Conv { kSigned, kUnsigned, kHex, kHexUpper, kNarrow, kWide, kChar, kPointer, kCode };

struct Directive {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  unsigned width = 0;
  // Decides whether 64 or 32 bits are fetched from the argument list.
  bool wide64 = false;
  Conv conv = Conv::kSigned;
  size_t length = 0;  // characters of the format it spans, '%' included
};

// Parses the directive at `p` (which points at '%'); false when it is not one we render.
bool Parse(const char* p, Directive& d) {
  const char* q = p + 1;
  // strchr also matches the terminator, hence the zero test first. A leading '0' is consumed here
  // as a flag: "%08x" gives zero set and width 8.
  for (; *q != 0 && std::strchr("-0+ #", *q); ++q) {
    d.left |= *q == '-';
    d.zero |= *q == '0';
    d.plus |= *q == '+';
    d.space |= *q == ' ';
    d.alt |= *q == '#';
  }
  while (*q >= '0' && *q <= '9') {
    d.width = d.width * 10 + static_cast<unsigned>(*q - '0');
    // Checking after each digit keeps the multiplication from overflowing: width is at most 256
    // before a step, so at most 2569 after it.
    if (d.width > kMaxWidth) return false;
    ++q;
  }
  // With a width, as in "%5terr", the switch below meets 't' and rejects the directive.
  const bool plain = q == p + 1;  // %terr takes neither flags nor a width
  if (plain && std::strncmp(q, "terr", 4) == 0) {
    d.conv = Conv::kCode;
    d.length = static_cast<size_t>(q + 4 - p);
    return true;
  }
  if (q[0] == 'I' && q[1] == '6' && q[2] == '4') {
    d.wide64 = true;
    q += 3;
  }
  switch (*q) {
    case 'd':
    case 'i':
      d.conv = Conv::kSigned;
      break;
    case 'u':
      d.conv = Conv::kUnsigned;
      break;
    case 'x':
      d.conv = Conv::kHex;
      break;
    case 'X':
      d.conv = Conv::kHexUpper;
      break;
    case 's':
      d.conv = Conv::kNarrow;
      break;
    case 'S':
      d.conv = Conv::kWide;
      break;
    case 'c':
      d.conv = Conv::kChar;
      break;
    case 'p':
      d.conv = Conv::kPointer;
      break;
    default:
      return false;
  }
  const bool numeric = d.conv == Conv::kSigned || d.conv == Conv::kUnsigned ||
                       d.conv == Conv::kHex || d.conv == Conv::kHexUpper;
  // Refuses forms such as "%I64s", where the size prefix has no meaning.
  if (d.wide64 && !numeric) return false;
  d.length = static_cast<size_t>(q + 1 - p);
  return true;
}

// Digits emerge lowest first, so each goes in at the front. The loop runs at least once, which
// makes zero print as "0".
std::string Digits(uint64_t value, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), set[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

// The prefix is kept apart so that zeros land between sign and digits: width 6 with "-" and "42"
// gives "-00042", or "   -42" with blanks. A text longer than the width is never cut. Widths count
// bytes of UTF-8, not characters.
void Pad(std::string& out, const Directive& d, std::string_view prefix, std::string_view body,
         bool zero_pad) {
  const size_t used = prefix.size() + body.size();
  const size_t fill = d.width > used ? d.width - used : 0;
  if (d.left) {
    out.append(prefix).append(body).append(fill, ' ');
  } else if (zero_pad) {
    out.append(prefix).append(fill, '0').append(body);
  } else {
    out.append(fill, ' ').append(prefix).append(body);
  }
}

// A 32-bit argument arrives zero-extended in `bits`, so the signed case narrows to int32_t first
// to recover the sign: 0xFFFFFFFF becomes -1, not 4294967295.
void Number(std::string& out, const Directive& d, uint64_t bits) {
  std::string_view prefix;
  std::string body;
  if (d.conv == Conv::kSigned) {
    const int64_t value =
        d.wide64 ? static_cast<int64_t>(bits) : static_cast<int64_t>(static_cast<int32_t>(bits));
    // Negate in unsigned arithmetic: the most negative value has no positive counterpart.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : uint64_t(value);
    if (value < 0)
      prefix = "-";
    else if (d.plus)
      prefix = "+";
    else if (d.space)
      prefix = " ";
    body = Digits(magnitude, 10, false);
  } else if (d.conv == Conv::kUnsigned) {
    body = Digits(bits, 10, false);
  } else {
    const bool upper = d.conv == Conv::kHexUpper;
    // As in printf, zero gets no prefix even with '#'.
    if (d.alt && bits != 0) prefix = upper ? "0X" : "0x";
    body = Digits(bits, 16, upper);
  }
  Pad(out, d, prefix, body, d.zero && !d.left);
}

void Code(std::string& out, tERROR code, ResultTextFn result_text) {
  const std::string digits = Digits(static_cast<uint32_t>(code), 16, false);
  // 32 bits need at most 8 hex digits, so the subtraction cannot wrap.
  out.append("0x").append(8 - digits.size(), '0').append(digits);
  if (!result_text) return;
  const std::u16string text = result_text(code);
  if (!text.empty()) out += " (" + Utf16ToUtf8(text) + ")";
}

}  // namespace

std::string RenderTrace(const char* format, va_list args, ResultTextFn result_text) {
  std::string out;
  if (!format) return out;
  va_list ap;
  // Arguments are read from a copy, so the caller's list keeps its position.
  va_copy(ap, args);
  for (const char* p = SkipMarker(format); *p != 0;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      p += 2;
      continue;
    }
    Directive d;
    // Only the '%' is emitted and no argument is taken; scanning resumes at the next character.
    if (!Parse(p, d)) {
      out.push_back(*p++);  // the rest is ordinary text again
      continue;
    }
    p += d.length;
    switch (d.conv) {
      case Conv::kSigned:
      case Conv::kUnsigned:
      case Conv::kHex:
      case Conv::kHexUpper:
        Number(out, d, d.wide64 ? va_arg(ap, uint64_t) : va_arg(ap, uint32_t));
        break;
      case Conv::kNarrow: {
        const char* s = va_arg(ap, const char*);
        Pad(out, d, {}, s ? s : "(null)", false);
        break;
      }
      case Conv::kWide: {
        const char16_t* s = va_arg(ap, const char16_t*);
        Pad(out, d, {}, s ? Utf16ToUtf8(s) : std::string("(null)"), false);
        break;
      }
      case Conv::kChar: {
        // A char passed through varargs is promoted to int and must be fetched as one.
        const char c = static_cast<char>(va_arg(ap, int));
        Pad(out, d, {}, c ? std::string_view(&c, 1) : std::string_view(), false);
        break;
      }
      case Conv::kPointer: {
        const auto bits = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        const std::string digits = Digits(bits, 16, false);
        Pad(out, d, "0x", std::string(sizeof(void*) * 2 - digits.size(), '0') + digits, false);
        break;
      }
      case Conv::kCode:
        Code(out, va_arg(ap, tERROR), result_text);
        break;
    }
  }
  va_end(ap);
  return out;
}

}  // namespace host
