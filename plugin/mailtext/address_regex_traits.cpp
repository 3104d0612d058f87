#include "plugin/mailtext/address_regex_traits.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

namespace antispam_impl {
namespace {

enum : AddressRegexTraits::char_class_type {
  kAlpha = 1 << 0,
  kDigit = 1 << 1,
  kLower = 1 << 2,
  kUpper = 1 << 3,
  kSpace = 1 << 4,
  kPunct = 1 << 5,
  kCntrl = 1 << 6,
  kPrint = 1 << 7,
  kGraph = 1 << 8,
  kXdigit = 1 << 9,
  kBlank = 1 << 10,
  kUnderscore = 1 << 11,
  kVertical = 1 << 12,
  kHorizontal = 1 << 13,
  kUnicode = 1 << 14,
  kAlnum = kAlpha | kDigit,
  kWord = kAlnum | kUnderscore,
};

struct ClassName {
  std::wstring_view name;
  AddressRegexTraits::char_class_type mask;
};

// The names of the expression syntax, the long ones and the escape letters (\d, \w, ...).
constexpr ClassName kClassNames[] = {
    {L"alnum", kAlnum},   {L"alpha", kAlpha}, {L"blank", kBlank}, {L"cntrl", kCntrl},
    {L"d", kDigit},       {L"digit", kDigit}, {L"graph", kGraph}, {L"h", kHorizontal},
    {L"l", kLower},       {L"lower", kLower}, {L"print", kPrint}, {L"punct", kPunct},
    {L"s", kSpace},       {L"space", kSpace}, {L"u", kUpper},     {L"unicode", kUnicode},
    {L"upper", kUpper},   {L"v", kVertical},  {L"w", kWord},      {L"word", kWord},
    {L"xdigit", kXdigit},
};

// The classes an ASCII character belongs to, as the C locale has them.
AddressRegexTraits::char_class_type AsciiClasses(wchar_t c) {
  AddressRegexTraits::char_class_type classes = 0;
  if (c >= L'a' && c <= L'z') classes |= kAlpha | kLower;
  if (c >= L'A' && c <= L'Z') classes |= kAlpha | kUpper;
  if (c >= L'0' && c <= L'9') classes |= kDigit | kXdigit;
  if ((c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')) classes |= kXdigit;
  if (c == L'_') classes |= kUnderscore;
  if (c == L' ' || (c >= L'\t' && c <= L'\r')) classes |= kSpace;
  if (c == L' ' || c == L'\t') classes |= kBlank | kHorizontal;
  if (c >= L'\n' && c <= L'\r') classes |= kVertical;
  if (c < 0x20 || c == 0x7F) classes |= kCntrl;
  if (c >= 0x20 && c < 0x7F) classes |= kPrint;
  if (c > 0x20 && c < 0x7F) {
    classes |= kGraph;
    if (!(classes & (kAlpha | kDigit))) classes |= kPunct;
  }
  return classes;
}

}  // namespace

AddressRegexTraits::char_class_type AddressRegexTraits::lookup_classname(
    const char_type* first, const char_type* last) const {
  std::wstring name(first, last);
  for (wchar_t& c : name) c = AsciiLower(c);
  const auto* found = std::find_if(std::begin(kClassNames), std::end(kClassNames),
                                   [&](const ClassName& n) { return n.name == name; });
  return found == std::end(kClassNames) ? 0 : found->mask;
}

bool AddressRegexTraits::isctype(char_type c, char_class_type mask) const {
  const auto unit = static_cast<std::make_unsigned_t<char_type>>(c);
  if (unit < 0x80) return (AsciiClasses(c) & mask) != 0;
  // Above ASCII only the word classes are known: a letter, mark or digit of any script is a
  // word character (and so alphanumeric); nothing is a space, a case, a digit or punctuation.
  if ((mask & kUnicode) != 0) return true;
  return (mask & (kAlpha | kUnderscore)) != 0 && IsWordCharacter(static_cast<char32_t>(unit));
}

int AddressRegexTraits::value(char_type c, int radix) const {
  int digit = -1;
  if (c >= L'0' && c <= L'9') digit = c - L'0';
  if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
  if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
  return digit < radix ? digit : -1;
}

}  // namespace antispam_impl
