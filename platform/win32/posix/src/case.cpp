#include <cstdint>

#include "win32.h"

namespace {

// The characters below this one are the only ones with a case mapping here.
constexpr char16_t kCoveredEnd = 0x0530;

// Upper-case letters first, first + step, ... last, and their lower-case partners at
// upper + to_lower. Only pairs that map to each other both ways are listed: Windows leaves
// one-way mappings such as final sigma to upper sigma, or the micro sign to Greek mu, alone.
struct CaseRange {
  char16_t first;
  char16_t last;
  char16_t step;
  int16_t to_lower;
};

constexpr CaseRange kCaseRanges[] = {
    // Basic Latin and Latin-1
    {0x0041, 0x005A, 1, 32},
    {0x00C0, 0x00D6, 1, 32},
    {0x00D8, 0x00DE, 1, 32},
    // Latin Extended-A
    {0x0100, 0x012E, 2, 1},
    {0x0132, 0x0136, 2, 1},
    {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},
    {0x0178, 0x0178, 1, 0x00FF - 0x0178},
    {0x0179, 0x017D, 2, 1},
    // Greek and Coptic
    {0x0370, 0x0372, 2, 1},
    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 1, 0x03F3 - 0x037F},
    {0x0386, 0x0386, 1, 0x03AC - 0x0386},
    {0x0388, 0x038A, 1, 0x03AD - 0x0388},
    {0x038C, 0x038C, 1, 0x03CC - 0x038C},
    {0x038E, 0x038F, 1, 0x03CD - 0x038E},
    {0x0391, 0x03A1, 1, 32},
    {0x03A3, 0x03AB, 1, 32},
    {0x03CF, 0x03CF, 1, 0x03D7 - 0x03CF},
    {0x03D8, 0x03EE, 2, 1},
    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, 0x03F2 - 0x03F9},
    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, 1, 0x037B - 0x03FD},
    // Cyrillic and Cyrillic Supplement
    {0x0400, 0x040F, 1, 80},
    {0x0410, 0x042F, 1, 32},
    {0x0460, 0x0480, 2, 1},
    {0x048A, 0x04BE, 2, 1},
    {0x04C0, 0x04C0, 1, 0x04CF - 0x04C0},
    {0x04C1, 0x04CD, 2, 1},
    {0x04D0, 0x052E, 2, 1},
};

struct CaseTables {
  char16_t upper[kCoveredEnd];
  char16_t lower[kCoveredEnd];
};

consteval CaseTables BuildCaseTables() {
  CaseTables tables{};
  for (char16_t c = 0; c < kCoveredEnd; ++c) tables.upper[c] = tables.lower[c] = c;
  for (const CaseRange& range : kCaseRanges) {
    for (unsigned u = range.first; u <= range.last; u += range.step) {
      unsigned l = u + range.to_lower;
      // Reaching a throw stops the compilation: the ranges overlap or leave the table.
      if (l >= kCoveredEnd) throw "case partner outside the table";
      if (tables.lower[u] != u || tables.upper[l] != l) throw "character mapped twice";
      tables.lower[u] = static_cast<char16_t>(l);
      tables.upper[l] = static_cast<char16_t>(u);
    }
  }
  return tables;
}

constexpr CaseTables kCaseTables = BuildCaseTables();

// Win32 passes a single character in place of the pointer, with the high bits zero.
bool IsSingleCharacter(LPWSTR text) {
  return (reinterpret_cast<uintptr_t>(text) >> 16) == 0;
}

char16_t Map(const char16_t (&table)[kCoveredEnd], char16_t c) {
  return c < kCoveredEnd ? table[c] : c;
}

LPWSTR MapText(const char16_t (&table)[kCoveredEnd], LPWSTR text) {
  if (IsSingleCharacter(text)) {
    auto c = static_cast<char16_t>(reinterpret_cast<uintptr_t>(text));
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Map(table, c)));
  }
  for (WCHAR* p = text; *p; ++p) *p = Map(table, *p);
  return text;
}

}  // namespace

LPWSTR WINAPI CharUpperW(LPWSTR text) {
  return MapText(kCaseTables.upper, text);
}
LPWSTR WINAPI CharLowerW(LPWSTR text) {
  return MapText(kCaseTables.lower, text);
}
