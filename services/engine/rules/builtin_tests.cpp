/*
 * Answers a rule's built-in test for one scanned message. A fixed table describes the tests, and
 * FindBuiltin and InfoOf look them up by name or id; EvaluateBuiltin switches on the rule's test
 * and reads its parameters by their position in that table. Apart from "missing", a header test
 * holds when at least one field with the rule's header name passes it. Tests that need counts of
 * the body text share those cached in BuiltinContext. Header values, body text and HTML are cut to
 * kMaxScanBytes before they are examined, and mail syntax is left to the parsing functions of
 * mail_fields.
 */
#include "services/engine/rules/builtin_tests.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "services/engine/rules/mail_fields.h"

namespace as::engine::rules {
namespace {

// One bit per target kind, so the table can allow several at once: kHeader | kBody means a test
// takes either.
constexpr unsigned Bit(TargetKind kind) {
  return 1u << static_cast<unsigned>(kind);
}
constexpr unsigned kHeader = Bit(TargetKind::Header);
constexpr unsigned kBody = Bit(TargetKind::Body);
constexpr unsigned kMessage = Bit(TargetKind::Message);
// As the default "max" of word_count it leaves the range open at the top, with no special case in
// the comparison.
constexpr double kUnbounded = std::numeric_limits<double>::max();
constexpr ParamInfo kNone{};

// Columns are id, name in rule files, allowed targets, parameters (key, default, lowest, highest)
// and how many of the two parameter slots are used. The order of the parameters matters:
// EvaluateBuiltin reads the first as p[0] and the second as p[1], so swapping two here swaps their
// meaning there. A new test needs a row here, the array size raised and a case in that switch.
constexpr std::array<BuiltinInfo, 18> kBuiltins = {{
    {Builtin::Missing, "missing", kHeader, {kNone, kNone}, 0},
    {Builtin::Blank, "blank", kHeader, {kNone, kNone}, 0},
    {Builtin::UppercaseRatio,
     "uppercase_ratio",
     kHeader | kBody,
     {ParamInfo{"min", 0.5, 0, 1}, ParamInfo{"letters", 20, 1, 1e6}},
     2},
    {Builtin::Exclamations,
     "exclamations",
     kHeader | kBody,
     {ParamInfo{"min", 3, 1, 1e6}, kNone},
     1},
    {Builtin::DateInvalid, "date_invalid", kHeader, {kNone, kNone}, 0},
    {Builtin::DateFuture, "date_future", kHeader, {ParamInfo{"hours", 12, 0, 1e6}, kNone}, 1},
    {Builtin::DatePast, "date_past", kHeader, {ParamInfo{"days", 7, 0, 1e6}, kNone}, 1},
    {Builtin::NameDomainMismatch, "name_domain_mismatch", kHeader, {kNone, kNone}, 0},
    {Builtin::FromDomainDiffers, "from_domain_differs", kHeader, {kNone, kNone}, 0},
    {Builtin::SameAsFrom, "same_as_from", kHeader, {kNone, kNone}, 0},
    {Builtin::NamesRecipient, "names_recipient", kHeader | kBody, {kNone, kNone}, 0},
    {Builtin::MessageIdInvalid, "message_id_invalid", kHeader, {kNone, kNone}, 0},
    {Builtin::WordCount,
     "word_count",
     kBody,
     {ParamInfo{"min", 0, 0, 1e9}, ParamInfo{"max", kUnbounded, 0, kUnbounded}},
     2},
    {Builtin::ImageOnly,
     "image_only",
     kMessage,
     {ParamInfo{"max_words", 30, 0, 1e6}, ParamInfo{"min_images", 1, 1, 1e6}},
     2},
    {Builtin::HtmlOnly, "html_only", kMessage, {kNone, kNone}, 0},
    {Builtin::HtmlTextRatio,
     "html_text_ratio",
     kMessage,
     {ParamInfo{"max", 0.1, 0, 1}, ParamInfo{"min_html", 1024, 0, 1e9}},
     2},
    {Builtin::UrlCount, "url_count", kMessage, {ParamInfo{"min", 10, 1, 1e6}, kNone}, 1},
    {Builtin::UrlHosts, "url_hosts", kMessage, {ParamInfo{"min", 5, 1, 1e6}, kNone}, 1},
}};

// Bounds the work a single huge field or body can cause. A shorter text comes back unchanged, and
// the result is a view into the caller's text, not a copy.
std::string_view Limited(std::string_view text) {
  return text.substr(0, kMaxScanBytes);
}

constexpr bool IsAsciiLetter(unsigned char c) {
  // Setting bit 0x20 folds capitals onto small letters ('A' 0x41 becomes 0x61). The neighbours
  // stay outside: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
// Bytes from 0x80 up belong to words, so a UTF-8 letter of several bytes does not split the word
// it stands in.
constexpr bool IsWordByte(unsigned char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c >= 0x80;
}

// Calls `test` on each occurrence of the rule's header; true when one satisfies it.
template <typename Test>
bool AnyHeader(const Rule& rule, const ScanInput& input, Test test) {
  return std::any_of(input.headers.begin(), input.headers.end(), [&](const HeaderField& field) {
    return EqualsNoCase(field.name, rule.header) && test(Limited(field.value));
  });
}

// A field that is present but empty gives an empty view, not nullopt; the "missing" test relies on
// that difference.
std::optional<std::string_view> FirstHeader(const ScanInput& input, std::string_view name) {
  for (const HeaderField& field : input.headers) {
    if (EqualsNoCase(field.name, name)) return Limited(field.value);
  }
  return std::nullopt;
}

// The receiving server's own clock: the stamp of the topmost Received field that has one.
std::optional<std::int64_t> ReceivedTime(const ScanInput& input) {
  for (const HeaderField& field : input.headers) {
    if (!EqualsNoCase(field.name, "Received")) continue;
    // A Received field without a readable date is passed over, and the next one down is tried.
    if (const auto when = ParseReceivedDate(Limited(field.value))) return when;
  }
  return std::nullopt;
}

// Multiplying instead of dividing needs no guard against zero letters. With the defaults 0.5 and
// 20, a text of 24 letters needs 12 capitals, and one of 19 letters never matches.
bool UppercaseRatio(const TextCounts& counts, double min_ratio, double min_letters) {
  return static_cast<double>(counts.letters) >= min_letters &&
         static_cast<double>(counts.upper) >= min_ratio * static_cast<double>(counts.letters);
}

std::size_t CountImageTags(std::string_view html) {
  std::size_t count = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    // The byte after the name must not continue it, so "<img " and "<IMG/" count but "<image" does
    // not. The size check comes first and keeps all four look-ahead reads inside the text; a text
    // ending in "<img" adds nothing.
    if (at + 4 < html.size() && (html[at + 1] | 0x20) == 'i' && (html[at + 2] | 0x20) == 'm' &&
        (html[at + 3] | 0x20) == 'g' && !IsWordByte(static_cast<unsigned char>(html[at + 4]))) {
      ++count;
    }
  }
  return count;
}

// A recipient's name shorter than this ("jo") is found in too many texts by chance.
constexpr std::size_t kMinRecipientName = 3;

// Whether `text` holds `name` as a word of its own, outside a list tag such as "[name]".
bool CitesName(std::string_view text, std::string_view name) {
  // A match with the wrong neighbours does not end the search, since a later one may stand alone.
  // For "jane", "Hi Jane," matches, while "janet", "mary-jane", "jane@" and "[jane]" do not. The
  // ends of the text count as blanks. The name must not be empty; the caller sees to that with
  // kMinRecipientName.
  for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
    if (!EqualsNoCase(text.substr(at, name.size()), name)) continue;
    const char before = at > 0 ? text[at - 1] : ' ';
    const char after = at + name.size() < text.size() ? text[at + name.size()] : ' ';
    if (IsWordByte(static_cast<unsigned char>(before)) ||
        IsWordByte(static_cast<unsigned char>(after)) || before == '[' || after == ']' ||
        before == '@' || after == '@' || before == '-' || after == '-') {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

// The name must match exactly, case included. The pointer refers to the static table, so it stays
// valid and is not to be freed.
const BuiltinInfo* FindBuiltin(std::string_view name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const BuiltinInfo& InfoOf(Builtin id) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (info.id == id) return info;
  }
  return kBuiltins.front();  // unreachable for a parsed rule
}

// Counts letters, capitals, exclamation marks and word starts. "Hi 5!" gives 2, 1, 1 and 2: a word
// starts at "H" and at "5", whose preceding bytes are no word bytes.
TextCounts CountText(std::string_view text) {
  // Each byte is classed by comparisons alone, and a word start is told from the byte before
  // it rather than from a state carried along; chunks of a fixed size let the compiler count
  // many bytes at once, at any optimisation level that vectorises.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto word = [](unsigned char c) -> std::uint32_t {
    // Same classes as IsWordByte, but joined with | so that nothing branches. The digit test
    // relies on unsigned wrap-around: a byte below '0' becomes a large value and fails "< 10".
    return IsAsciiLetter(c) | (static_cast<unsigned char>(c - '0') < 10) | (c >= 0x80);
  };
  TextCounts counts;
  if (n == 0) return counts;
  // The first byte has no predecessor, so it starts a word whenever it is a word byte. That is
  // settled here, and count(0) skips its own word step.
  std::uint32_t letters = 0, upper = 0, exclamations = 0, words = word(p[0]);
  const auto count = [&](std::size_t i) {
    const unsigned char c = p[i];
    letters += IsAsciiLetter(c);
    upper += static_cast<unsigned char>(c - 'A') < 26;
    exclamations += c == '!';
    if (i > 0) words += word(c) & ~word(p[i - 1]) & 1u;
  };
  // Moves the 32-bit counters into the size_t totals and clears them, so it can run any number of
  // times without counting twice.
  const auto flush = [&] {
    counts.letters += letters;
    counts.upper += upper;
    counts.exclamations += exclamations;
    counts.words += words;
    letters = upper = exclamations = words = 0;
  };
  count(0);
  constexpr std::size_t kChunk = 64;
  constexpr std::size_t kChunksPerFlush = 1 << 20;  // 64 MiB: far below what 32 bits hold
  std::size_t i = 1;
  std::size_t chunks = 0;
  for (; i + kChunk <= n; i += kChunk) {
    const unsigned char* q = p + i;
    const unsigned char* before = q - 1;  // i starts at 1
    for (std::size_t j = 0; j < kChunk; ++j) {
      const unsigned char c = q[j];
      letters += IsAsciiLetter(c);
      upper += static_cast<unsigned char>(c - 'A') < 26;
      exclamations += c == '!';
      words += word(c) & ~word(before[j]) & 1u;
    }
    if (++chunks == kChunksPerFlush) {
      flush();
      chunks = 0;
    }
  }
  // The last bytes, fewer than a full chunk, are counted one at a time.
  for (; i < n; ++i) count(i);
  flush();
  return counts;
}

// The counts are of the cut text, as for headers. The context keeps only a reference to the input,
// which must outlive it, and the first call writes the cache, so threads must not share a context
// without a lock.
const TextCounts& BuiltinContext::BodyCounts() {
  if (!body_counts_) body_counts_ = CountText(Limited(input_.body_text));
  return *body_counts_;
}

bool EvaluateBuiltin(const Rule& rule, BuiltinContext& context) {
  const ScanInput& input = context.input();
  const auto& p = rule.params;
  const bool on_body = rule.target == TargetKind::Body;
  const std::string_view body = Limited(input.body_text);
  switch (rule.test) {
    case Builtin::None:
      return false;
    case Builtin::Missing:
      // Only absence counts; a field with an empty value is left to "blank".
      return !FirstHeader(input, rule.header);
    case Builtin::Blank:
      return AnyHeader(rule, input, [](std::string_view v) {
        // all_of holds for an empty value, so an empty field is blank too. Without such a field
        // AnyHeader gives false.
        return std::all_of(v.begin(), v.end(), [](char c) { return c == ' ' || c == '\t'; });
      });
    case Builtin::UppercaseRatio:
      return on_body ? UppercaseRatio(context.BodyCounts(), p[0], p[1])
                     : AnyHeader(rule, input, [&](std::string_view text) {
                         return UppercaseRatio(CountText(text), p[0], p[1]);
                       });
    case Builtin::Exclamations:
      return on_body ? static_cast<double>(context.BodyCounts().exclamations) >= p[0]
                     : AnyHeader(rule, input, [&](std::string_view text) {
                         return static_cast<double>(CountText(text).exclamations) >= p[0];
                       });
    case Builtin::DateInvalid:
      return AnyHeader(rule, input, [](std::string_view v) { return !ParseMailDate(v); });
    case Builtin::DateFuture:
    case Builtin::DatePast: {
      const std::optional<std::int64_t> received = ReceivedTime(input);
      // The sender's date is measured against the receiving server's clock, not the time of the
      // scan, so a later scan gives the same answer. Without that stamp there is nothing to
      // compare.
      if (!received) return false;
      const bool future = rule.test == Builtin::DateFuture;
      // The parameter is hours for one test and days for the other, both turned into seconds: 12
      // hours are 43200 and 7 days 604800. A drift of exactly the limit does not match.
      const double limit = future ? p[0] * 3600 : p[0] * 86400;
      return AnyHeader(rule, input, [&](std::string_view v) {
        const std::optional<std::int64_t> when = ParseMailDate(v);
        if (!when) return false;
        const auto drift = static_cast<double>(future ? *when - *received : *received - *when);
        return drift > limit;
      });
    }
    case Builtin::NameDomainMismatch:
      return AnyHeader(rule, input, [](std::string_view v) {
        const Mailbox box = ParseMailbox(v);
        const std::string domain = DomainOf(box.address);
        // Without a domain in the address there is nothing to contradict, so the test does not
        // hold.
        return !domain.empty() && NameCitesOtherDomain(box.display, domain);
      });
    case Builtin::FromDomainDiffers: {
      const std::optional<std::string_view> from = FirstHeader(input, "From");
      if (!from) return false;
      const std::string from_domain = DomainOf(ParseMailbox(*from).address);
      if (from_domain.empty()) return false;
      return AnyHeader(rule, input, [&](std::string_view v) {
        const std::string domain = DomainOf(ParseMailbox(v).address);
        // A subdomain of the From domain, or its parent, does not count as different, nor does a
        // field without a domain.
        return !domain.empty() && !DomainsRelated(domain, from_domain);
      });
    }
    case Builtin::SameAsFrom: {
      const std::optional<std::string_view> from = FirstHeader(input, "From");
      if (!from) return false;
      const std::string from_address = ParseMailbox(*from).address;
      // An empty From address would equal any other empty address, so it is ruled out first.
      return !from_address.empty() && AnyHeader(rule, input, [&](std::string_view v) {
        return EqualsNoCase(ParseMailbox(v).address, from_address);
      });
    }
    case Builtin::NamesRecipient: {
      const std::optional<std::string_view> to = FirstHeader(input, "To");
      if (!to) return false;
      const std::string address = ParseMailbox(*to).address;
      const std::string_view local = std::string_view(address).substr(0, address.find('@'));
      // Without "@" the substr() above returns the whole address, which the equal sizes reveal;
      // such a value names no mailbox. `local` is a view into `address`, so that string has to
      // live until the test is done.
      if (local.size() < kMinRecipientName || local.size() == address.size()) return false;
      const auto test = [&](std::string_view text) { return CitesName(text, local); };
      return on_body ? test(body) : AnyHeader(rule, input, test);
    }
    case Builtin::MessageIdInvalid:
      return AnyHeader(rule, input, [](std::string_view v) { return !ValidMessageId(v); });
    case Builtin::WordCount: {
      const auto words = static_cast<double>(context.BodyCounts().words);
      // Both ends belong to the range.
      return words >= p[0] && words <= p[1];
    }
    case Builtin::ImageOnly: {
      // Image parts and image tags in the HTML are added up, so either kind can reach the minimum.
      const std::size_t images = input.facts.image_parts + CountImageTags(Limited(input.html));
      return static_cast<double>(images) >= p[1] &&
             static_cast<double>(context.BodyCounts().words) <= p[0];
    }
    case Builtin::HtmlOnly:
      return input.facts.html_parts > 0 && input.facts.text_parts == 0;
    case Builtin::HtmlTextRatio: {
      const auto html = static_cast<double>(input.facts.html_bytes);
      // "min_html" may be 0, and then a message without HTML would pass as 0 <= 0; "html > 0"
      // prevents that. With the defaults, 2000 bytes of HTML match with 150 bytes of text but not
      // with 250.
      return html > 0 && html >= p[1] &&
             static_cast<double>(input.facts.html_text_bytes) <= p[0] * html;
    }
    case Builtin::UrlCount:
      return static_cast<double>(input.urls.size()) >= p[0];
    case Builtin::UrlHosts: {
      std::vector<std::string> hosts;
      hosts.reserve(input.urls.size());
      for (const std::string_view url : input.urls) hosts.push_back(UrlHost(url));
      // unique() removes only neighbours that are equal, so the list must be sorted first. UrlHost
      // gives lower case, so spelling does not make two hosts of one. URLs without a host leave
      // one empty string, which is then dropped.
      std::sort(hosts.begin(), hosts.end());
      hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
      std::erase(hosts, std::string());
      return static_cast<double>(hosts.size()) >= p[0];
    }
  }
  return false;
}

}  // namespace as::engine::rules
