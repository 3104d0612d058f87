#include "plugin/mailtext/url_parser.h"

#include <algorithm>
#include <limits>
#include <span>

#include "plugin/mailtext/punycode.h"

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

// Where the parser is within the URL.
enum class State {
  kStart,
  kFirstToken,          // a token that may turn out to be a scheme, a user or a host
  kAfterFirstColon,     // right after the colon that ends that token
  kAfterColonSlash,     // token ":/"
  kColonText,           // token ":" text, no "//"
  kSecondColon,         // token ":" text ":" ...
  kAuthorityStart,      // right after scheme "://"
  kAuthorityToken,      // user or host after "://"
  kAuthorityColon,      // right after the colon that ends that token
  kAuthorityColonText,  // password or port after that colon
  kBracketOpen,         // right after '['
  kBracketBody,         // inside "[...]"
  kAfterAt,             // right after the '@' that ends the user information
  kHost,                // host after the user information
  kBracketClosed,       // right after ']'
  kPath,
  kPortColon,  // right after the colon that follows the host
  kPort,
  kQuery,
  kFragment,
  kPathHash,  // a '#' in the path, not yet known to start the fragment
};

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

bool CUrlParser::Run(const tWCHAR* s, uint32_t n) {
  State state = State::kStart;
  // Loop invariant: i only grows, one character per turn, and every mark below is at most i + 1
  // (the start of a piece not begun yet), so every piece handed on lies inside the input.
  uint32_t mark = 0;              // start of the pending piece
  uint32_t token = 0;             // start of the token before a first colon
  uint32_t first_colon = 0;       // that colon, once a second colon follows
  uint32_t pending_path = kNone;  // start of the path while a '#' in it is undecided

  const auto emit = [&](Component code, uint32_t begin, uint32_t end) {
    Accept(code, std::u16string_view(s + begin, end - begin));
  };
  const auto sep = [&](Component code, std::u16string_view literal) { Accept(code, literal); };

  for (uint32_t i = 0; i < n; ++i) {
    const tWCHAR c = s[i];
    switch (state) {
      case State::kStart:
        switch (c) {
          case '#':
            state = State::kFragment;
            break;
          case '/':
            state = State::kPath;
            break;
          case ':':
          case '?':
            return false;
          case '@':
            mark = i;
            state = State::kAfterAt;
            break;
          case '[':
            mark = i;
            state = State::kBracketOpen;
            break;
          default:
            state = State::kFirstToken;
            break;
        }
        break;

      case State::kFirstToken:
        switch (c) {
          case ':':
            token = mark;
            mark = i;
            state = State::kAfterFirstColon;
            break;
          case '@':
            emit(Component::kUser, mark, i);
            sep(Component::kUserInfoSeparator, u"@");
            mark = i;
            state = State::kAfterAt;
            break;
          case '/':
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kPath;
            break;
          case '?':
            if (i <= mark) return false;
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kQuery;
            break;
          case '#':
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kFragment;
            break;
          default:
            break;
        }
        break;

      case State::kAfterFirstColon:
        switch (c) {
          case '/':
            state = State::kAfterColonSlash;
            break;
          case '@':
            emit(Component::kScheme, token, mark);
            sep(Component::kSchemeSeparator, u":");
            mark = i;
            state = State::kAfterAt;
            break;
          default:
            state = State::kColonText;
            break;
        }
        break;

      case State::kAfterColonSlash:
        if (c != '/' || token >= mark || !IsAsciiLetter(s[token])) return false;
        emit(Component::kScheme, token, mark);
        sep(Component::kSchemeSeparator, u"://");
        state = State::kAuthorityStart;
        break;

      case State::kColonText:
        switch (c) {
          case ':':
            first_colon = mark;
            mark = i;
            state = State::kSecondColon;
            break;
          case '@':
            emit(Component::kScheme, token, mark);
            sep(Component::kSchemeSeparator, u":");
            emit(Component::kUser, mark + 1, i);
            sep(Component::kUserInfoSeparator, u"@");
            mark = i;
            state = State::kAfterAt;
            break;
          case '/':
            emit(Component::kScheme, token, mark);
            sep(Component::kSchemeSeparator, u":");
            emit(Component::kHost, mark + 1, i);
            mark = i;
            state = State::kPath;
            break;
          case '?':
            emit(Component::kScheme, token, mark);
            sep(Component::kSchemeSeparator, u":");
            if (i <= mark + 1) return false;
            emit(Component::kHost, mark + 1, i);
            mark = i;
            state = State::kQuery;
            break;
          case '#':
            emit(Component::kScheme, token, mark);
            sep(Component::kSchemeSeparator, u":");
            emit(Component::kHost, mark + 1, i);
            mark = i;
            state = State::kFragment;
            break;
          default:
            break;
        }
        break;

      case State::kSecondColon:
        switch (c) {
          case ':':
            return false;
          case '@':
            emit(Component::kScheme, token, first_colon);
            sep(Component::kSchemeSeparator, u":");
            emit(Component::kUser, first_colon + 1, mark);
            sep(Component::kUserInfoSeparator, u":");
            emit(Component::kPassword, mark + 1, i);
            sep(Component::kUserInfoSeparator, u"@");
            mark = i;
            state = State::kAfterAt;
            break;
          case '/':
          case '?':
          case '#':
            emit(Component::kScheme, token, first_colon);
            sep(Component::kSchemeSeparator, u":");
            emit(Component::kHost, first_colon + 1, mark);
            sep(Component::kPortSeparator, u":");
            if (c == '?' && i <= mark + 1) return false;
            emit(Component::kPort, mark + 1, i);
            mark = i;
            state = c == '/' ? State::kPath : c == '?' ? State::kQuery : State::kFragment;
            break;
          default:
            break;
        }
        break;

      case State::kAuthorityStart:
        switch (c) {
          case '#':
          case ':':
          case '?':
            return false;
          // A third '/' is dropped, and what follows is read from the first token again.
          case '/':
            mark = i + 1;
            state = State::kFirstToken;
            break;
          case '@':
            mark = i;
            state = State::kAfterAt;
            break;
          case '[':
            mark = i;
            state = State::kBracketOpen;
            break;
          default:
            mark = i;
            state = State::kAuthorityToken;
            break;
        }
        break;

      case State::kAuthorityToken:
        switch (c) {
          case ':':
            token = mark;
            mark = i;
            state = State::kAuthorityColon;
            break;
          case '@':
            emit(Component::kUser, mark, i);
            sep(Component::kUserInfoSeparator, u"@");
            mark = i;
            state = State::kAfterAt;
            break;
          case '/':
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kPath;
            break;
          case '?':
            if (i <= mark) return false;
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kQuery;
            break;
          case '#':
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kFragment;
            break;
          default:
            break;
        }
        break;

      case State::kAuthorityColon:
        switch (c) {
          case '#':
          case ':':
          case '?':
          case '@':
            return false;
          // An empty port is dropped together with its colon.
          case '/':
            emit(Component::kHost, token, mark);
            mark = i;
            state = State::kPath;
            break;
          default:
            state = State::kAuthorityColonText;
            break;
        }
        break;

      case State::kAuthorityColonText:
        switch (c) {
          case ':':
            return false;
          case '@':
            emit(Component::kUser, token, mark);
            sep(Component::kUserInfoSeparator, u":");
            emit(Component::kPassword, mark + 1, i);
            sep(Component::kUserInfoSeparator, u"@");
            state = State::kAfterAt;
            break;
          case '/':
          case '?':
          case '#':
            emit(Component::kHost, token, mark);
            sep(Component::kPortSeparator, u":");
            if (c == '?' && i <= mark + 1) return false;
            emit(Component::kPort, mark + 1, i);
            mark = i;
            state = c == '/' ? State::kPath : c == '?' ? State::kQuery : State::kFragment;
            break;
          default:
            break;
        }
        break;

      case State::kBracketOpen:
        if (c == ']') return false;
        state = State::kBracketBody;
        break;

      case State::kBracketBody:
        switch (c) {
          case '#':
          case '/':
          case '?':
          case '@':
            return false;
          case ']':
            state = State::kBracketClosed;
            break;
          default:
            break;
        }
        break;

      case State::kAfterAt:
        switch (c) {
          case '#':
          case '/':
          case ':':
          case '?':
            return false;
          default:
            mark = i;
            state = State::kHost;
            break;
        }
        break;

      case State::kHost:
      case State::kBracketClosed:
        switch (c) {
          case ':':
            emit(Component::kHost, mark, i);
            sep(Component::kPortSeparator, u":");
            state = State::kPortColon;
            break;
          case '/':
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kPath;
            break;
          case '?':
            if (i <= mark) return false;
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kQuery;
            break;
          case '#':
            emit(Component::kHost, mark, i);
            mark = i;
            state = State::kFragment;
            break;
          case '@':
            return false;
          default:
            if (state == State::kBracketClosed) return false;
            break;
        }
        break;

      case State::kPath:
        switch (c) {
          case '?':
            if (i <= mark) return false;
            emit(Component::kPath, mark, i);
            mark = i;
            state = State::kQuery;
            break;
          case '#':
            pending_path = mark;
            mark = i;
            state = State::kPathHash;
            break;
          default:
            break;
        }
        break;

      case State::kPortColon:
        switch (c) {
          case '#':
          case '/':
          case ':':
          case '?':
          case '@':
            return false;
          default:
            mark = i;
            state = State::kPort;
            break;
        }
        break;

      case State::kPort:
        switch (c) {
          case ':':
          case '@':
            return false;
          case '/':
            emit(Component::kPort, mark, i);
            mark = i;
            state = State::kPath;
            break;
          case '?':
            if (i <= mark) return false;
            emit(Component::kPort, mark, i);
            mark = i;
            state = State::kQuery;
            break;
          case '#':
            emit(Component::kPort, mark, i);
            mark = i;
            state = State::kFragment;
            break;
          default:
            break;
        }
        break;

      case State::kQuery:
        if (c == '#') {
          emit(Component::kQuery, mark, i);
          mark = i;
          state = State::kFragment;
        }
        break;

      case State::kFragment:
        break;

      case State::kPathHash:
        // A '#' starts the fragment only if no '/' and no '?' follows it; until then the path
        // waits in pending_path and mark holds the '#'.
        switch (c) {
          case '#':
            if (pending_path == kNone) {
              pending_path = mark;
              mark = i;
            }
            break;
          case '/':
          case '?':
            if (pending_path != kNone) {
              mark = pending_path;
              pending_path = kNone;
            }
            if (c == '?') {
              if (i <= mark) return false;
              emit(Component::kPath, mark, i);
              mark = i;
              state = State::kQuery;
            }
            break;
          default:
            break;
        }
        break;
    }
  }

  switch (state) {
    case State::kFirstToken:
    case State::kAuthorityToken:
    case State::kHost:
    case State::kBracketClosed:
      emit(Component::kHost, mark, n);
      return true;
    case State::kColonText:
      emit(Component::kScheme, token, mark);
      sep(Component::kSchemeSeparator, u":");
      emit(Component::kHost, mark + 1, n);
      return true;
    case State::kSecondColon:
      emit(Component::kScheme, token, first_colon);
      sep(Component::kSchemeSeparator, u":");
      emit(Component::kHost, first_colon + 1, mark);
      sep(Component::kPortSeparator, u":");
      emit(Component::kPort, mark + 1, n);
      return true;
    case State::kAuthorityColonText:
      emit(Component::kHost, token, mark);
      sep(Component::kPortSeparator, u":");
      emit(Component::kPort, mark + 1, n);
      return true;
    case State::kPath:
      emit(Component::kPath, mark, n);
      return true;
    case State::kPort:
      emit(Component::kPort, mark, n);
      return true;
    case State::kQuery:
      emit(Component::kQuery, mark, n);
      return true;
    case State::kFragment:
      emit(Component::kFragment, mark, n);
      return true;
    case State::kPathHash:
      if (pending_path == kNone) {
        emit(Component::kPath, mark, n);
      } else {
        emit(Component::kPath, pending_path, mark);
        emit(Component::kFragment, mark, n);
      }
      return true;
    case State::kStart:
    case State::kAfterFirstColon:
    case State::kAfterColonSlash:
    case State::kAuthorityStart:
    case State::kAuthorityColon:
    case State::kBracketOpen:
    case State::kBracketBody:
    case State::kAfterAt:
    case State::kPortColon:
      return false;
  }
  return false;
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
