#include "plugin/mailtext/addresses.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/frame/trace.h"
#include "plugin/mailtext/address_regex_traits.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

// The last label needs 2 to 63 letters; the letter ranges also take lower case, since the
// expression is compiled case-insensitive.
constexpr wchar_t kAddressPattern[] = L"\\b[A-Z0-9\\._%+-]+@[A-Z0-9\\.-]+\\.[A-Z]{2,63}\\b";

using AddressExpression = boost::basic_regex<wchar_t, AddressRegexTraits>;

// Compiled at the first use and kept for the process: compiling costs far more than matching a
// header field. Matching only reads the expression, so every thread may use it at once. A
// compilation that throws is tried again at the next call.
const AddressExpression& Address() {
  static const AddressExpression expression(kAddressPattern,
                                            boost::regex::perl | boost::regex::icase);
  return expression;
}

constexpr std::string_view kSmtpPrefix = "SMTP:";
constexpr std::string_view kDirectoryNamePrefix = "EX:/O=";

const std::string& AddressDelimiters() {
  static const std::string delimiters = "\"\t;, <>\n\r";
  return delimiters;
}

// Boost's wide expressions work on wchar_t. Where that is UTF-16 the host text is used in
// place; elsewhere each UTF-16 unit becomes one wchar_t, so that positions stay those of the
// host text (only ASCII can be part of an address, so surrogates need no decoding).
class WideText {
 public:
  explicit WideText(const tWCHAR* text) {
    const std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
    if constexpr (sizeof(wchar_t) == sizeof(tWCHAR)) {
      begin_ = reinterpret_cast<const wchar_t*>(view.data());
    } else {
      copy_.assign(view.begin(), view.end());
      begin_ = copy_.data();
    }
    end_ = begin_ + view.size();
  }
  const wchar_t* begin() const { return begin_; }
  const wchar_t* end() const { return end_; }

 private:
  std::wstring copy_;
  const wchar_t* begin_ = nullptr;
  const wchar_t* end_ = nullptr;
};

}  // namespace

bool ParseAddressesToList(hOBJECT tracer, const tWCHAR* text,
                          as::records::StringVector& addresses) {
  bool appended = false;
  try {
    const AddressExpression& pattern = Address();
    const WideText wide(text);
    const wchar_t* current = wide.begin();
    boost::match_results<const wchar_t*> match;
    size_t found = 0;
    while (found < kMaxAddressesPerText &&
           boost::regex_search(current, wide.end(), match, pattern, boost::match_default)) {
      current = match[0].second;
      if (current != wide.end() && *current == L'"') continue;
      ++found;

      tWCHAR copy[kMaxAddressLength + 1];
      const auto length = std::min<size_t>(match[0].length(), kMaxAddressLength);
      std::transform(match[0].first, match[0].first + length, copy,
                     [](wchar_t c) { return static_cast<tWCHAR>(c); });
      copy[length] = 0;

      as::HostString address;
      if (ts::Failed(as::StrAssign(address, copy))) continue;
      if (ts::Succeeded(addresses.Append(address.view()))) appended = true;
    }
  } catch (const std::exception& e) {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tParseAddressesToList: Exception '%s' during regexp match"), e.what());
  }
  return appended;
}

bool GetFieldToFromHeaders(hOBJECT message, tHostString& out) {
  as::HostString headers;
  if (ts::Failed(as::ReadStringProperty(message, headers, ts::pgMESSAGE_HEADERS))) return false;
  const tDWORD to = as::StrFind(headers, 0, "\r\nTo:");
  if (to == ts::kStrNotFoundPos) return false;
  const tDWORD line_start = to + 2;
  const tDWORD line_end = as::StrFind(headers, line_start, "\r\n");
  if (line_end == ts::kStrNotFoundPos || line_end < line_start) return false;
  // Host positions and counts are 16-bit values in effect: a count of kStrWhole would mean
  // "up to the end of the block", not this line.
  if (line_end - line_start >= ts::kStrWhole) return false;
  as::HostString line;
  if (ts::Failed(as::StrSubstring(line, headers, line_start, line_end - line_start))) return false;
  return ts::Succeeded(as::StrCopy(out, line));
}

std::string ExtractAddressFromToken(std::string token) {
  const size_t close = token.rfind('>');
  const size_t end = close == std::string::npos ? token.size() : close;
  // The '<' that belongs to that '>': the last one before it.
  const size_t open = end == 0 ? std::string::npos : token.rfind('<', end - 1);

  for (char& c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) c = static_cast<char>(std::toupper(byte));
  }

  // Past the '<' (none: from the start), and past the type prefix "SMTP:" when the address
  // begins with it (blanks before it aside). Anywhere else, in a display name for one, the
  // five characters are part of the text.
  size_t start = open == std::string::npos ? 0 : open + 1;
  const size_t first = std::min(token.find_first_not_of(" \t", start), end);
  if (std::string_view(token).substr(first, end - first).starts_with(kSmtpPrefix))
    start = first + kSmtpPrefix.size();

  std::string address = token.substr(start, end - start);
  if (address == ":") return {};
  if (address.starts_with(":/O=")) address.insert(0, "EX");
  return address;
}

std::string_view TrimAddressDelimiters(std::string_view text) {
  const std::string& delimiters = AddressDelimiters();
  const size_t first = text.find_first_not_of(delimiters);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(delimiters);
  return text.substr(first, last - first + 1);
}

std::string NormaliseAddressToken(std::string_view token) {
  return std::string(TrimAddressDelimiters(ExtractAddressFromToken(std::string(token))));
}

std::vector<std::string_view> SplitAddressList(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t token_start = 0;
  bool quoted = false;
  size_t comment_depth = 0;
  bool in_brackets = false;
  size_t opened_at = 0;  // where the quote, comment or brackets we are in began
  const auto cut = [&](size_t at) {
    tokens.push_back(text.substr(token_start, at - token_start));
    token_start = at + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool nested = quoted || comment_depth != 0 || in_brackets;
    if ((quoted || comment_depth != 0) && c == '\\') {
      ++i;  // an escaped character stands for itself
    } else if (quoted) {
      quoted = c != '"';
    } else if (comment_depth != 0) {
      if (c == '(') ++comment_depth;
      if (c == ')') --comment_depth;
    } else if (in_brackets) {
      if (c == '"') quoted = true;
      in_brackets = c != '>';
    } else if (c == ',' || c == ';') {
      cut(i);
    } else if (c == '"' || c == '(' || c == '<') {
      quoted = c == '"';
      comment_depth = c == '(' ? 1 : 0;
      in_brackets = c == '<';
    }
    if (!nested && (quoted || comment_depth != 0 || in_brackets)) opened_at = i;
  }
  // What never closed was no quote, comment or address: the rest is split at every separator,
  // as plain text.
  if (quoted || comment_depth != 0 || in_brackets) {
    for (size_t i = std::max(opened_at, token_start); i < text.size(); ++i) {
      if (text[i] == ',' || text[i] == ';') cut(i);
    }
  }
  tokens.push_back(text.substr(token_start));
  return tokens;
}

bool IsTrainableAddress(std::string_view address) {
  return address.find('@') != std::string_view::npos || address.starts_with(kDirectoryNamePrefix);
}

}  // namespace antispam_impl
