/*
 * Carries a 64-bit id through a message as decimal text. Writing joins the header name, the
 * separator and the digits into one line and sets it as a property; reading finds that line with
 * FindHeaderValue and hands its value to ParseLocalDatabaseId, which accepts more than the writer
 * produces, such as signs and leading zeros.
 */
#include "plugin/legacy/Mail/Filters/Antispam/local_database_id.h"

#include <charconv>
#include <cstdint>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/header_value.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

// Decimal digits of the largest 64-bit number.
constexpr size_t kMaxIdDigits = 20;

// The texts "18446744073709551615" and "-1" parse to this same number, so success must be told by
// the result code, not by comparing the id.
constexpr tQWORD kNoId = ~tQWORD{0};

}  // namespace

bool ParseLocalDatabaseId(std::u16string_view text, tQWORD& id) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as an empty value.
  if (text.empty()) return false;
  // Leading zeros add nothing; past them, more digits than the largest id has is an overflow
  // whatever they are, so a hostile value of any length costs no more than 20 characters.
  const size_t first = text.find_first_not_of(u'0');
  // Only zeros, as in "000" or "-0": there is no first digit to cut at, so the answer is given
  // here.
  if (first == std::u16string_view::npos) {
    id = 0;
    return true;
  }
  text.remove_prefix(first);
  if (text.size() > kMaxIdDigits) return false;

  char digits[kMaxIdDigits];
  for (size_t i = 0; i < text.size(); ++i) {
    // Tested before the cast, which keeps only the low byte: the character 0x0131 would otherwise
    // pass as '1' (0x31).
    if (text[i] < u'0' || text[i] > u'9') return false;
    digits[i] = static_cast<char>(text[i]);
  }
  uint64_t number = 0;
  const char* const end = digits + text.size();
  const auto [stop, ec] = std::from_chars(digits, end, number);
  // Twenty digits can still be too many: 18446744073709551616 fails here as out of range.
  if (ec != std::errc() || stop != end) return false;
  // Unsigned subtraction wraps, so "-1" gives 2^64 - 1.
  id = negative ? 0 - number : number;
  return true;
}

tERROR WriteLocalDatabaseId(hOBJECT os, tQWORD id) {
  if (!os) return ts::errParameterInvalid;
  // to_chars writes no terminator; the longest id fills 20 bytes and the zeroed last one ends the
  // string.
  char digits[kMaxIdDigits + 1] = {};
  std::to_chars(digits, digits + kMaxIdDigits, id);

  as::HostString line;
  // Each step runs only if the one before succeeded, so a half-built line is never written.
  tERROR err = as::StrAssign(line, marks::kLocalDatabaseId);
  if (ts::Succeeded(err)) err = as::StrAppendNarrow(line, marks::kSeparator);
  if (ts::Succeeded(err)) err = as::StrAppendNarrow(line, digits);
  if (ts::Failed(err)) return err;
  return WriteStringProperty(os, ts::pgMESSAGE_X_PROP_SET, line);
}

tERROR TryGetLocalDatabaseId(hOBJECT tracer, hOBJECT os, tQWORD& id) {
  if (!os) return ts::errParameterInvalid;
  id = kNoId;

  as::HostString name;
  as::StrAssign(name, marks::kLocalDatabaseId);  // a name that cannot be made is not found
  bool found = false;
  as::HostString value;
  const tERROR err = FindHeaderValue(os, name, found, value);
  // A failed read and a missing line both become errNotFound; the real code appears only in the
  // trace. A line without its CR LF also ends here, with isFound = 1.
  if (ts::Failed(err) || !found) {
    as::Trace(tracer, as::kTraceTask,
              AS_MARKED("as\tTryGetLocalDatabaseId: local database id is not found in message: "
                        "%terr, isFound = %u"),
              err, static_cast<unsigned>(found));
    return ts::errNotFound;
  }

  tQWORD parsed = kNoId;
  if (!ParseLocalDatabaseId(value.view(), parsed)) {
    as::Trace(tracer, as::kTraceWarning,
              AS_MARKED("as\tTryGetLocalDatabaseId: local database id field value is invalid '%S'"),
              WideText(value));
    return ts::errNotFound;
  }
  id = parsed;
  as::Trace(tracer, as::kTraceDetail,
            AS_MARKED("as\tTryGetLocalDatabaseId: local database id is extracted: %I64u"), id);
  return ts::kOk;
}

}  // namespace antispam_impl
