// One rule of the rule bases as its file declares it, and the errors that refuse a base.
//
// A rule looks at one target of a message (a named header, the decoded text, the HTML source,
// the raw body, each URL, the whole message, or the results of other rules) through either a
// regular expression or a built-in test, and adds its score when it fires.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace as::engine::rules {

enum class TargetKind : std::uint8_t {
  Header,   // each occurrence of one named header field, decoded and unfolded
  Headers,  // every header field as "Name: value" lines
  Body,     // the decoded text: text parts and the visible text of HTML parts
  Html,     // the decoded source of the HTML parts
  RawBody,  // the body bytes as they came, before any transfer decoding
  Url,      // each URL of the message on its own
  Message,  // the whole message as it came
  Meta,     // a boolean expression over other rules
};
inline constexpr std::size_t kTargetKinds = 8;

// Regular-expression flags a rule may give after its closing slash.
enum PatternFlag : unsigned {
  kCaseless = 1u << 0,   // i
  kDotAll = 1u << 1,     // s: '.' matches a line end too
  kMultiline = 1u << 2,  // m: '^' and '$' match at line ends
};

enum class Builtin : std::uint8_t {
  None,
  Missing,
  Blank,
  UppercaseRatio,
  Exclamations,
  DateInvalid,
  DateFuture,
  DatePast,
  NameDomainMismatch,
  FromDomainDiffers,
  SameAsFrom,
  NamesRecipient,
  MessageIdInvalid,
  WordCount,
  ImageOnly,
  HtmlOnly,
  HtmlTextRatio,
  UrlCount,
  UrlHosts,
};

// A built-in test takes at most this many numeric parameters.
inline constexpr std::size_t kMaxBuiltinParams = 2;

struct Rule {
  std::string name;
  TargetKind target = TargetKind::Body;
  std::string header;  // Header target: the field name as written

  std::string pattern;  // regular expression, or empty
  unsigned flags = 0;   // PatternFlag bits

  Builtin test = Builtin::None;
  std::array<double, kMaxBuiltinParams> params{};  // in the order the test declares them

  std::string expr;  // Meta target: the expression as written

  double score = 0;
  std::string description;

  std::string file;      // where the rule is declared, for errors
  int line = 0;          // line of its "rule" keyword
  int matcher_line = 0;  // line of its pattern, test or expr
};

// A reason a rule base is refused. `line` is 0 when the error concerns a whole file.
struct RuleError {
  std::string file;
  int line = 0;
  std::string rule;  // the rule concerned, when there is one
  std::string reason;

  // "file:line: rule NAME: reason", the form a user finds the place by.
  std::string ToString() const;
};

std::string FormatErrors(const std::vector<RuleError>& errors);

}  // namespace as::engine::rules
