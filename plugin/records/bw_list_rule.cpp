#include "plugin/records/bw_list_rule.h"

#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"
#include "plugin/records/wildcard_match.h"
#include "sdk/tessel/ids.h"

namespace {

as::HostFunction<tStrRuleTransform> g_rule_transform(ts::kHfStringInterface,
                                                     ts::kHfStringRuleTransform, 0);

// A copy of `pattern` as the host wants rules compared. A host without the transformation
// gets the rule as it is; false only when the copy cannot be made.
bool PrepareForMatching(as::HostString& prepared, const tHostString& pattern) {
  if (ts::Failed(as::StrCopy(prepared, pattern))) return false;
  if (tStrRuleTransform transform = g_rule_transform.Get()) transform(&prepared.raw());
  return true;
}

}  // namespace

cAsBwListRule::cAsBwListRule(const tWCHAR* text) {
  as::StrAssign(Pattern, text);
}

cAsBwListRule::cAsBwListRule(const char* text) {
  as::StrAssign(Pattern, text);
}

tERROR cAsBwListRule::CopyLevel(const cAsBwListRule& source) {
  Enabled = source.Enabled;
  as::records::CopyString(Pattern, source.Pattern);
  Weight = source.Weight;
  Type = source.Type;
  return ts::kOk;
}

bool cAsBwListRule::Matches(const cAsBwListRule& other) const {
  if (Enabled != other.Enabled) return false;
  as::HostString text;
  as::HostString pattern;
  if (!PrepareForMatching(text, Pattern) || !PrepareForMatching(pattern, other.Pattern))
    return false;
  return as::records::WildcardMatch(text.view(), pattern.view());
}
