// The engine's per-user parameters, built from the task settings and the user's lists. Lists
// the user does not use stay empty, so the engine never matches against rules switched off.
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/record_members.h"

#include <iterator>

namespace antispam_impl {

using as::records::KeepFirstFailure;

// Copies into `params` only what the user has switched on and clears nothing, so the caller must
// pass fresh parameters for the unused lists to be empty. A failed copy does not stop the later
// ones; the failure is returned at the end, when `params` may be incomplete.
tERROR FillUserParameters(const cAntispamSettings& settings, const cAsBwList& user,
                          qivflt::CQivFltUserParams& params) {
  params.Option0 = settings.EngineOption;
  params.Option1 = settings.EngineMethods[0];
  // The first engine method has gone to Option1, so the rest are shifted by one: MethodOptions[0]
  // takes EngineMethods[1]. EngineMethods must therefore hold at least one element more than
  // MethodOptions, and Triggers at least as many as TriggerOptions.
  for (size_t i = 0; i < std::size(params.MethodOptions); ++i)
    params.MethodOptions[i].Value = settings.EngineMethods[i + 1];
  for (size_t i = 0; i < std::size(params.TriggerOptions); ++i)
    params.TriggerOptions[i].Value = settings.Triggers[i].Value;
  params.UserOption.Value = user.EngineValue;
  params.SpamLevelLow = settings.SpamLevelLow;
  params.SpamLevelHigh = settings.SpamLevelHigh;

  tERROR result = ts::kOk;
  if (user.UseWhiteAddresses)
    KeepFirstFailure(result, params.WhiteAddresses.CopyFrom(user.WhiteAddresses));
  if (user.UseWhitePhrases)
    KeepFirstFailure(result, params.WhitePhrases.CopyFrom(user.WhitePhrases));
  if (user.UseBlackAddresses)
    KeepFirstFailure(result, params.BlackAddresses.CopyFrom(user.BlackAddresses));
  if (user.UseBlackPhrases)
    KeepFirstFailure(result, params.BlackPhrases.CopyFrom(user.BlackPhrases));
  // Extra rules have no list of their own in the parameters. They are appended to the black
  // phrases, after the user's own have been copied.
  if (user.UseExtraRules) {
    for (const cAsBwListRule& extra : user.ExtraRules) {
      cAsBwListRule rule;
      rule.Enabled = extra.Enabled;
      KeepFirstFailure(result, as::StrCopy(rule.Pattern, extra.Pattern));
      rule.Weight = extra.Weight;
      rule.Type = extra.Type;
      KeepFirstFailure(result, params.BlackPhrases.Append(rule));
    }
  }
  params.UseWhiteAddresses = user.UseWhiteAddresses;
  params.UseWhitePhrases = user.UseWhitePhrases;
  params.UseBlackAddresses = user.UseBlackAddresses;
  params.UseBlackPhrases = user.UseBlackPhrases;
  return result;
}

}  // namespace antispam_impl
