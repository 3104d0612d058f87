#include "cli/spamflt/report_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

namespace spamflt {
namespace {

struct Name {
  int32_t code;
  const char* text;
};

constexpr Name kReasons[] = {
    {-3, "trained"},
    {2, "white sender address"},
    {3, "black sender address"},
    {4, "white phrase"},
    {5, "black phrase"},
    {6, "phishing"},
    {7, "no white sender address"},
    {8, "no black sender address"},
    {9, "no white phrase"},
    {10, "no black phrase"},
    {13, "test message"},
    {20, "delivery report"},
    {24, "not addressed to the user"},
    {26, "non-Latin text"},
    {32, "read receipt"},
    {36, "signed message"},
    {37, "encrypted message"},
    {38, "sent through an Exchange server"},
    {39, "engine rating"},
    {42, "phishing (heuristic)"},
    {43, "phishing (listed)"},
    {44, "listed URL"},
    {45, "listed URL (redirector)"},
    {46, "known-good URL"},
};

constexpr Name kKinds[] = {
    {2, "white-address"},       {3, "black-address"},    {4, "white-phrase"},
    {5, "black-phrase"},        {6, "phishing"},         {13, "test-message"},
    {20, "mime-flag-24"},       {21, "no-mime-flag-24"}, {24, "recipient"},
    {26, "non-latin"},          {32, "mime-flag-25"},    {36, "mime-flag-26"},
    {37, "mime-flag-27"},       {38, "exchange"},        {39, "engine"},
    {42, "phishing-heuristic"}, {43, "phishing-listed"}, {44, "url-listed"},
    {45, "url-redirector"},     {46, "url-known"},
};

template <size_t N>
const char* Find(const Name (&table)[N], int32_t code) {
  for (const Name& n : table)
    if (n.code == code) return n.text;
  return nullptr;
}

}  // namespace

const char* VerdictName(const Outcome& outcome) {
  if (!outcome.done) return "error";
  switch (outcome.verdict) {
    case 2:
      return "spam";
    case 1:
      return "probable-spam";
    default:
      return "not-spam";
  }
}

std::string ReasonText(int32_t reason) {
  const char* text = Find(kReasons, reason);
  return text ? text : "";
}

std::string CheckKindName(int32_t kind) {
  const char* text = Find(kKinds, kind);
  return text ? text : "kind-" + std::to_string(kind);
}

namespace {

// A value as the JSON library writes it; invalid UTF-8 in a path or detail must not stop the
// run, so it is replaced.
template <class T>
void AppendValue(std::string& out, T&& value) {
  out += nlohmann::json(std::forward<T>(value))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Printable ASCII but the quote and the backslash is written between quotes as it stands, by
// the library as by anyone: such a text, most of what a line holds, skips the library's
// machinery, built anew for every value.
void AppendText(std::string& out, std::string_view text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      AppendValue(out, std::string(text));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

// Written field by field rather than built as a document first: a line per message, and the
// document's nodes would cost more than the writing.
std::string JsonLine(const std::string& path, std::optional<size_t> index, const Outcome& outcome) {
  std::string line;
  line.reserve(256 + 96 * outcome.checks.size());
  line += "{\"path\":";
  AppendText(line, path);
  line += ",\"index\":";
  line += index ? std::to_string(*index) : "null";
  line += ",\"verdict\":";
  AppendText(line, VerdictName(outcome));
  line += ",\"rating\":";
  AppendValue(line, outcome.done ? outcome.rating : 0.0);
  line += ",\"reason\":";
  line += outcome.done ? std::to_string(outcome.reason) : "null";
  line += ",\"reason_text\":";
  AppendText(line, outcome.done ? ReasonText(outcome.reason) : std::string());
  line += ",\"checks\":[";
  for (size_t i = 0; i < outcome.checks.size(); ++i) {
    const CheckEntry& e = outcome.checks[i];
    line += i ? ",{\"kind\":" : "{\"kind\":";
    line += std::to_string(e.kind);
    line += ",\"name\":";
    AppendText(line, CheckKindName(e.kind));
    line += ",\"detail\":";
    AppendText(line, e.detail);
    line += ",\"value\":";
    line += std::to_string(e.value);
    line += '}';
  }
  line += "],\"findings\":[";
  for (size_t i = 0; i < outcome.findings.size(); ++i) {
    if (i) line += ',';
    AppendText(line, outcome.findings[i]);
  }
  line += "],\"error\":";
  if (outcome.done)
    line += "null";
  else
    AppendText(line, outcome.error);
  line += '}';
  return line;
}

std::string TextLine(const std::string& path, std::optional<size_t> index, const Outcome& outcome,
                     TextStyle& style) {
  std::string where = index ? path + ":" + std::to_string(*index) : path;
  style.path_width = std::max(style.path_width, where.size());
  where.resize(style.path_width, ' ');
  const char* verdict = VerdictName(outcome);
  const char* colour = "";
  if (style.colour) {
    if (!outcome.done)
      colour = "\033[1;35m";
    else if (outcome.verdict == 2)
      colour = "\033[1;31m";
    else if (outcome.verdict == 1)
      colour = "\033[1;33m";
    else
      colour = "\033[32m";
  }
  char head[64];
  std::snprintf(head, sizeof head, "%s%-13s%s %4.0f%%", colour, verdict,
                style.colour ? "\033[0m" : "",
                outcome.done ? std::round(outcome.rating * 100.0) : 0.0);
  std::string line = where + "  " + head;
  if (!outcome.done) return line + "  " + outcome.error;
  const std::string reason = ReasonText(outcome.reason);
  if (!reason.empty()) line += "  " + reason;
  // The top findings: the engine's own lines, then the plug-in's checks that fired.
  size_t shown = 0;
  for (const std::string& finding : outcome.findings) {
    if (shown++ == 3) break;
    line += (shown == 1 ? "  [" : "; ") + finding;
  }
  if (shown) line += "]";
  return line;
}

}  // namespace spamflt
