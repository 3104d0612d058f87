#include "plugin/mailtext/mail_header_parser.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>

#include "plugin/frame/trace.h"
#include "plugin/mailtext/cached_io.h"

namespace anti_phishing_facade {
namespace {

// Compiled once when the library loads; matching on a shared expression is thread-safe.
// Group 1 is the field name (everything before the first ':'), group 2 the value.
const boost::regex kFieldSplit("([^:]*):(.*)\\z");
const boost::regex kBracketedAddress("\\[(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})\\]");
const boost::regex kDottedQuad("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})");

constexpr std::string_view kReceived = "Received";
constexpr std::string_view kLineEnd = "\r\n";

// Addresses of the sender's own network and of the machine itself say nothing about where
// the message entered the Internet.
bool IsPrivateOrLoopback(const std::array<uint32_t, 4>& octets) {
  const uint32_t a = octets[0];
  const uint32_t b = octets[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

void AppendCapped(std::string& field, std::string_view text) {
  const size_t room =
      MailHeaderParser::kMaxFieldLength - std::min(field.size(), MailHeaderParser::kMaxFieldLength);
  field.append(text.substr(0, room));
}

}  // namespace

bool MailHeaderParser::GetFirstInternetMailerAddress(yra::IIO* stream, hOBJECT tracer,
                                                     MailerAddress& result) noexcept {
  try {
    return ParseHeaders(stream, result);
  } catch (const std::exception& e) {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCan't extract first internet mailer address: %s"), e.what());
  } catch (...) {
    // Nothing but standard exceptions is expected here; whatever else comes must not leave.
  }
  return false;
}

bool MailHeaderParser::ParseHeaders(yra::IIO* stream, MailerAddress& result) {
  io_help::CCachedIO reader(stream);
  io_help::CCachedIO::Position position = reader.Begin();
  std::string field;
  std::string line;
  size_t received = 0;
  for (size_t lines = 0; lines < kMaxHeaderLines; ++lines) {
    // False for the empty line that ends the header block, and at the end of the data.
    // A line longer than a field may be is cut as it is read: a message without any line end
    // must not be copied whole.
    if (!reader.ReadLine(position, kLineEnd, line, kMaxFieldLength)) break;
    if (!line.empty() && (line[0] == '\t' || line[0] == ' ')) {
      AppendCapped(field, line);
      continue;
    }
    if (!field.empty()) {
      switch (ExamineField(field, result)) {
        case FieldKind::kFound:
          return true;
        case FieldKind::kReceivedWithout:
          if (++received >= kMaxReceivedFields) return false;
          break;
        case FieldKind::kOther:
          break;
      }
    }
    field.clear();
    AppendCapped(field, line);
  }
  return !field.empty() && ParseHeaderField(field, result);
}

bool MailHeaderParser::ParseHeaderField(std::string_view field, MailerAddress& result) {
  return ExamineField(field, result) == FieldKind::kFound;
}

MailHeaderParser::FieldKind MailHeaderParser::ExamineField(std::string_view field,
                                                           MailerAddress& result) {
  // Most fields are no Received field: their name, up to the first ':', tells without the
  // expression.
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos ||
      boost::algorithm::trim_copy(std::string(field.substr(0, colon))) != kReceived)
    return FieldKind::kOther;
  boost::match_results<std::string_view::const_iterator> split;
  if (!boost::regex_search(field.begin(), field.end(), split, kFieldSplit))
    return FieldKind::kOther;
  const std::string name = boost::algorithm::trim_copy(split[1].str());
  if (name != kReceived) return FieldKind::kOther;

  // Only the first bracketed literal counts: it names the host that handed the message on.
  boost::match_results<std::string_view::const_iterator> bracketed;
  if (!boost::regex_search(split[2].first, split[2].second, bracketed, kBracketedAddress))
    return FieldKind::kReceivedWithout;
  const std::string address = bracketed[1].str();
  if (IsPrivateOrLoopback(ParseIpv4(address))) return FieldKind::kReceivedWithout;

  result.address = address;
  result.word = 1;
  return FieldKind::kFound;
}

std::array<uint32_t, 4> MailHeaderParser::ParseIpv4(std::string_view text) {
  boost::match_results<std::string_view::const_iterator> quad;
  if (!boost::regex_match(text.begin(), text.end(), quad, kDottedQuad) || quad.size() != 5)
    throw std::invalid_argument("anti_phishing_facade::MailHeaderParser: incorrect ip address");
  std::array<uint32_t, 4> octets{};
  for (size_t i = 0; i < octets.size(); ++i)
    octets[i] = static_cast<uint32_t>(std::atoi(quad[i + 1].str().c_str()));
  return octets;
}

}  // namespace anti_phishing_facade
