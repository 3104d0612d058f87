#include "plugin/mailtext/url_parser.h"

#include <algorithm>
#include <limits>
#include <span>

#include "plugin/mailtext/punycode.h"
#include "plugin/mailtext/url_transitions.h"

namespace antispam_impl {

static_assert(CUrlParser::kParseOptions ==
                  (CUrlParser::kKeepScheme | CUrlParser::kKeepUser | CUrlParser::kKeepPassword |
                   CUrlParser::kKeepPath | CUrlParser::kKeepPort | CUrlParser::kKeepQuery |
                   CUrlParser::kKeepFragment | CUrlParser::kKeepLeadingWww |
                   CUrlParser::kDecodePunycode),
              "the component step keeps every piece and decodes hosts, as these bits say");

// What the state machine hands to the component step. The separators only add text.
enum class CUrlParser::Component {
  kScheme = 1,
  kUser = 2,
  kPassword = 3,
  kHost = 4,
  kPort = 5,
  kPath = 6,
  kQuery = 7,
  kFragment = 8,
  kSchemeSeparator = 9,     // ":" or "://"
  kUserInfoSeparator = 10,  // ":" between user and password, "@" after them
  kPortSeparator = 11,      // ":"
};

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// A host with a longer label is not decoded at all: the label would not fit the work area.
constexpr size_t kMaxLabelLength = punycode::kWorkAreaSize;
constexpr std::u16string_view kPunycodePrefix = u"xn--";

bool IsAsciiLetter(tWCHAR c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
tWCHAR AsciiLower(tWCHAR c) {
  return c >= 'A' && c <= 'Z' ? static_cast<tWCHAR>(c + 32) : c;
}

bool StartsWithPunycodePrefix(std::u16string_view text) {
  if (text.size() < kPunycodePrefix.size()) return false;
  for (size_t i = 0; i < kPunycodePrefix.size(); ++i) {
    if (AsciiLower(text[i]) != kPunycodePrefix[i]) return false;
  }
  return true;
}

bool ContainsPunycodePrefix(std::u16string_view text) {
  for (size_t i = 0; i + kPunycodePrefix.size() <= text.size(); ++i) {
    if (StartsWithPunycodePrefix(text.substr(i))) return true;
  }
  return false;
}

// Decodes every "xn--" label of `host` into `out`, copying '.', empty labels and other labels
// as they are. False when a label is too long or not valid Punycode, or when the result does
// not fit into `out`.
bool DecodeHost(std::u16string_view host, std::span<tWCHAR> out, size_t& written) {
  size_t units = 0;
  size_t label_start = 0;
  // Every turn consumes one label and the '.' after it, so the host's length bounds the loop.
  for (;;) {
    const size_t dot = host.find(u'.', label_start);
    const std::u16string_view label =
        host.substr(label_start, dot == std::u16string_view::npos ? host.size() - label_start
                                                                  : dot - label_start);
    if (label.size() > kMaxLabelLength) return false;
    if (label.size() > kPunycodePrefix.size() && StartsWithPunycodePrefix(label)) {
      size_t decoded = 0;
      if (!punycode::DecodeLabel(label.substr(kPunycodePrefix.size()), out.subspan(units),
                                 decoded)) {
        return false;
      }
      units += decoded;
    } else {
      if (label.size() > out.size() - units) return false;
      std::copy(label.begin(), label.end(), out.begin() + units);
      units += label.size();
    }
    if (dot == std::u16string_view::npos) break;
    if (units == out.size()) return false;
    out[units++] = u'.';
    label_start = dot + 1;
  }
  written = units;
  return true;
}

CUrlParser::SchemeKind KindOfScheme(std::u16string_view scheme) {
  // Exact and case-sensitive: "HTTP" is not a web scheme here.
  if (scheme == u"http") return CUrlParser::SchemeKind::kHttp;
  if (scheme == u"https") return CUrlParser::SchemeKind::kHttps;
  if (scheme == u"ftp") return CUrlParser::SchemeKind::kFtp;
  if (scheme == u"ftps") return CUrlParser::SchemeKind::kFtps;
  return CUrlParser::SchemeKind::kOther;
}

}  // namespace

CUrlParser::CUrlParser() : locale_(new LocaleHolderImpl) {}

void CUrlParser::Reset() {
  text_.clear();
  scheme_ = user_ = password_ = host_ = port_ = path_ = query_ = fragment_ = Range{};
  scheme_kind_ = SchemeKind::kOther;
  port_number_ = 0;
}

bool CUrlParser::Parse(const tWCHAR* url, size_t length) {
  Reset();
  options_ = kParseOptions;
  if (!url || length == 0) return false;
  if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
    if (length > std::numeric_limits<uint32_t>::max()) return false;
  }
  // Every piece and separator stands for characters of the input and a decoded host is
  // shorter than the encoded one, so the text never outgrows the input.
  text_.reserve(length);
  if (Run(url, static_cast<uint32_t>(length))) return true;
  Reset();
  return false;
}

std::optional<std::u16string_view> CUrlParser::RangeText(Range range) const {
  if (range.empty() || text_.empty() || range.begin >= text_.size() || range.end == 0 ||
      range.end > text_.size()) {
    return std::nullopt;
  }
  return std::u16string_view(text_.data() + range.begin, range.end - range.begin);
}

// One pass over the input with the table of url_transitions.h: at each character (and once
// more at the end) the step of the current state for the character's class, then its next
// state. The steps are the table's; what each one does is written once, below.
bool CUrlParser::Run(const tWCHAR* s, uint32_t n) {
  using url::CharClass;
  using url::Step;
  // Loop invariant: i only grows, one character per turn, and every mark below is at most i + 1
  // (the start of a piece not begun yet), so every piece handed on lies inside the input.
  uint32_t mark = 0;              // m: start of the pending piece
  uint32_t token = 0;             // s1: start of the token before a first colon
  uint32_t first_colon = 0;       // s2: that colon, once a second colon follows
  uint32_t pending_path = kNone;  // h: start of the path while a '#' in it is undecided

  const auto piece = [&](Component code, uint32_t begin, uint32_t end) {
    Accept(code, std::u16string_view(s + begin, end - begin));
  };
  const auto sep = [&](Component code, std::u16string_view literal) { Accept(code, literal); };

  url::State state = url::State::kStart;
  for (uint32_t i = 0; i <= n; ++i) {
    // Most characters only move on within a piece: passed over in a tight loop.
    const url::StayTable& stays = url::kStays[static_cast<size_t>(state)];
    while (i < n && (s[i] < 0x80 ? stays.ascii[s[i]] : stays.other)) ++i;
    const CharClass cls = i < n ? url::ClassOf(s[i]) : CharClass::kEnd;
    const url::Transition& transition = url::TransitionOf(state, cls);
    state = transition.next;
    if (transition.step == Step::kNone) continue;
    // A piece that ends here, at a '?', must not be empty.
    const auto to_here = [&](Component code, uint32_t begin) {
      if (cls == CharClass::kQuestion && i <= begin) return false;
      piece(code, begin, i);
      return true;
    };
    switch (transition.step) {
      case Step::kNone:
        break;
      case Step::kFail:
        return false;
      case Step::kMark:
        mark = i;
        break;
      case Step::kMarkNext:
        mark = i + 1;
        break;
      case Step::kMarkToken:
        token = mark;
        mark = i;
        break;
      case Step::kMarkSecondColon:
        first_colon = mark;
        mark = i;
        break;
      case Step::kEmitUser:
        piece(Component::kUser, mark, i);
        sep(Component::kUserInfoSeparator, u"@");
        mark = i;
        break;
      case Step::kEmitHost:
        if (!to_here(Component::kHost, mark)) return false;
        mark = i;
        break;
      case Step::kEmitHostBeforePort:
        piece(Component::kHost, mark, i);
        sep(Component::kPortSeparator, u":");
        break;
      case Step::kEmitPath:
        if (!to_here(Component::kPath, mark)) return false;
        mark = i;
        break;
      case Step::kEmitPort:
        if (!to_here(Component::kPort, mark)) return false;
        mark = i;
        break;
      case Step::kEmitQuery:
        piece(Component::kQuery, mark, i);
        mark = i;
        break;
      case Step::kEmitFragment:
        piece(Component::kFragment, mark, i);
        break;
      case Step::kEmitScheme:
        piece(Component::kScheme, token, mark);
        sep(Component::kSchemeSeparator, u":");
        mark = i;
        break;
      case Step::kEmitSchemeSlashes:
        if (token >= mark || !IsAsciiLetter(s[token])) return false;
        piece(Component::kScheme, token, mark);
        sep(Component::kSchemeSeparator, u"://");
        break;
      case Step::kEmitSchemeUser:
        piece(Component::kScheme, token, mark);
        sep(Component::kSchemeSeparator, u":");
        piece(Component::kUser, mark + 1, i);
        sep(Component::kUserInfoSeparator, u"@");
        mark = i;
        break;
      case Step::kEmitSchemeHost:
        piece(Component::kScheme, token, mark);
        sep(Component::kSchemeSeparator, u":");
        if (!to_here(Component::kHost, mark + 1)) return false;
        mark = i;
        break;
      case Step::kEmitSchemeUserPassword:
        piece(Component::kScheme, token, first_colon);
        sep(Component::kSchemeSeparator, u":");
        piece(Component::kUser, first_colon + 1, mark);
        sep(Component::kUserInfoSeparator, u":");
        piece(Component::kPassword, mark + 1, i);
        sep(Component::kUserInfoSeparator, u"@");
        mark = i;
        break;
      case Step::kEmitSchemeHostPort:
        piece(Component::kScheme, token, first_colon);
        sep(Component::kSchemeSeparator, u":");
        piece(Component::kHost, first_colon + 1, mark);
        sep(Component::kPortSeparator, u":");
        if (!to_here(Component::kPort, mark + 1)) return false;
        mark = i;
        break;
      case Step::kEmitTokenHost:
        piece(Component::kHost, token, mark);
        mark = i;
        break;
      case Step::kEmitUserPassword:
        piece(Component::kUser, token, mark);
        sep(Component::kUserInfoSeparator, u":");
        piece(Component::kPassword, mark + 1, i);
        sep(Component::kUserInfoSeparator, u"@");
        break;
      case Step::kEmitHostPort:
        piece(Component::kHost, token, mark);
        sep(Component::kPortSeparator, u":");
        if (!to_here(Component::kPort, mark + 1)) return false;
        mark = i;
        break;
      case Step::kHoldPath:
        pending_path = mark;
        mark = i;
        break;
      case Step::kHoldHash:
        if (pending_path == kNone) {
          pending_path = mark;
          mark = i;
        }
        break;
      case Step::kKeepHashInPath:
        if (pending_path != kNone) {
          mark = pending_path;
          pending_path = kNone;
        }
        break;
      case Step::kEmitHeldPath:
        if (pending_path != kNone) {
          mark = pending_path;
          pending_path = kNone;
        }
        if (!to_here(Component::kPath, mark)) return false;
        mark = i;
        break;
      case Step::kEmitHeldPathEnd:
        if (pending_path == kNone) {
          piece(Component::kPath, mark, i);
        } else {
          piece(Component::kPath, pending_path, mark);
          piece(Component::kFragment, mark, i);
        }
        break;
    }
  }
  return state == url::State::kAccepted;
}

void CUrlParser::Accept(Component code, std::u16string_view piece) {
  if (piece.empty()) return;
  const auto begin = static_cast<uint32_t>(text_.size());
  if (code == Component::kHost && ContainsPunycodePrefix(piece)) {
    AppendHost(piece);
  } else {
    text_.insert(text_.end(), piece.begin(), piece.end());
  }
  const Range range{begin, static_cast<uint32_t>(text_.size())};
  switch (code) {
    case Component::kScheme:
      scheme_ = range;
      scheme_kind_ = KindOfScheme(piece);
      break;
    case Component::kUser:
      user_ = range;
      break;
    case Component::kPassword:
      password_ = range;
      break;
    case Component::kHost:
      host_ = range;
      break;
    case Component::kPort:
      port_ = range;
      port_number_ = locale_->WideToInt(piece);
      break;
    case Component::kPath:
      path_ = range;
      break;
    case Component::kQuery:
      query_ = range;
      break;
    case Component::kFragment:
      fragment_ = range;
      break;
    case Component::kSchemeSeparator:
    case Component::kUserInfoSeparator:
    case Component::kPortSeparator:
      break;
  }
}

void CUrlParser::AppendHost(std::u16string_view host) {
  // Decode straight into the text, into room for the encoded host less its terminating zero;
  // a host that does not decode, or does not fit, goes in as it came.
  const size_t start = text_.size();
  text_.resize(start + host.size());
  const std::span<tWCHAR> room(text_.data() + start, host.size() - 1);
  size_t written = 0;
  if (DecodeHost(host, room, written)) {
    text_.resize(start + written);
  } else {
    std::copy(host.begin(), host.end(), text_.begin() + static_cast<ptrdiff_t>(start));
  }
}

}  // namespace antispam_impl
