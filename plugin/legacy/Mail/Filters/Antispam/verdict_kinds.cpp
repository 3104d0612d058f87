/*
 * Writes and searches the list of verdict entries in the statistics, where each check leaves its
 * kind, its value and an optional detail text.
 */
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"

#include "plugin/frame/host_string_functions.h"

namespace antispam_impl {

tERROR AddVerdictEntry(cAntispamStatisticsEx& statistics, int32_t kind, std::u16string_view detail,
                       int32_t value) {
  cAntispamVerdict entry;
  entry.CheckKind = kind;
  entry.VerdictValue = value;
  if (!detail.empty()) {
    const auto bytes = static_cast<tDWORD>(detail.size() * sizeof(tWCHAR));
    // A detail that cannot be stored ends the call before the append, so the list does not receive
    // an entry without its text.
    if (const tERROR err =
            as::StrReplace(entry.Detail, 0, ts::kStrWhole, detail.data(), bytes, ts::cpUnicode);
        ts::Failed(err))
      return err;
  }
  return statistics.Verdicts.Append(entry);
}

bool HasFinding(const cAntispamStatisticsEx& statistics, int32_t kind) {
  // An entry of the right kind with the value kNothing is passed over and the search goes on,
  // since the same kind may occur again with kFound.
  for (const cAntispamVerdict& entry : statistics.Verdicts)
    if (entry.CheckKind == kind && entry.VerdictValue == verdict::kFound) return true;
  return false;
}

}  // namespace antispam_impl
