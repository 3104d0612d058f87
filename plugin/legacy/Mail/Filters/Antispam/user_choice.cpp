/*
 * Settles which user's settings apply and offers the small conversions around them: heading text
 * for the dumper, and percentages to fractions and back.
 */
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"

#include <cstdint>

#include "plugin/frame/host_string_functions.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/bw_list.h"

namespace antispam_impl {

void ChooseUser(const cAntispamStatisticsEx& statistics, as::HostString& user) {
  if (!statistics.UserName.empty())
    as::StrCopy(user, statistics.UserName);
  else
    as::StrAssign(user, u"Default");
}

cAsBwList* UserSettingsOf(cAntispamSettings& settings, const tHostString& user) {
  // The last argument asks for a missing entry to be made, so a mere lookup can change the
  // settings.
  cTaskSettingsPerUserItem* item = FindUserSettings(settings, user, true);
  return item ? item->Settings.As<cAsBwList>() : nullptr;
}

void DumpSection(CContentDumper& dumper, std::u16string_view name) {
  if (!dumper.IsOn()) return;
  as::HostString text;
  // The host wants a length in bytes, not characters: the 19 characters of "Train on Statistics"
  // make 38 bytes.
  const auto bytes = static_cast<tDWORD>(name.size() * sizeof(tWCHAR));
  as::StrReplace(text, 0, ts::kStrWhole, name.data(), bytes, ts::cpUnicode);
  dumper.WriteSection(text);
}

double ThresholdOf(tDWORD percent) {
  // Being unsigned, the percentage cannot give a negative threshold: 75 becomes 0.75, and
  // 0x80000000 becomes 21474836.48.
  return static_cast<double>(percent) / 100.0;
}

int PercentOf(double fraction) {
  // Percentages with the top bit set are large unsigned numbers; the trace shows their low bits.
  return static_cast<int>(static_cast<int64_t>(fraction * 100.0));
}

}  // namespace antispam_impl
