/*
 * Turns colour text from HTML attributes and style values into 0xRRGGBB numbers, with kNoColour
 * for whatever cannot be read. ParseStyleColours splits a style into declarations and hands their
 * values to ParseColour, which tries the "#" form, then rgb(), then the name table, then six bare
 * hex digits. Nothing is kept between calls, and the name table is constant.
 */
#include "services/engine/mime/html_colour.h"

#include <string>

#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

struct NamedColour {
  std::string_view name;
  uint32_t rgb;
};

// The names mail markup uses in practice; a rarer name reads as unknown, which never hides.
constexpr NamedColour kNamed[] = {
    {"aqua", 0x00FFFF},   {"black", 0x000000},  {"blue", 0x0000FF},       {"fuchsia", 0xFF00FF},
    {"gray", 0x808080},   {"green", 0x008000},  {"grey", 0x808080},       {"lime", 0x00FF00},
    {"maroon", 0x800000}, {"navy", 0x000080},   {"olive", 0x808000},      {"orange", 0xFFA500},
    {"purple", 0x800080}, {"red", 0xFF0000},    {"silver", 0xC0C0C0},     {"teal", 0x008080},
    {"white", 0xFFFFFF},  {"yellow", 0xFFFF00}, {"whitesmoke", 0xF5F5F5},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = host::ascii::Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Callers pass three or six digits, so a good result fits in 24 bits and cannot equal kNoColour.
uint32_t ParseHex(std::string_view digits) {
  uint32_t rgb = 0;
  for (const char c : digits) {
    const int v = HexValue(c);
    if (v < 0) return kNoColour;
    rgb = rgb << 4 | static_cast<uint32_t>(v);
  }
  // Each short digit is doubled: "f80" is read as 0xF80 and becomes 0xFF8800.
  if (digits.size() == 3)
    return (rgb >> 8 & 0xF) * 0x110000 + (rgb >> 4 & 0xF) * 0x1100 + (rgb & 0xF) * 0x11;
  return rgb;
}

// "rgb(r, g, b)" with whole numbers or percentages.
uint32_t ParseRgb(std::string_view args) {
  uint32_t rgb = 0;
  size_t at = 0;
  for (int channel = 0; channel < 3; ++channel) {
    while (at < args.size() && IsAsciiSpace(args[at])) ++at;
    uint32_t v = 0;
    size_t digits = 0;
    // Four digits at most keep v at 9999 or less, so it cannot overflow; a fifth digit fails the
    // comma or tail check below.
    while (at < args.size() && args[at] >= '0' && args[at] <= '9' && digits < 4) {
      v = v * 10 + static_cast<uint32_t>(args[at++] - '0');
      ++digits;
    }
    if (digits == 0) return kNoColour;
    if (at < args.size() && args[at] == '%') {
      // Adding 50 rounds to nearest: 50% gives (12750 + 50) / 100 = 128.
      v = v >= 100 ? 255 : (v * 255 + 50) / 100;
      ++at;
    }
    rgb = rgb << 8 | (v > 255 ? 255 : v);
    while (at < args.size() && IsAsciiSpace(args[at])) ++at;
    if (channel < 2) {
      if (at >= args.size() || args[at] != ',') return kNoColour;
      ++at;
    }
  }
  // Text left after the third channel, such as a fourth argument, makes the whole colour unknown.
  return TrimAscii(args.substr(at)).empty() ? rgb : kNoColour;
}

// A declaration value without its "!important".
std::string_view ValueOf(std::string_view value) {
  const size_t bang = value.find('!');
  return TrimAscii(bang == std::string_view::npos ? value : value.substr(0, bang));
}

}  // namespace

uint32_t ParseColour(std::string_view value) {
  value = TrimAscii(value);
  if (value.empty()) return kNoColour;
  if (value[0] == '#') {
    value.remove_prefix(1);
    return value.size() == 3 || value.size() == 6 ? ParseHex(value) : kNoColour;
  }
  // Both brackets are present here, so the length is at least five and the subtraction below
  // cannot wrap.
  if (StartsWithNoCase(value, "rgb(") && value.back() == ')')
    return ParseRgb(value.substr(4, value.size() - 5));
  for (const NamedColour& n : kNamed)
    if (host::ascii::EqualNoCase(value, n.name)) return n.rgb;
  return value.size() == 6 ? ParseHex(value) : kNoColour;
}

StyleColours ParseStyleColours(std::string_view style) {
  StyleColours out;
  for (size_t at = 0; at < style.size();) {
    size_t end = style.find(';', at);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = style.substr(at, end - at);
    // Moved on before the checks below, so each `continue` goes to the next declaration.
    at = end + 1;
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view property = TrimAscii(declaration.substr(0, colon));
    const std::string_view value = ValueOf(declaration.substr(colon + 1));
    if (host::ascii::EqualNoCase(property, "color")) {
      // Set even when the value is unreadable, so a later "color: inherit" replaces an earlier red
      // with unknown.
      out.has_text = true;
      out.text = ParseColour(value);
    } else if (host::ascii::EqualNoCase(property, "background-color")) {
      if (host::ascii::EqualNoCase(value, "transparent")) continue;
      out.has_background = true;
      out.background = ParseColour(value);
    } else if (host::ascii::EqualNoCase(property, "background-image")) {
      if (host::ascii::EqualNoCase(value, "none")) continue;
      out.has_background = true;
      out.background = kNoColour;
    } else if (host::ascii::EqualNoCase(property, "background")) {
      // The shorthand: a colour among its words, unknown with an image in it.
      if (host::ascii::EqualNoCase(value, "transparent") || host::ascii::EqualNoCase(value, "none"))
        continue;
      out.has_background = true;
      // Stays unknown unless a word below reads as a colour.
      out.background = kNoColour;
      if (ToLowerAscii(value).find("url(") != std::string::npos) continue;
      for (size_t w = 0; w < value.size();) {
        while (w < value.size() && IsAsciiSpace(value[w])) ++w;
        size_t e = w;
        int depth = 0;
        // Blanks inside brackets do not end a word, so "rgb(1, 2, 3)" reaches ParseColour whole.
        while (e < value.size() && (depth > 0 || !IsAsciiSpace(value[e]))) {
          depth += value[e] == '(';
          depth -= value[e] == ')';
          ++e;
        }
        const uint32_t c = ParseColour(value.substr(w, e - w));
        // Words like "no-repeat" read as kNoColour and are passed over; with several colours the
        // last one stands.
        if (c != kNoColour) out.background = c;
        w = e;
      }
    }
  }
  return out;
}

}  // namespace engine::mime
