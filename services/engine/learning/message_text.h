// What the classifier reads of one message, already decoded by the MIME layer: text only, so
// the classifier knows nothing of MIME and can be fed by any decoder.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace engine::learning {

struct HeaderField {
  std::string name;   // as in the message, any case
  std::string value;  // decoded (encoded words, charset) to UTF-8, unfolded
};

struct MessageText {
  std::string subject;                   // decoded, UTF-8
  std::vector<HeaderField> headers;      // the fields worth reading, see kClassifiedHeaders
  std::vector<std::string> field_names;  // the name of every header field, in order
  std::string body;                      // decoded text of the text parts, HTML made text, UTF-8
  std::vector<std::string> url_hosts;    // hosts of the message's URLs (text, href, src)
  // How the message is built, as the decoder saw it: one entry per MIME part, "type/subtype"
  // then its charset, transfer encoding and file name extension when it has them
  // ("text/html charset:gb2312 base64", "image/gif base64 .gif"); and counts of what its HTML
  // and links hold, in power-of-two buckets ("html-images:2-3", "links:8-15").
  std::vector<std::string> structure;
  std::vector<std::string> rule_hits;  // names of the rules that matched the message
};

// The header fields a decoder should hand over. These are the fields whose words tell mail
// apart (who sends, through which software and list, what structure); trace fields of the
// receiving side (Delivered-To, X-Original-To, dates) describe the mailbox, not the mail, and
// would only teach the model who collected it. Subject travels in its own member.
inline constexpr std::array<std::string_view, 16> kClassifiedHeaders = {
    "From",         "To",       "Cc",           "Reply-To",     "Return-Path", "Sender",
    "Message-ID",   "X-Mailer", "User-Agent",   "Content-Type", "List-Id",     "Precedence",
    "Organization", "Received", "MIME-Version", "X-Priority",
};

}  // namespace engine::learning
