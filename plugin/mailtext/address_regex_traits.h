// The character traits the address expression is compiled with, the same on every build: word
// characters are those of word_characters.h (letters of every script count), and ignoring case
// folds ASCII letters only, so that no letter of another script can stand in for one of the
// address's [A-Z] ranges. Nothing depends on the C library's locale.
//
// A traits class for Boost.Regex (wide characters); stateless, so expressions compiled with it
// may be shared between threads for matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/mailtext/word_characters.h"

namespace antispam_impl {

class AddressRegexTraits {
 public:
  using char_type = wchar_t;
  using size_type = std::size_t;
  using string_type = std::wstring;
  struct locale_type {};
  using char_class_type = std::uint32_t;

  static size_type length(const char_type* p) { return std::char_traits<char_type>::length(p); }

  char_type translate(char_type c) const { return c; }
  char_type translate_nocase(char_type c) const { return AsciiLower(c); }
  string_type transform(const char_type* first, const char_type* last) const {
    return string_type(first, last);
  }
  string_type transform_primary(const char_type* first, const char_type* last) const {
    string_type key(first, last);
    for (char_type& c : key) c = AsciiLower(c);
    return key;
  }
  string_type lookup_collatename(const char_type* first, const char_type* last) const {
    return last - first == 1 ? string_type(first, last) : string_type();
  }

  // The classes of the expression syntax by name ("alpha", "w", ...); 0 for an unknown name.
  char_class_type lookup_classname(const char_type* first, const char_type* last) const;
  bool isctype(char_type c, char_class_type mask) const;
  // The digit's value in `radix` (8, 10 or 16), or -1.
  int value(char_type c, int radix) const;

  locale_type imbue(locale_type l) { return l; }
  locale_type getloc() const { return {}; }

 private:
  static char_type AsciiLower(char_type c) {
    return c >= L'A' && c <= L'Z' ? static_cast<char_type>(c + (L'a' - L'A')) : c;
  }
};

}  // namespace antispam_impl
