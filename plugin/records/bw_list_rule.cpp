#include "plugin/records/bw_list_rule.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"
#include "plugin/records/wildcard_match.h"
#include "sdk/tessel/ids.h"

namespace {

as::HostFunction<tStrRuleTransform> g_rule_transform(ts::kHfStringInterface,
                                                     ts::kHfStringRuleTransform, 0);

// A copy of a rule's pattern as the host wants rules compared (`transform`, null for a host
// without one, gets the copy). Patterns are mostly addresses: those are copied into the object
// itself rather than into host memory, since the host transforms in place and never needs more
// room than the text had; longer ones go to the host heap.
class PreparedPattern {
 public:
  PreparedPattern(const tHostString& pattern, tStrRuleTransform transform) {
    const std::u16string_view text = as::StrView(pattern);
    if (text.size() <= kInlineLength) {
      std::copy(text.begin(), text.end(), inline_);
      inline_[text.size()] = 0;
      const auto length = static_cast<tDWORD>(text.size());
      str_ = tHostString{length ? inline_ : nullptr, length, length};
    } else if (ts::Succeeded(as::StrCopy(heap_.emplace(), pattern))) {
      str_ = heap_->raw();
    } else {
      return;
    }
    if (transform) transform(&str_);
    ok_ = true;
  }
  PreparedPattern(const PreparedPattern&) = delete;
  PreparedPattern& operator=(const PreparedPattern&) = delete;

  // False only when a long pattern could not be copied.
  bool ok() const { return ok_; }
  std::u16string_view view() const { return as::StrView(str_); }

 private:
  static constexpr size_t kInlineLength = 128;

  tWCHAR inline_[kInlineLength + 1];
  std::optional<as::HostString> heap_;
  tHostString str_{};
  bool ok_ = false;
};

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
  const tStrRuleTransform transform = g_rule_transform.Get();
  const PreparedPattern text(Pattern, transform);
  const PreparedPattern pattern(other.Pattern, transform);
  if (!text.ok() || !pattern.ok()) return false;
  return as::records::WildcardMatch(text.view(), pattern.view());
}
