// The custom property ids the task registered, one process-wide set for the Task class.
#pragma once

#include "sdk/tessel/types.h"

namespace ot::antispam::task_props {

extern tPROPID MESSAGE_IS_INCOMING;
extern tPROPID MAILER_PID;
extern tPROPID PROTOCOL_TYPE;
extern tPROPID MESSAGE_CHECK_ONLY;
extern tPROPID MESSAGE_UNCOMPLETE;

}  // namespace ot::antispam::task_props
