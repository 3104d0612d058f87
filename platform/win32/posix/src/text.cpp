#include <cstring>

#include "codepages.h"
#include "win32.h"

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;
constexpr UINT kAnsiCodePage = 1252;

// Collects the converted text, or only counts it when there is no destination.
class Output {
 public:
  Output(LPWSTR destination, int capacity) : destination_(destination), capacity_(capacity) {}

  void Put(char16_t c) {
    if (destination_) {
      if (count_ == capacity_) {
        overflow_ = true;
        return;
      }
      destination_[count_] = c;
    }
    ++count_;
  }
  void PutCodePoint(char32_t c) {
    if (c < 0x10000) {
      Put(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      Put(static_cast<char16_t>(0xD800 + (c >> 10)));
      Put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }

  int count() const { return count_; }
  bool overflow() const { return overflow_; }

 private:
  LPWSTR destination_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

// What Windows refuses under MB_ERR_INVALID_CHARS: the private-use character an undefined byte
// decodes to, and a '?' that stands for another byte, which it takes for its default character
// (us-ascii folds 0xBF onto it).
bool Untranslatable(unsigned char byte, char16_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c == u'?' && byte != '?');
}

// Answers false when strict and some byte is untranslatable. Windows looks at the whole source
// before it converts, so such a byte fails the call even when the buffer ends before it.
bool DecodeSingleByte(const char16_t* high, const unsigned char* in, int length, bool strict,
                      Output& out) {
  auto decode = [high](unsigned char b) { return b < 0x80 ? char16_t{b} : high[b - 0x80]; };
  if (strict) {
    for (int i = 0; i < length; ++i) {
      if (Untranslatable(in[i], decode(in[i]))) return false;
    }
  }
  for (int i = 0; i < length && !out.overflow(); ++i) out.Put(decode(in[i]));
  return true;
}

// Decodes by the well-formed sequences of the Unicode standard. An ill-formed sequence is
// replaced by one U+FFFD per maximal subpart (the longest prefix that could have begun a
// well-formed sequence), so a truncated character costs one replacement and never swallows
// the byte after it. Answers false at the first ill-formed sequence when strict.
bool DecodeUtf8(const unsigned char* in, int length, bool strict, Output& out) {
  int i = 0;
  while (i < length && !out.overflow()) {
    unsigned char lead = in[i];
    if (lead < 0x80) {
      out.Put(lead);
      ++i;
      continue;
    }
    int trail = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // overlong below
      if (lead == 0xED) high = 0x9F;  // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // overlong below
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
    }
    int taken = 1;
    bool well_formed = trail > 0;
    for (; well_formed && taken <= trail; ++taken) {
      if (i + taken == length) {
        well_formed = false;
        break;
      }
      unsigned char b = in[i + taken];
      if (taken == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) {
        well_formed = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (!well_formed) {
      if (strict) return false;
      out.Put(kReplacementCharacter);
      i += taken;
      continue;
    }
    out.PutCodePoint(c);
    i += taken;
  }
  return true;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length,
                               LPWSTR destination, int destination_length) {
  if (!source || source_length == 0 || destination_length < 0 ||
      (destination_length > 0 && !destination) ||
      (code_page != CP_ACP && !IsValidCodePage(code_page))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~DWORD{MB_ERR_INVALID_CHARS}) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Any negative length means "up to and including the terminating null".
  int length = source_length > 0 ? source_length : static_cast<int>(std::strlen(source)) + 1;
  const auto* in = reinterpret_cast<const unsigned char*>(source);
  Output out(destination_length > 0 ? destination : nullptr, destination_length);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const bool decoded =
      code_page == CP_UTF8
          ? DecodeUtf8(in, length, strict, out)
          : DecodeSingleByte(
                win32_text::SingleByteHigh(code_page == CP_ACP ? kAnsiCodePage : code_page), in,
                length, strict, out);
  if (!decoded) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (out.overflow()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return out.count();
}

BOOL WINAPI IsValidCodePage(UINT code_page) {
  return code_page == CP_UTF8 || win32_text::SingleByteHigh(code_page) != nullptr;
}
