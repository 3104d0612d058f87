/*
 * Reads the parts of mail header fields that the built-in tests compare: dates, mailboxes,
 * domains, message ids and the hosts of URLs. ParseMailDate drives a DateReader through the text
 * token by token, checks the ranges and turns the result into seconds since 1970 in UTC;
 * ParseReceivedDate hands it the end of a Received field. ParseMailbox splits a field into name
 * and address, and DomainOf takes the domain from that address for DomainsRelated and
 * NameCitesOtherDomain. Nothing here keeps state between calls, and malformed input gives nullopt,
 * an empty string or false.
 */
#include "services/engine/rules/mail_fields.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace as::engine::rules {
namespace {

// ASCII only: what these readers compare (names, zones, domains) is ASCII.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// Cursor over a date text; skips white space and comments between tokens as RFC 5322's
// CFWS allows.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  // Comments may nest, as in "(a (b) c)", so the depth is counted, and a backslash takes away the
  // meaning of the byte after it, so "\)" closes nothing. The outer loop goes round again for
  // white space or another comment. A comment left open runs to the end of the text.
  void SkipCfws() {
    for (;;) {
      while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != '(') return;
      int depth = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_++];
        if (c == '\\' && pos_ < text_.size()) {
          ++pos_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      }
    }
  }

  // Trailing comments do not count as content, so "+0100 (CET)" is at its end after the offset.
  bool AtEnd() {
    SkipCfws();
    return pos_ >= text_.size();
  }

  // Skips blanks and comments even when the character is not there, which does no harm as every
  // reading method skips them too.
  bool Take(char c) {
    SkipCfws();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Digits: between min and max of them. Returns the count read, 0 for none.
  int Number(int min_digits, int max_digits, int& value) {
    SkipCfws();
    int count = 0;
    value = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_]) && count < max_digits) {
      value = value * 10 + (text_[pos_++] - '0');
      ++count;
    }
    // A digit too many fails instead of being left for the next token: with at most 2, "123" is
    // not read as 12. The position has moved by then, so a caller cannot retry and has to give up.
    if (count < min_digits || (pos_ < text_.size() && IsDigit(text_[pos_]))) return 0;
    return count;
  }

  // Empty when the next token does not begin with a letter. The view points into the reader's text
  // and is valid as long as that text is.
  std::string_view Word() {
    SkipCfws();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsAlpha(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A word without consuming it, for optional parts.
  std::string_view PeekWord() {
    const std::size_t saved = pos_;
    const std::string_view word = Word();
    // Also undoes the skipping of blanks and comments that Word() did.
    pos_ = saved;
    return word;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// The whole word must match: "JAN" gives 0, but "January" gives -1.
int IndexOf(std::string_view word, const auto& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (EqualsNoCase(word, names[i])) return static_cast<int>(i);
  }
  return -1;
}

bool LeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month counts from 0 here, as IndexOf gives it, so 1 is February. It must be within 0 to 11.
int DaysInMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 1 && LeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m)];
}

// Days since 1970-01-01 of a civil date (month 1-12), proleptic Gregorian.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are taken to begin in March, which puts the leap day at the end; January and February
  // belong to the year before. The calendar repeats every 400 years, or 146097 days, so the date
  // is split into such an era and a day within it. For 1970-01-01 the year becomes 1969, the era 4
  // and the day in the era 135080; 4 * 146097 + 135080 is 719468, which the last step takes away
  // to give 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Offset in minutes of an obsolete zone name; nothing for a name that is not one.
std::optional<int> ZoneNameOffset(std::string_view name) {
  struct Zone {
    std::string_view name;
    int minutes;
  };
  // Minutes east of UTC, hence negative for the American zones: noon EST (-300) is 17:00 UTC.
  static constexpr std::array<Zone, 10> kZones = {{{"ut", 0},
                                                   {"gmt", 0},
                                                   {"est", -300},
                                                   {"edt", -240},
                                                   {"cst", -360},
                                                   {"cdt", -300},
                                                   {"mst", -420},
                                                   {"mdt", -360},
                                                   {"pst", -480},
                                                   {"pdt", -420}}};
  for (const Zone& z : kZones) {
    if (EqualsNoCase(name, z.name)) return z.minutes;
  }
  // Military single letters (but not 'J'): their meaning was garbled in the old standard, so
  // they count as "zone unknown", which is still a zone.
  if (name.size() == 1 && IsAlpha(name[0]) && Lower(name[0]) != 'j') return 0;
  return std::nullopt;
}

bool IsDomainChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-';
}

// Top-level labels accepted as naming a domain in a display name: two-letter country codes
// and the long-standing generic ones. Others ("Mr.Smith") are read as words.
bool PlausibleTld(std::string_view tld) {
  static constexpr std::array<std::string_view, 12> kGeneric = {
      "com", "net", "org", "edu", "gov", "mil", "info", "biz", "name", "mobi", "int", "online"};
  if (tld.size() == 2) return IsAlpha(tld[0]) && IsAlpha(tld[1]);
  return std::any_of(kGeneric.begin(), kGeneric.end(),
                     [&](std::string_view g) { return EqualsNoCase(g, tld); });
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, which also keeps std::equal from reading past the end of `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// Follows the order weekday, day, month, year, time, zone; only the weekday and the seconds may be
// left out. "Thu, 1 Jan 1970 01:00:00 +0100" gives day 0, then 3600 seconds for the hour less 3600
// for the offset, so 0.
std::optional<std::int64_t> ParseMailDate(std::string_view text) {
  DateReader in(text);
  int weekday = -1;
  // Peeking tells whether there is a weekday without taking anything from a date that starts with
  // the day. A word that is there must be a weekday.
  if (const std::string_view word = in.PeekWord(); !word.empty()) {
    weekday = IndexOf(in.Word(), kWeekdays);
    if (weekday < 0) return std::nullopt;
    in.Take(',');  // the comma is mandatory, but its absence alone is no forgery
  }
  int day = 0;
  if (!in.Number(1, 2, day)) return std::nullopt;
  const int month = IndexOf(in.Word(), kMonths);
  if (month < 0) return std::nullopt;
  int year = 0;
  const int year_digits = in.Number(2, 4, year);
  if (!year_digits) return std::nullopt;
  // Short years are widened by their digit count: "49" is 2049, "50" is 1950 and "105" is 2005.
  // The count matters, as "0050" stays 50 and is refused below.
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  if (year_digits == 3) year += 1900;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!in.Number(1, 2, hour) || !in.Take(':') || !in.Number(2, 2, minute)) return std::nullopt;
  // The seconds are optional, but a second colon must be followed by two digits.
  if (in.Take(':') && !in.Number(2, 2, second)) return std::nullopt;

  int offset_minutes = 0;
  const bool east = in.Take('+');
  if (east || in.Take('-')) {
    int hhmm = 0;
    if (in.Number(4, 4, hhmm) == 0 || hhmm % 100 > 59) return std::nullopt;
    // "-0530" has the magnitude 5 * 60 + 30 = 330 and gives -330.
    const int magnitude = hhmm / 100 * 60 + hhmm % 100;
    offset_minutes = east ? magnitude : -magnitude;
  } else {
    // Without any zone the word is empty, no name matches, and the date is refused.
    const std::optional<int> named = ZoneNameOffset(in.Word());
    if (!named) return std::nullopt;
    offset_minutes = *named;
  }
  if (!in.AtEnd()) return std::nullopt;

  // Second 60 is let through for leap seconds. DaysInMonth can be called here because the month is
  // already known to be valid.
  if (year < 1900 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day));
  // Sunday is 0, so day 0 must give 4, and 11 % 7 does. Adding 11 also keeps the sum positive for
  // dates before 1970, where days % 7 can be as low as -6.
  if (weekday >= 0 && ((days % 7 + 11) % 7) != weekday) return std::nullopt;  // 1970-01-01: Thu
  return days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
}

std::optional<std::int64_t> ParseReceivedDate(std::string_view received) {
  // The date stands after the last semicolon, so earlier ones in the field do no harm.
  const std::size_t semicolon = received.rfind(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  return ParseMailDate(received.substr(semicolon + 1));
}

Mailbox ParseMailbox(std::string_view field) {
  Mailbox box;
  field = Trim(field);
  const std::size_t open = field.rfind('<');
  const std::size_t close = open == std::string_view::npos ? open : field.find('>', open);
  if (open != std::string_view::npos && close != std::string_view::npos) {
    box.address = std::string(Trim(field.substr(open + 1, close - open - 1)));
    std::string_view name = Trim(field.substr(0, open));
    // Quotes are removed only as a pair around the whole name; backslashes inside stay as written.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = Trim(name.substr(1, name.size() - 2));
    }
    box.display = std::string(name);
    return box;
  }
  // "a@b (Name)": the comment is the display name.
  const std::size_t paren = field.find('(');
  if (paren != std::string_view::npos) {
    const std::size_t end = field.rfind(')');
    if (end != std::string_view::npos && end > paren) {
      box.display = std::string(Trim(field.substr(paren + 1, end - paren - 1)));
    }
    field = Trim(field.substr(0, paren));
  }
  const std::size_t space = field.find_first_of(" \t,");
  box.address = std::string(field.substr(0, space));
  return box;
}

std::string DomainOf(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view domain = Trim(address.substr(at + 1));
  while (!domain.empty() && (domain.back() == '.' || domain.back() == '>')) domain.remove_suffix(1);
  return LowerCopy(domain);
}

bool DomainsRelated(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (EqualsNoCase(a, b)) return true;
  const auto is_sub = [](std::string_view sub, std::string_view parent) {
    // The byte before the suffix must be a dot, so "mail.example.com" is under "example.com" but
    // "myexample.com" is not. The size check has to come first, or the index would wrap below
    // zero. Two subdomains of one parent are not related to each other.
    return sub.size() > parent.size() && sub[sub.size() - parent.size() - 1] == '.' &&
           EqualsNoCase(sub.substr(sub.size() - parent.size()), parent);
  };
  return is_sub(a, b) || is_sub(b, a);
}

bool NameCitesOtherDomain(std::string_view display, std::string_view domain) {
  std::size_t i = 0;
  while (i < display.size()) {
    if (!IsDomainChar(display[i])) {
      ++i;
      continue;
    }
    // A run of labels joined by dots.
    const std::size_t start = i;
    std::size_t last_dot = std::string_view::npos;
    // A dot joins the run only when a label follows, so the full stop after "shop.com." stays
    // outside. The run holds at least the byte that started it, so the outer loop moves on.
    while (i < display.size() &&
           (IsDomainChar(display[i]) ||
            (display[i] == '.' && i + 1 < display.size() && IsDomainChar(display[i + 1])))) {
      if (display[i] == '.') last_dot = i;
      ++i;
    }
    if (last_dot == std::string_view::npos) continue;
    const std::string_view token = display.substr(start, i - start);
    const std::string_view tld = display.substr(last_dot + 1, i - last_dot - 1);
    if (!PlausibleTld(tld) || !std::all_of(tld.begin(), tld.end(), IsAlpha)) continue;
    if (!DomainsRelated(token, domain)) return true;
  }
  return false;
}

bool ValidMessageId(std::string_view value) {
  value = Trim(value);
  // Five bytes is the shortest form, "<a@b>".
  if (value.size() < 5 || value.front() != '<' || value.back() != '>') return false;
  const std::string_view inner = value.substr(1, value.size() - 2);
  const std::size_t at = inner.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == inner.size()) return false;
  // Rejecting angle brackets inside also refuses two ids in one field: "<a@b> <c@d>" begins and
  // ends correctly but holds a ">" in between.
  return std::none_of(inner.begin(), inner.end(),
                      [](char c) { return IsSpace(c) || c == '<' || c == '>'; });
}

std::string UrlHost(std::string_view url) {
  url = Trim(url);
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#\\"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos)
    url.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own, so it is handled before the port is cut at the
  // first colon: "[::1]:80" gives "[::1]". Without the closing bracket the rest is kept whole.
  if (!url.empty() && url.front() == '[') {
    return LowerCopy(
        url.substr(0, url.find(']') == std::string_view::npos ? url.size() : url.find(']') + 1));
  }
  return LowerCopy(url.substr(0, url.find(':')));
}

}  // namespace as::engine::rules
