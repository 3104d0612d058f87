// CUrlParser splits one URL found in a message into its components in a single left-to-right
// pass of a character state machine, and builds a normalised copy of the URL from the pieces it
// accepts, with internationalised host labels ("xn--...") decoded from Punycode. Each component
// is a range of that copy.
//
// One parser serves a batch of URLs, one thread at a time; every Parse starts from a reset.
// It never allocates host objects: wide characters and a plain vector only.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plugin/mailtext/locale_holder.h"
#include "sdk/tessel/types.h"

namespace antispam_impl {

class CUrlParser {
 public:
  // [begin, end) in text(); begin == end: the component is absent.
  struct Range {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool empty() const { return begin >= end; }
    friend bool operator==(const Range&, const Range&) = default;
  };

  enum class SchemeKind : int32_t { kOther = -1, kHttp = 1, kHttps = 2, kFtp = 3, kFtps = 4 };

  // Bits of the options word. Every parse uses kParseOptions, which keeps every piece and
  // decodes Punycode hosts, so the host is the only piece the normalised text changes.
  static constexpr uint32_t kKeepScheme = 0x002;  // and the separator after it
  static constexpr uint32_t kKeepUser = 0x004;    // and the user-information separators
  static constexpr uint32_t kKeepPassword = 0x008;
  static constexpr uint32_t kKeepPath = 0x010;
  static constexpr uint32_t kKeepPort = 0x020;  // and the colon before it
  static constexpr uint32_t kKeepQuery = 0x040;
  static constexpr uint32_t kKeepFragment = 0x080;
  static constexpr uint32_t kKeepLeadingWww = 0x100;
  static constexpr uint32_t kDecodePunycode = 0x800;
  static constexpr uint32_t kParseOptions = 0x9FE;

  // Throws std::bad_alloc when the locale holder cannot be made.
  CUrlParser();
  CUrlParser(const CUrlParser&) = delete;
  CUrlParser& operator=(const CUrlParser&) = delete;

  // Parses url[0, length); the text need not be zero-terminated. False for a null or empty
  // URL, for one longer than 32-bit ranges can index, and for one the state machine rejects;
  // the parser is then empty again. Malformed input never throws; running out of memory while
  // the text grows does (std::bad_alloc), and leaves the parser to be reset by the next Parse.
  bool Parse(const tWCHAR* url, size_t length);

  // The normalised URL: every accepted piece in input order, the host decoded.
  const std::vector<tWCHAR>& text() const { return text_; }
  Range scheme() const { return scheme_; }  // without its separator
  SchemeKind scheme_kind() const { return scheme_kind_; }
  Range user() const { return user_; }
  Range password() const { return password_; }
  Range host() const { return host_; }                  // brackets of a bracketed host included
  Range port() const { return port_; }                  // digits only, without the colon
  int32_t port_number() const { return port_number_; }  // 0 without a port
  Range path() const { return path_; }                  // from its leading '/'
  Range query() const { return query_; }                // from its leading '?'
  Range fragment() const { return fragment_; }          // from its leading '#'
  uint32_t options() const { return options_; }

  // The text of a range of text(); none when the range is empty, the text is empty, or the
  // range does not lie inside the text.
  std::optional<std::u16string_view> RangeText(Range range) const;

 private:
  enum class Component;

  void Reset();
  bool Run(const tWCHAR* url, uint32_t length);
  void Accept(Component code, std::u16string_view piece);
  void AppendHost(std::u16string_view host);

  boost::shared_ptr<LocaleHolderImpl> locale_;
  std::vector<tWCHAR> text_;
  Range scheme_;
  SchemeKind scheme_kind_ = SchemeKind::kOther;
  Range user_;
  Range password_;
  Range host_;
  Range port_;
  int32_t port_number_ = 0;
  Range path_;
  Range query_;
  Range fragment_;
  uint32_t options_ = kParseOptions;
};

}  // namespace antispam_impl
