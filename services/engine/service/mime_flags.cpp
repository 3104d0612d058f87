/*
 * Works out a message's flags from four sources: the parameters of its top Content-Type, the types
 * of its parts, PGP armour in its shown text, and its header names. Each source can only switch a
 * flag on, never off, so they may be read in any order. Parts inside an embedded message are
 * skipped through InsideEmbeddedMessage, except in the test for a TNEF part. The flags found are
 * then listed in a fixed order.
 */
#include "services/engine/service/mime_flags.h"

#include <algorithm>
#include <string_view>

#include "host/components/ascii.h"
#include "sdk/qivflt/engine_options.h"

namespace engine::service {
namespace {

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (host::ascii::EqualNoCase(text.substr(i, word.size()), word)) return true;
  return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         host::ascii::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The walk starts at the parent, so an embedded message's own part is not inside itself. With part
// 0 a multipart, part 1 a message and part 2 a multipart/signed under it, part 2 meets part 1 and
// gives true; part 1 meets only part 0 and gives false.
bool InsideEmbeddedMessage(const mime::Message& message, const mime::Part& part) {
  // Parents come before their children in the list, so the walk up ends.
  for (int32_t at = part.parent; at >= 0 && static_cast<size_t>(at) < message.parts.size();
       at = message.parts[at].parent) {
    if (message.parts[at].type == mime::PartType::kMessage) return true;
    // Each step must lead to a smaller index. A parent that breaks this would make the walk
    // circle, so it stops and the part counts as outside.
    if (message.parts[at].parent >= at) break;
  }
  return false;
}

// Inline OpenPGP armour in the text a reader sees.
constexpr std::string_view kPgpSigned = "-----BEGIN PGP SIGNED MESSAGE-----";
// Neither marker contains the other, so clear-signed text is not taken for encrypted text as well.
constexpr std::string_view kPgpMessage = "-----BEGIN PGP MESSAGE-----";

}  // namespace

std::vector<uint32_t> MimeFlags(const mime::Message& message) {
  bool delivery_report = false, read_receipt = false, is_signed = false, encrypted = false;
  bool exchange = false;

  // The top part's parameters say what a multipart/report or S/MIME body is.
  const std::string_view content_type = message.Value("Content-Type");
  // A parameter value may stand bare or in quotes, so both spellings are looked for, here and for
  // the read receipt.
  if (ContainsNoCase(content_type, "report-type=delivery-status") ||
      ContainsNoCase(content_type, "report-type=\"delivery-status\""))
    delivery_report = true;
  if (ContainsNoCase(content_type, "report-type=disposition-notification") ||
      ContainsNoCase(content_type, "report-type=\"disposition-notification\""))
    read_receipt = true;
  // Describes the top part only; the loop below uses it for part 0 and no other.
  const bool smime_signed_data = ContainsNoCase(content_type, "signed-data");

  for (const mime::Part& part : message.parts) {
    const std::string_view type = part.content_type;
    // Tested before embedded parts are skipped, so a TNEF part counts at any depth.
    if (type == "application/ms-tnef") exchange = true;
    if (InsideEmbeddedMessage(message, part)) continue;
    // Each part sets at most one flag in this chain. The pkcs7-mime types can hold either kind: as
    // part 0 with "signed-data" in the top Content-Type the message is signed. Without that word,
    // or as a deeper part, whose parameters are not read here, it counts as encrypted.
    if (type == "message/delivery-status" || type == "message/global-delivery-status")
      delivery_report = true;
    else if (type == "message/disposition-notification" ||
             type == "message/global-disposition-notification")
      read_receipt = true;
    else if (type == "multipart/signed" || type == "application/pgp-signature" ||
             type == "application/pkcs7-signature" || type == "application/x-pkcs7-signature")
      is_signed = true;
    else if (type == "multipart/encrypted" || type == "application/pgp-encrypted")
      encrypted = true;
    else if (type == "application/pkcs7-mime" || type == "application/x-pkcs7-mime")
      (part.index == 0 && smime_signed_data ? is_signed : encrypted) = true;
  }
  // Armour is sought in the shown text only, not in other alternatives or attachments, and in its
  // exact upper-case form.
  const std::string_view text = message.Text();
  if (text.find(kPgpSigned) != std::string_view::npos) is_signed = true;
  if (text.find(kPgpMessage) != std::string_view::npos) encrypted = true;

  for (const mime::Header& h : message.headers)
    if (StartsWithNoCase(h.name, "X-MS-Exchange-") ||
        host::ascii::EqualNoCase(h.name, "X-MS-TNEF-Correlator"))
      exchange = true;

  // The order of these lines is what makes the result increasing; nothing sorts it afterwards, so
  // a new flag belongs where its value puts it.
  std::vector<uint32_t> flags;
  if (delivery_report) flags.push_back(qivflt::kFlagDeliveryReport);
  if (read_receipt) flags.push_back(qivflt::kFlagReadReceipt);
  if (is_signed) flags.push_back(qivflt::kFlagSigned);
  if (encrypted) flags.push_back(qivflt::kFlagEncrypted);
  if (exchange) flags.push_back(qivflt::kFlagExchange);
  return flags;
}

}  // namespace engine::service
