// The network address of the first mail server on the Internet that handled a message: the
// first IPv4 literal in square brackets of the topmost Received field that has a public one.
// The anti-phishing service gets it as the origin of the message.
//
// The parser reads only the header block (up to the first empty line), unfolding continuation
// lines. It keeps no state between calls; its expressions are compiled once for the library
// and may be used from several threads at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/tessel/object.h"
#include "sdk/yra/io.h"

namespace anti_phishing_facade {

// Filled in place; the caller owns it and presets `word` to 1.
struct MailerAddress {
  std::string address;  // dotted quad, without the brackets, as it stands in the field
  uint32_t word = 1;
};

class MailHeaderParser {
 public:
  // Header lines read at most; a header block longer than this is hostile or broken, and the
  // fields read so far are all that is examined.
  static constexpr size_t kMaxHeaderLines = 20000;
  // Bytes of one unfolded field kept for examination; continuation lines beyond are dropped.
  static constexpr size_t kMaxFieldLength = 64 * 1024;
  // Received fields examined at most before giving up.
  static constexpr size_t kMaxReceivedFields = 64;

  // True, with the address stored in `result`, when one was found. Failures of the stream and
  // of the expression engine are traced through `tracer` at level 300 and answer false.
  static bool GetFirstInternetMailerAddress(yra::IIO* stream, hOBJECT tracer,
                                            MailerAddress& result) noexcept;

  // The scan itself; throws what the stream reader and the expression engine throw.
  static bool ParseHeaders(yra::IIO* stream, MailerAddress& result);

  // True, with `result` filled, when this unfolded field is a Received field whose first
  // bracketed IPv4 literal is neither private nor loopback.
  static bool ParseHeaderField(std::string_view field, MailerAddress& result);

  // The four numbers of a dotted quad (each 1 to 3 digits; values above 255 stay as they
  // are). Throws std::invalid_argument for any other text.
  static std::array<uint32_t, 4> ParseIpv4(std::string_view text);

 private:
  enum class FieldKind { kOther, kReceivedWithout, kFound };
  static FieldKind ExamineField(std::string_view field, MailerAddress& result);
};

}  // namespace anti_phishing_facade
