// CUrlParser on arbitrary text. Each input byte is one character, so that the seeds are
// readable URLs; a byte 0xFF takes the two bytes after it as one UTF-16 unit (low byte
// first), so that every character the parser can meet is reachable. The parser reads an
// exact-size copy, so a read past the end is caught.
//
// Besides the shape of the result (ranges inside the text, components in their order, each
// path, query and fragment starting with its character, the text made of the input's own
// characters), the target holds the parser's table against the state machine as it was
// written down, transcribed here by hand: the two must agree cell by cell, and an input the
// transcription rejects must be rejected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "plugin/mailtext/url_parser.h"
#include "plugin/mailtext/url_transitions.h"

using antispam_impl::CUrlParser;
namespace url = antispam_impl::url;

namespace {

constexpr uint8_t kWideEscape = 0xFF;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<char16_t> ToUnits(const uint8_t* data, size_t size) {
  std::vector<char16_t> units;
  units.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == kWideEscape && i + 2 < size) {
      units.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      units.push_back(data[i]);
    }
  }
  return units;
}

// The machine as written down: states 1 to 21 in the order of url::State, and for each the
// next state after '#', '/', ':', '?', '@', '[', ']' and any other character (0: the URL is
// rejected), and whether the input may end there.
struct WrittenRow {
  int hash, slash, colon, question, at, open, close, other;
  bool may_end;
};
constexpr WrittenRow kWritten[] = {
    {},                                      // (states count from 1)
    {20, 16, 0, 0, 13, 11, 2, 2, false},     // 1 Start
    {20, 16, 3, 19, 13, 2, 2, 2, true},      // 2 FirstToken
    {5, 4, 5, 5, 13, 5, 5, 5, false},        // 3 AfterFirstColon
    {0, 7, 0, 0, 0, 0, 0, 0, false},         // 4 AfterColonSlash
    {20, 16, 6, 19, 13, 5, 5, 5, true},      // 5 ColonText
    {20, 16, 0, 19, 13, 6, 6, 6, true},      // 6 SecondColon
    {0, 2, 0, 0, 13, 11, 8, 8, false},       // 7 AuthorityStart
    {20, 16, 9, 19, 13, 8, 8, 8, true},      // 8 AuthorityToken
    {0, 16, 0, 0, 0, 10, 10, 10, false},     // 9 AuthorityColon
    {20, 16, 0, 19, 13, 10, 10, 10, true},   // 10 AuthorityColonText
    {12, 12, 12, 12, 12, 12, 0, 12, false},  // 11 BracketOpen
    {0, 0, 12, 0, 0, 12, 15, 12, false},     // 12 BracketBody
    {0, 0, 0, 0, 14, 14, 14, 14, false},     // 13 AfterAt
    {20, 16, 17, 19, 0, 14, 14, 14, true},   // 14 Host
    {20, 16, 17, 19, 0, 0, 0, 0, true},      // 15 BracketClosed
    {21, 16, 16, 19, 16, 16, 16, 16, true},  // 16 Path
    {0, 0, 0, 0, 0, 18, 18, 18, false},      // 17 PortColon
    {20, 16, 0, 19, 0, 18, 18, 18, true},    // 18 Port
    {20, 19, 19, 19, 19, 19, 19, 19, true},  // 19 Query
    {20, 20, 20, 20, 20, 20, 20, 20, true},  // 20 Fragment
    {21, 21, 21, 19, 21, 21, 21, 21, true},  // 21 PathHash
};
constexpr int kStates = 21;
constexpr int kQuery = 19;
constexpr int kAfterColonSlash = 4;

int WrittenNext(int state, url::CharClass cls) {
  const WrittenRow& r = kWritten[state];
  switch (cls) {
    case url::CharClass::kHash:
      return r.hash;
    case url::CharClass::kSlash:
      return r.slash;
    case url::CharClass::kColon:
      return r.colon;
    case url::CharClass::kQuestion:
      return r.question;
    case url::CharClass::kAt:
      return r.at;
    case url::CharClass::kOpen:
      return r.open;
    case url::CharClass::kClose:
      return r.close;
    case url::CharClass::kOther:
    case url::CharClass::kEnd:
      return r.other;
  }
  return 0;
}

url::State StateOf(int written) {
  return static_cast<url::State>(written - 1);
}

// Every cell of the parser's table against the transcription, once.
bool TablesAgree() {
  for (int state = 1; state <= kStates; ++state) {
    for (size_t c = 0; c + 1 < url::kClassCount; ++c) {
      const auto cls = static_cast<url::CharClass>(c);
      const url::Transition& t = url::TransitionOf(StateOf(state), cls);
      const int next = WrittenNext(state, cls);
      if (next == 0 ? t.step != url::Step::kFail
                    : t.step == url::Step::kFail || t.next != StateOf(next)) {
        return false;
      }
    }
    const url::Transition& end = url::TransitionOf(StateOf(state), url::CharClass::kEnd);
    if ((end.step != url::Step::kFail) != kWritten[state].may_end) return false;
  }
  return true;
}

// What the transcription says of an input: rejected outright, or accepted, and whether on the
// way it took a transition that may still reject (a '?' that ends a piece, which must not be
// empty; "://" after a token, which must start with a letter).
struct Verdict {
  bool accepted;
  bool conditional;
};

Verdict Written(const std::vector<char16_t>& units) {
  int state = 1;
  bool conditional = false;
  for (char16_t c : units) {
    const url::CharClass cls = url::ClassOf(c);
    const int next = WrittenNext(state, cls);
    if (next == 0) return {false, conditional};
    if ((cls == url::CharClass::kQuestion && next == kQuery && state != kQuery) ||
        (state == kAfterColonSlash && cls == url::CharClass::kSlash)) {
      conditional = true;
    }
    state = next;
  }
  return {kWritten[state].may_end, conditional};
}

bool ContainsPunycodePrefix(std::u16string_view text) {
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
    if (lower(text[i]) == u'x' && lower(text[i + 1]) == u'n' && text[i + 2] == u'-' &&
        text[i + 3] == u'-') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool tables_agree = TablesAgree();
  Check(tables_agree);
  // One parser for every input, as the URL check reuses one for a batch.
  static CUrlParser parser;
  const std::vector<char16_t> units = ToUnits(data, size);
  const auto url = std::make_unique<char16_t[]>(units.size());
  std::copy(units.begin(), units.end(), url.get());

  const bool ok = parser.Parse(url.get(), units.size());
  const auto& text = parser.text();
  const CUrlParser::Range ranges[] = {parser.scheme(), parser.user(),    parser.password(),
                                      parser.host(),   parser.port(),    parser.path(),
                                      parser.query(),  parser.fragment()};
  Check(parser.options() == CUrlParser::kParseOptions);

  if (!units.empty()) {
    const Verdict written = Written(units);
    if (!written.accepted) Check(!ok);
    if (ok) Check(written.accepted);
    if (written.accepted && !written.conditional) Check(ok);
  }

  if (!ok) {
    Check(text.empty());
    for (const CUrlParser::Range& range : ranges) Check(range == CUrlParser::Range{});
    Check(parser.scheme_kind() == CUrlParser::SchemeKind::kOther);
    Check(parser.port_number() == 0);
    return 0;
  }
  // Every piece stands for characters of the input, and decoding only shortens a host.
  Check(!text.empty() && text.size() <= units.size());
  uint32_t previous_end = 0;
  for (const CUrlParser::Range& range : ranges) {
    Check(range.begin <= range.end && range.end <= text.size());
    const auto piece = parser.RangeText(range);
    Check(piece.has_value() == !range.empty());
    if (!piece) continue;
    Check(piece->data() == text.data() + range.begin);
    // Components follow one another in this order, without overlapping.
    Check(range.begin >= previous_end);
    previous_end = range.end;
  }
  if (!parser.path().empty()) Check(text[parser.path().begin] == u'/');
  if (!parser.query().empty()) Check(text[parser.query().begin] == u'?');
  if (!parser.fragment().empty()) Check(text[parser.fragment().begin] == u'#');
  if (parser.scheme().empty()) Check(parser.scheme_kind() == CUrlParser::SchemeKind::kOther);
  if (parser.port().empty()) Check(parser.port_number() == 0);

  // Without a host to decode, the text is the input less what the machine drops.
  const std::u16string_view input(units.data(), units.size());
  if (!ContainsPunycodePrefix(input)) {
    size_t at = 0;
    for (char16_t c : text) {
      while (at < input.size() && input[at] != c) ++at;
      Check(at < input.size());
      ++at;
    }
  }
  return 0;
}
