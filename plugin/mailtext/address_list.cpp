#include "plugin/mailtext/address_list.h"

#include <string>
#include <utility>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/mem_chunk.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/addresses.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/bw_list_rule.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

as::HostFunction<tStrCompare> g_compare(ts::kHfStringInterface, ts::kHfStringCompare, 0);

// Whole-text equality as the host compares list patterns. Only a host that answers "equal" in
// the result word counts: the word starts as "unequal" so that a host that writes nothing is
// not taken for a match. Wildcards in either pattern are plain characters here.
bool PatternsEqual(const cAsBwListRule& probe, const cAsBwListRule& rule) {
  tStrCompare compare = as::Root() ? g_compare.Get() : nullptr;
  if (!compare) return false;
  int32_t result = 2;
  const tHostString& pattern = rule.Pattern;
  compare(&probe.Pattern.raw(), 0, probe.Pattern.length(), pattern.data,
          pattern.length * static_cast<tDWORD>(sizeof(tWCHAR)), ts::cpUnicode,
          ts::kStrCaseInsensitive, &result);
  return result == 0;
}

// Removes every rule equal to the probe; the scan stays at the index of a removed rule, so
// that its neighbour, which moved up, is looked at too.
void EraseEqualRules(cAsBwList::Rules& rules, const cAsBwListRule& probe) {
  for (tDWORD i = 0; i < rules.Count();) {
    if (PatternsEqual(probe, rules[i])) {
      rules.EraseAt(i);
    } else {
      ++i;
    }
  }
}

// The user's lists in the settings, the user's entry made when there is none yet; null when
// they cannot be had. `err` tells why.
cAsBwList* UserLists(const CAddressList& list, const char* user, tERROR& err) {
  err = ts::errUnspecified;
  if (!list.Settings()) return nullptr;
  as::HostString name;
  if (const tERROR assigned = as::StrAssign(name, user); ts::Failed(assigned)) {
    // An empty name would select the default user: never train the wrong one.
    err = assigned;
    return nullptr;
  }
  cTaskSettingsPerUserItem* entry = FindUserSettings(*list.Settings(), name, true);
  return entry ? entry->Settings.As<cAsBwList>() : nullptr;
}

// Splits `addresses` into its tokens (SplitAddressList) and runs `apply` (narrow address,
// narrow user) on every token that leaves an address a list can hold once normalised.
template <class Apply>
void ForEachAddress(std::string_view addresses, const tHostString& user, Apply apply) {
  if (addresses.empty()) return;
  const as::cCharBuff user_text(user, ts::cpAnsi);
  if (ts::Failed(user_text.result())) return;
  size_t applied = 0;
  for (const std::string_view token : SplitAddressList(addresses)) {
    if (applied == kMaxAddressesPerTraining) break;
    const std::string normalised = NormaliseAddressToken(token);
    as::HostString address;
    if (ts::Failed(as::StrAssign(address, normalised.c_str())) || address.empty()) continue;
    // Judged as it will be stored: the conversion ends the text at a zero byte.
    const as::cCharBuff address_text(address, ts::cpAnsi);
    if (ts::Failed(address_text.result()) || !IsTrainableAddress(address_text.c_str())) continue;
    apply(address_text.c_str(), user_text.c_str());
    ++applied;
  }
}

}  // namespace

tERROR CAddressList::Init(hOBJECT tracer, std::shared_ptr<cAntispamSettings> settings) {
  if (initialised_) return ts::errAlreadyExists;
  tracer_ = tracer;
  settings_ = std::move(settings);
  initialised_ = 1;
  return ts::kOk;
}

void AddWhiteAddresses(std::string_view addresses, const tHostString& user, CAddressList* list) {
  if (!list) return;
  ForEachAddress(addresses, user, [list](const char* address, const char* name) {
    AddWhiteAddress(*list, address, name);
  });
}

void RemoveAddresses(std::string_view addresses, const tHostString& user, tDWORD which,
                     CAddressList* list) {
  if (!list) return;
  ForEachAddress(addresses, user, [list, which](const char* address, const char* name) {
    RemoveAddress(*list, address, name, which);
  });
}

tERROR AddWhiteAddress(CAddressList& list, const char* address, const char* user) {
  tERROR err;
  cAsBwList* lists = UserLists(list, user, err);
  if (!lists) return err;
  const cAsBwListRule probe(address);
  if (probe.Pattern.empty()) return ts::errParameterInvalid;

  bool known = false;
  for (cAsBwListRule& rule : lists->WhiteAddresses) {
    if (PatternsEqual(probe, rule)) {
      rule.Enabled = 1;
      known = true;
    }
  }
  if (!known) {
    if (const tERROR appended = lists->WhiteAddresses.Append(probe); ts::Failed(appended))
      return appended;
  }
  EraseEqualRules(lists->BlackAddresses, probe);
  list.changed_ = 1;
  return ts::kOk;
}

tERROR RemoveAddress(CAddressList& list, const char* address, const char* user, tDWORD which) {
  tERROR err;
  cAsBwList* lists = UserLists(list, user, err);
  if (!lists) {
    list.changed_ = 1;
    return ts::kOk;
  }
  const cAsBwListRule probe(address);
  if (probe.Pattern.empty()) return ts::errParameterInvalid;

  if (which == kWhiteAddressList) {
    for (cAsBwListRule& rule : lists->WhiteAddresses) {
      if (PatternsEqual(probe, rule)) rule.Enabled = 0;
    }
  } else if (which == kBlackAddressList) {
    EraseEqualRules(lists->BlackAddresses, probe);
  } else {
    return ts::errParameterInvalid;
  }
  list.changed_ = 1;
  return ts::kOk;
}

}  // namespace antispam_impl
