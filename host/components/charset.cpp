/*
 * Turns bytes labelled with a MIME charset name into UTF-16 through the platform's converter. A
 * fixed table maps the name to candidate code pages, a probe conversion picks the first one the
 * platform accepts, and DecodeCharset then converts with that page alone. Nothing is cached, so
 * each decode repeats the lookup and the probe. A name outside the table and a page the platform
 * lacks both end as nullopt, which leaves the fallback to the caller.
 */
#include "host/components/charset.h"

#include <climits>

#include "host/components/ascii.h"
#include "win32.h"

namespace host {
namespace {

struct CharsetName {
  const char* name;
  unsigned code_pages[2];  // 0 ends the list
};

// Mail software writes windows-1252 under the Latin-1 label, and plain ASCII is UTF-8, so
// those labels fall back to their supersets where the platform lacks the exact page.
constexpr CharsetName kCharsets[] = {
    {"utf-8", {65001, 0}},       {"utf8", {65001, 0}},          {"us-ascii", {20127, 65001}},
    {"ascii", {20127, 65001}},   {"iso-8859-1", {28591, 1252}}, {"iso8859-1", {28591, 1252}},
    {"latin1", {28591, 1252}},   {"windows-1252", {1252, 0}},   {"cp1252", {1252, 0}},
    {"iso-8859-2", {28592, 0}},  {"iso-8859-5", {28595, 0}},    {"iso-8859-7", {28597, 0}},
    {"iso-8859-9", {28599, 0}},  {"iso-8859-15", {28605, 0}},   {"windows-1250", {1250, 0}},
    {"windows-1251", {1251, 0}}, {"cp1251", {1251, 0}},         {"windows-1253", {1253, 0}},
    {"windows-1254", {1254, 0}}, {"windows-1257", {1257, 0}},   {"koi8-r", {20866, 0}},
    {"koi8-u", {21866, 0}},      {"gb2312", {936, 0}},          {"gbk", {936, 0}},
    {"big5", {950, 0}},          {"shift_jis", {932, 0}},       {"euc-kr", {949, 0}},
};

// A null buffer of size 0 makes the call only count the units it would write, so a usable page
// answers 1 for the one letter and an unusable one answers 0.
bool PlatformKnows(unsigned code_page) {
  return MultiByteToWideChar(code_page, 0, "a", 1, nullptr, 0) == 1;
}

}  // namespace

std::vector<unsigned> CodePagesOf(std::string_view charset) {
  // Without a '*', find gives npos and substr keeps the whole name; "utf-8*en" becomes "utf-8".
  charset = charset.substr(0, charset.find('*'));
  for (const CharsetName& c : kCharsets) {
    if (!ascii::EqualNoCase(charset, c.name)) continue;
    std::vector<unsigned> pages;
    for (unsigned cp : c.code_pages)
      if (cp) pages.push_back(cp);
    return pages;
  }
  return {};
}

std::optional<unsigned> PlatformCodePage(std::string_view charset) {
  for (unsigned cp : CodePagesOf(charset))
    if (PlatformKnows(cp)) return cp;
  return std::nullopt;
}

std::optional<std::u16string> DecodeCharset(std::string_view charset, std::string_view bytes) {
  const std::optional<unsigned> cp = PlatformCodePage(charset);
  if (!cp) return std::nullopt;
  // The platform call treats a length of 0 as an error, so empty input has to be answered before
  // it.
  if (bytes.empty()) return std::u16string();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(*cp, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::u16string out(static_cast<size_t>(needed), u'\0');
  // WCHAR is char16_t on POSIX and wchar_t (16 bits) on Windows: the same units either way.
  const int written = MultiByteToWideChar(*cp, 0, bytes.data(), length,
                                          reinterpret_cast<LPWSTR>(out.data()), needed);
  if (written <= 0) return std::nullopt;
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace host
