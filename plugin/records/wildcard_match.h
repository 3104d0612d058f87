// The wildcard matching of list rules: does a text fit a pattern?
//
// Pattern syntax: '*' any run of characters, '?' one character, '[...]' one character of a set
// ('!' first negates it; members are characters, ranges a-z and '\'-escaped characters), '\'
// takes the next character literally, anything else stands for itself. Characters are compared
// upper-cased with the C library's wide upper-casing. Reading at or past the end of either
// string gives character 0, so a zero inside a string ends it.
//
// Answers within time proportional to pattern length x text length and in constant memory,
// whatever the text: texts come from mail messages, patterns from the user's lists.
#pragma once

#include <string_view>

namespace as::records {

bool WildcardMatch(std::u16string_view text, std::u16string_view pattern);

}  // namespace as::records
