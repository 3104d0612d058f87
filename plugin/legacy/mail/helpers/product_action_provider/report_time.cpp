/*
 * Asks the host for its current date-time and has ToReportTime convert it, with 0 standing for a
 * time that could not be had.
 */
#include "plugin/legacy/mail/helpers/product_action_provider/report_time.h"

#include "plugin/frame/root.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/object.h"
#include "sdk/tessel/result_codes.h"

namespace ot::helpers {

tDWORD CurrentReportTime() {
  static as::HostFunction<tCurrentTime> current_time(ts::kHfTimeInterface, ts::kHfCurrentTime, 0);
  const tCurrentTime fn = current_time.Get();
  tQWORD now = 0;
  if (!fn || ts::Failed(fn(&now))) return 0;
  return ToReportTime(now);
}

}  // namespace ot::helpers
