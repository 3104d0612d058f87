// What counts as a character of a word next to an e-mail address: ASCII letters, digits and
// '_', and every letter, combining mark and decimal digit of any script. The table is our own
// (scripts/word_characters.py), the same on every build, so that the Windows and the native
// builds cut addresses out of the same text alike, whatever their C libraries think of the
// characters.
//
// Host text is UTF-16 and is matched unit by unit: a surrogate half is no word character,
// so a letter outside the basic multilingual plane does not count.
#pragma once

namespace antispam_impl {

bool IsWordCharacter(char32_t c);

}  // namespace antispam_impl
