// The user whose settings a check or a training works with, and the content dumper's helpers
// that the checks share.
#pragma once

#include <string_view>

#include "plugin/frame/host_string.h"
#include "plugin/mailtext/content_dumper.h"

class cAntispamSettings;
class cAntispamStatisticsEx;
class cAsBwList;

namespace antispam_impl {

// The statistics' UserName, or "Default" when it is empty.
void ChooseUser(const cAntispamStatisticsEx& statistics, as::HostString& user);
// The user's entry in the settings (made when missing), or null when it carries no cAsBwList.
cAsBwList* UserSettingsOf(cAntispamSettings& settings, const tHostString& user);
// A section heading in the dumper; nothing is built while dumping is off.
void DumpSection(CContentDumper& dumper, std::u16string_view name);

// The thresholds of the settings as fractions: the percentages read as unsigned numbers.
double ThresholdOf(tDWORD percent);
// A fraction back in whole percent, truncated, for the traces.
int PercentOf(double fraction);

}  // namespace antispam_impl
