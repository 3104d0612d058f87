/*
 * Clears the root object and zeroes the listed property ids; FrameTest calls it from its
 * constructor body, once the new host exists, and from its destructor, before that host is
 * destroyed.
 */
#include "tests/support/plugin_fixture.h"

#include "plugin/frame/root.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/task/task_properties.h"

namespace frame_test {

void ResetPluginGlobals() {
  as::SetRoot(nullptr);
  for (tPROPID* id :
       {&filter_props::MESSAGE_IS_INCOMING, &filter_props::MAILER_PID,
        &filter_props::MESSAGE_CHECK_ONLY, &ot::antispam::task_props::MESSAGE_IS_INCOMING,
        &ot::antispam::task_props::MAILER_PID, &ot::antispam::task_props::PROTOCOL_TYPE,
        &ot::antispam::task_props::MESSAGE_CHECK_ONLY,
        &ot::antispam::task_props::MESSAGE_UNCOMPLETE})
    *id = 0;
}

}  // namespace frame_test
