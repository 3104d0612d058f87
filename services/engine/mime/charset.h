// Text bytes in any charset made UTF-8, the way a mail reader picks the charset:
//   - text that is plain ASCII needs none;
//   - a declared charset is used when the converter knows it, with Latin-1 read as its
//     Windows superset (what senders mean by it); "us-ascii" on 8-bit text is no declaration;
//   - otherwise (none declared, unknown, or ASCII claimed for 8-bit bytes) the bytes are
//     UTF-8 when they are valid UTF-8, else the charset is guessed from them (uchardet), with
//     windows-1252 when nothing can be guessed.
// Bytes the charset cannot map become U+FFFD, so the result is always valid UTF-8.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::mime {

bool IsAscii(std::string_view bytes);
bool IsUtf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD.
std::string MakeValidUtf8(std::string_view bytes);

// The charset the bytes most likely are in, as a converter name, or empty.
std::string GuessCharset(std::string_view bytes);

struct Utf8Text {
  std::string text;
  std::string charset;  // the charset used, lower case (for plain ASCII the declared one,
                        // "us-ascii" when none)
  bool truncated = false;
};

// `bytes` in `declared` (empty when none) as UTF-8 of at most `max_bytes` bytes (cut at a
// character boundary).
Utf8Text ToUtf8(std::string_view bytes, std::string_view declared, size_t max_bytes);

}  // namespace engine::mime
