// The state machine of CUrlParser as one table: for every state and every class of character
// (and the end of the input), the step to take and the state to go to. The steps are the
// parser's to carry out (url_parser.cpp); the table says only which one comes where.
//
// Marks the steps use: m, the start of the pending piece (0 at first); s1, the start of the
// token before a first colon; s2, that first colon once a second one follows; h, the start of
// the path while a '#' in it is undecided. "piece(code, a, b)" hands the input [a, b) to the
// component step, "sep(code, text)" a literal separator. A piece that ends at a '?' must not be
// empty; the parse fails if it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace antispam_impl::url {

// Where the parser is within the URL.
enum class State : uint8_t {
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
  kAccepted,  // the end of the input was reached where a URL may end
};
constexpr size_t kStateCount = static_cast<size_t>(State::kAccepted);

// The characters the machine tells apart; every other one is kOther.
enum class CharClass : uint8_t {
  kHash,      // '#'
  kSlash,     // '/'
  kColon,     // ':'
  kQuestion,  // '?'
  kAt,        // '@'
  kOpen,      // '['
  kClose,     // ']'
  kOther,
  kEnd,  // after the last character
};
constexpr size_t kClassCount = static_cast<size_t>(CharClass::kEnd) + 1;

constexpr CharClass ClassOfAscii(char16_t c) {
  switch (c) {
    case u'#':
      return CharClass::kHash;
    case u'/':
      return CharClass::kSlash;
    case u':':
      return CharClass::kColon;
    case u'?':
      return CharClass::kQuestion;
    case u'@':
      return CharClass::kAt;
    case u'[':
      return CharClass::kOpen;
    case u']':
      return CharClass::kClose;
    default:
      return CharClass::kOther;
  }
}

struct ClassTable {
  CharClass of[0x80];
};
constexpr ClassTable kClasses = [] {
  ClassTable table{};
  for (char16_t c = 0; c < 0x80; ++c) table.of[c] = ClassOfAscii(c);
  return table;
}();

constexpr CharClass ClassOf(char16_t c) {
  return c < 0x80 ? kClasses.of[c] : CharClass::kOther;
}

// What to do at a character (i is its position; at the end, the input's length).
enum class Step : uint8_t {
  kNone,                // nothing
  kFail,                // the URL is rejected
  kMark,                // m = i
  kMarkNext,            // m = i + 1
  kMarkToken,           // s1 = m; m = i
  kMarkSecondColon,     // s2 = m; m = i
  kEmitUser,            // piece(user, m, i); sep("@"); m = i
  kEmitHost,            // piece(host, m, i); m = i
  kEmitHostBeforePort,  // piece(host, m, i); sep(port, ":")
  kEmitPath,            // piece(path, m, i); m = i
  kEmitPort,            // piece(port, m, i); m = i
  kEmitQuery,           // piece(query, m, i); m = i
  kEmitFragment,        // piece(fragment, m, i)
  kEmitScheme,          // piece(scheme, s1, m); sep(":"); m = i
  kEmitSchemeSlashes,   // the token [s1, m) must start with an ASCII letter;
                        // piece(scheme, s1, m); sep("://")
  kEmitSchemeUser,      // piece(scheme, s1, m); sep(":"); piece(user, m + 1, i); sep("@"); m = i
  kEmitSchemeHost,      // piece(scheme, s1, m); sep(":"); piece(host, m + 1, i); m = i
  kEmitSchemeUserPassword,  // piece(scheme, s1, s2); sep(":"); piece(user, s2 + 1, m); sep(":");
                            // piece(password, m + 1, i); sep("@"); m = i
  kEmitSchemeHostPort,      // piece(scheme, s1, s2); sep(":"); piece(host, s2 + 1, m);
                            // sep(port, ":"); piece(port, m + 1, i); m = i
  kEmitTokenHost,           // piece(host, s1, m); m = i (an empty port is dropped with its colon)
  kEmitUserPassword,        // piece(user, s1, m); sep(":"); piece(password, m + 1, i); sep("@")
  kEmitHostPort,            // piece(host, s1, m); sep(port, ":"); piece(port, m + 1, i); m = i
  kHoldPath,                // h = m; m = i
  kHoldHash,                // if h is none: h = m; m = i
  kKeepHashInPath,          // if h is set: m = h; h = none (the '#' belongs to the path)
  kEmitHeldPath,            // if h is set: m = h; h = none; then piece(path, m, i); m = i
  kEmitHeldPathEnd,  // h none: piece(path, m, i); else piece(path, h, m), piece(fragment, m, i)
};

struct Transition {
  Step step;
  State next;
  friend constexpr bool operator==(const Transition&, const Transition&) = default;
};

// One state's row, by character class.
struct Row {
  State state;
  Transition hash, slash, colon, question, at, open, close, other, end;
};

namespace rows {

using enum State;
using enum Step;

constexpr Transition kFailed{kFail, kStart};

constexpr Row kRows[] = {
    {.state = kStart,
     .hash = {kNone, kFragment},
     .slash = {kNone, kPath},
     .colon = kFailed,
     .question = kFailed,
     .at = {kMark, kAfterAt},
     .open = {kMark, kBracketOpen},
     .close = {kNone, kFirstToken},
     .other = {kNone, kFirstToken},
     .end = kFailed},
    {.state = kFirstToken,
     .hash = {kEmitHost, kFragment},
     .slash = {kEmitHost, kPath},
     .colon = {kMarkToken, kAfterFirstColon},
     .question = {kEmitHost, kQuery},
     .at = {kEmitUser, kAfterAt},
     .open = {kNone, kFirstToken},
     .close = {kNone, kFirstToken},
     .other = {kNone, kFirstToken},
     .end = {kEmitHost, kAccepted}},
    {.state = kAfterFirstColon,
     .hash = {kNone, kColonText},
     .slash = {kNone, kAfterColonSlash},
     .colon = {kNone, kColonText},
     .question = {kNone, kColonText},
     .at = {kEmitScheme, kAfterAt},
     .open = {kNone, kColonText},
     .close = {kNone, kColonText},
     .other = {kNone, kColonText},
     .end = kFailed},
    {.state = kAfterColonSlash,
     .hash = kFailed,
     .slash = {kEmitSchemeSlashes, kAuthorityStart},
     .colon = kFailed,
     .question = kFailed,
     .at = kFailed,
     .open = kFailed,
     .close = kFailed,
     .other = kFailed,
     .end = kFailed},
    {.state = kColonText,
     .hash = {kEmitSchemeHost, kFragment},
     .slash = {kEmitSchemeHost, kPath},
     .colon = {kMarkSecondColon, kSecondColon},
     .question = {kEmitSchemeHost, kQuery},
     .at = {kEmitSchemeUser, kAfterAt},
     .open = {kNone, kColonText},
     .close = {kNone, kColonText},
     .other = {kNone, kColonText},
     .end = {kEmitSchemeHost, kAccepted}},
    {.state = kSecondColon,
     .hash = {kEmitSchemeHostPort, kFragment},
     .slash = {kEmitSchemeHostPort, kPath},
     .colon = kFailed,
     .question = {kEmitSchemeHostPort, kQuery},
     .at = {kEmitSchemeUserPassword, kAfterAt},
     .open = {kNone, kSecondColon},
     .close = {kNone, kSecondColon},
     .other = {kNone, kSecondColon},
     .end = {kEmitSchemeHostPort, kAccepted}},
    // A third '/' right after "://" is dropped, and what follows is read from the first token
    // again; a leading '@' is dropped too.
    {.state = kAuthorityStart,
     .hash = kFailed,
     .slash = {kMarkNext, kFirstToken},
     .colon = kFailed,
     .question = kFailed,
     .at = {kMark, kAfterAt},
     .open = {kMark, kBracketOpen},
     .close = {kMark, kAuthorityToken},
     .other = {kMark, kAuthorityToken},
     .end = kFailed},
    {.state = kAuthorityToken,
     .hash = {kEmitHost, kFragment},
     .slash = {kEmitHost, kPath},
     .colon = {kMarkToken, kAuthorityColon},
     .question = {kEmitHost, kQuery},
     .at = {kEmitUser, kAfterAt},
     .open = {kNone, kAuthorityToken},
     .close = {kNone, kAuthorityToken},
     .other = {kNone, kAuthorityToken},
     .end = {kEmitHost, kAccepted}},
    {.state = kAuthorityColon,
     .hash = kFailed,
     .slash = {kEmitTokenHost, kPath},
     .colon = kFailed,
     .question = kFailed,
     .at = kFailed,
     .open = {kNone, kAuthorityColonText},
     .close = {kNone, kAuthorityColonText},
     .other = {kNone, kAuthorityColonText},
     .end = kFailed},
    {.state = kAuthorityColonText,
     .hash = {kEmitHostPort, kFragment},
     .slash = {kEmitHostPort, kPath},
     .colon = kFailed,
     .question = {kEmitHostPort, kQuery},
     .at = {kEmitUserPassword, kAfterAt},
     .open = {kNone, kAuthorityColonText},
     .close = {kNone, kAuthorityColonText},
     .other = {kNone, kAuthorityColonText},
     .end = {kEmitHostPort, kAccepted}},
    {.state = kBracketOpen,
     .hash = {kNone, kBracketBody},
     .slash = {kNone, kBracketBody},
     .colon = {kNone, kBracketBody},
     .question = {kNone, kBracketBody},
     .at = {kNone, kBracketBody},
     .open = {kNone, kBracketBody},
     .close = kFailed,
     .other = {kNone, kBracketBody},
     .end = kFailed},
    {.state = kBracketBody,
     .hash = kFailed,
     .slash = kFailed,
     .colon = {kNone, kBracketBody},
     .question = kFailed,
     .at = kFailed,
     .open = {kNone, kBracketBody},
     .close = {kNone, kBracketClosed},
     .other = {kNone, kBracketBody},
     .end = kFailed},
    {.state = kAfterAt,
     .hash = kFailed,
     .slash = kFailed,
     .colon = kFailed,
     .question = kFailed,
     .at = {kMark, kHost},
     .open = {kMark, kHost},
     .close = {kMark, kHost},
     .other = {kMark, kHost},
     .end = kFailed},
    {.state = kHost,
     .hash = {kEmitHost, kFragment},
     .slash = {kEmitHost, kPath},
     .colon = {kEmitHostBeforePort, kPortColon},
     .question = {kEmitHost, kQuery},
     .at = kFailed,
     .open = {kNone, kHost},
     .close = {kNone, kHost},
     .other = {kNone, kHost},
     .end = {kEmitHost, kAccepted}},
    // Brackets keep their host whole: after ']' only what may follow a host comes.
    {.state = kBracketClosed,
     .hash = {kEmitHost, kFragment},
     .slash = {kEmitHost, kPath},
     .colon = {kEmitHostBeforePort, kPortColon},
     .question = {kEmitHost, kQuery},
     .at = kFailed,
     .open = kFailed,
     .close = kFailed,
     .other = kFailed,
     .end = {kEmitHost, kAccepted}},
    {.state = kPath,
     .hash = {kHoldPath, kPathHash},
     .slash = {kNone, kPath},
     .colon = {kNone, kPath},
     .question = {kEmitPath, kQuery},
     .at = {kNone, kPath},
     .open = {kNone, kPath},
     .close = {kNone, kPath},
     .other = {kNone, kPath},
     .end = {kEmitPath, kAccepted}},
    {.state = kPortColon,
     .hash = kFailed,
     .slash = kFailed,
     .colon = kFailed,
     .question = kFailed,
     .at = kFailed,
     .open = {kMark, kPort},
     .close = {kMark, kPort},
     .other = {kMark, kPort},
     .end = kFailed},
    {.state = kPort,
     .hash = {kEmitPort, kFragment},
     .slash = {kEmitPort, kPath},
     .colon = kFailed,
     .question = {kEmitPort, kQuery},
     .at = kFailed,
     .open = {kNone, kPort},
     .close = {kNone, kPort},
     .other = {kNone, kPort},
     .end = {kEmitPort, kAccepted}},
    {.state = kQuery,
     .hash = {kEmitQuery, kFragment},
     .slash = {kNone, kQuery},
     .colon = {kNone, kQuery},
     .question = {kNone, kQuery},
     .at = {kNone, kQuery},
     .open = {kNone, kQuery},
     .close = {kNone, kQuery},
     .other = {kNone, kQuery},
     .end = {kEmitQuery, kAccepted}},
    {.state = kFragment,
     .hash = {kNone, kFragment},
     .slash = {kNone, kFragment},
     .colon = {kNone, kFragment},
     .question = {kNone, kFragment},
     .at = {kNone, kFragment},
     .open = {kNone, kFragment},
     .close = {kNone, kFragment},
     .other = {kNone, kFragment},
     .end = {kEmitFragment, kAccepted}},
    // A '#' in the path starts the fragment only if no '/' and no '?' follows it.
    {.state = kPathHash,
     .hash = {kHoldHash, kPathHash},
     .slash = {kKeepHashInPath, kPathHash},
     .colon = {kNone, kPathHash},
     .question = {kEmitHeldPath, kQuery},
     .at = {kNone, kPathHash},
     .open = {kNone, kPathHash},
     .close = {kNone, kPathHash},
     .other = {kNone, kPathHash},
     .end = {kEmitHeldPathEnd, kAccepted}},
};

}  // namespace rows

using Table = std::array<std::array<Transition, kClassCount>, kStateCount>;

// The rows as the parser indexes them, by state and class. Built and checked at compile time:
// a row out of place, or a step at the end that neither fails nor accepts, stops the build.
constexpr Table kTable = [] {
  static_assert(std::size(rows::kRows) == kStateCount, "one row per state");
  Table table{};
  for (size_t s = 0; s < kStateCount; ++s) {
    const Row& row = rows::kRows[s];
    if (row.state != static_cast<State>(s)) throw "rows out of the order of the states";
    table[s] = {row.hash, row.slash, row.colon, row.question, row.at,
                row.open, row.close, row.other, row.end};
    const Transition end = row.end;
    if (end.step != Step::kFail && end.next != State::kAccepted) throw "an end that goes on";
    for (size_t c = 0; c + 1 < kClassCount; ++c) {
      if (table[s][c].next == State::kAccepted) throw "accepted before the end";
    }
  }
  return table;
}();

constexpr const Transition& TransitionOf(State state, CharClass cls) {
  return kTable[static_cast<size_t>(state)][static_cast<size_t>(cls)];
}

// For every state, whether a character does nothing and leaves the state as it is (the
// characters inside a piece, most of any URL), by ASCII character and for every other one.
struct StayTable {
  bool ascii[0x80];
  bool other;
};
constexpr std::array<StayTable, kStateCount> kStays = [] {
  std::array<StayTable, kStateCount> stays{};
  for (size_t s = 0; s < kStateCount; ++s) {
    const auto stays_on = [&](CharClass cls) {
      return kTable[s][static_cast<size_t>(cls)] == Transition{Step::kNone, static_cast<State>(s)};
    };
    for (char16_t c = 0; c < 0x80; ++c) stays[s].ascii[c] = stays_on(ClassOfAscii(c));
    stays[s].other = stays_on(CharClass::kOther);
  }
  return stays;
}();

}  // namespace antispam_impl::url
