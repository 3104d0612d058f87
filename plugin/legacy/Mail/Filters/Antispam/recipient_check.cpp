/*
 * Collects the recipients into one list, compares it with the user's enabled own-address rules and
 * writes the outcome into the context. The To text comes first, the message headers stand in when
 * it yields no address, and CC is added last. A match records a clean finding; no match makes the
 * message spam with a final decision.
 */
#include "plugin/legacy/Mail/Filters/Antispam/recipient_check.h"

#include <string>

#include "plugin/frame/host_string.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/mailtext/addresses.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/bw_list_rule.h"

namespace antispam_impl {
namespace {

const tWCHAR* Text(const tHostString& s) {
  return s.data && s.length ? s.data : u"";
}

// The first collected address that fits an enabled own-address rule, traced on the way.
bool FindOwnAddress(const CheckContext& context, const as::records::StringVector& recipients) {
  // With no enabled rule, or no recipient at all, nothing can match and the answer is false, which
  // the caller treats as spam.
  for (const cAsBwListRule& own : context.UserSettings.MyAddresses) {
    if (!own.Enabled) continue;
    as::Trace(context.Parent, as::kTraceDetail,
              "as\tCheckMessageIsForMe: Checking occurence of MyAddress: %S", Text(own.Pattern));
    const cAsBwListRule pattern(Text(own.Pattern));
    for (tDWORD i = 0; i < recipients.Count(); ++i) {
      const std::u16string address(recipients.Text(i));
      // The recipient is the rule being asked and the user's own entry, which may hold wildcards,
      // is the pattern handed to it; keep that direction.
      if (!cAsBwListRule(address.c_str()).Matches(pattern)) continue;
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCheckMessageIsForMe: address matches with %S", address.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

tERROR CheckMessageIsForMe(CheckContext& context, const tHostString& to, CZTAntispamFilter&,
                           const tHostString& cc) {
  as::records::StringVector recipients;
  as::Trace(context.Parent, as::kTraceDetail, "as\tCheckMessageIsForMe: Parsing fieldTo: %S",
            Text(to));
  ParseAddressesToList(context.Parent, Text(to), recipients);
  // Tested before CC is parsed: a CC address would fill the list and suppress this fallback.
  if (recipients.empty() && context.Message) {
    as::HostString to_line;
    if (GetFieldToFromHeaders(context.Message, to_line)) {
      as::Trace(context.Parent, as::kTraceDetail,
                "as\tCheckMessageIsForMe: Parsing fieldToFromHeaders: %S", Text(to_line));
      ParseAddressesToList(context.Parent, Text(to_line), recipients);
    }
  }
  as::Trace(context.Parent, as::kTraceDetail, "as\tCheckMessageIsForMe: Parsing fieldCC: %S",
            Text(cc));
  ParseAddressesToList(context.Parent, Text(cc), recipients);

  cAntispamStatisticsEx& s = context.Statistics;
  if (FindOwnAddress(context, recipients)) {
    // Only the statistics change here; the result and DecisionFinal stay open for other checks.
    SetFinding(s, 0.0, verdict::kNoReason);
    AddVerdictEntry(s, verdict::kNotForMe, {}, verdict::kNothing);
    as::Trace(context.Parent, as::kTraceDetail, "as\tCheckMessageIsForMe: user address is found");
    return ts::kOk;
  }
  SetFinding(s, 1.0, verdict::kNotForMe);
  AddVerdictEntry(s, verdict::kNotForMe, {}, verdict::kFound);
  as::Trace(context.Parent, as::kTraceDetail,
            "as\tCheckMessageIsForMe: user address is not found. Message is Spam.");
  context.DecisionFinal = 1;
  context.Result.Rating = 1.0;
  context.Result.Level = kLevelSpam;
  return ts::kOk;
}

}  // namespace antispam_impl
