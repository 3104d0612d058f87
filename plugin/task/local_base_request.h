// A request to add a message to, or remove it from, the engine's local database.
#pragma once

#include "plugin/records/local_db_report.h"
#include "plugin/records/requests.h"
#include "plugin/task/filter_manager.h"

namespace ot::antispam {

// Runs `request` for `message` through the manager's filter object and fills `report`.
tERROR RunLocalBaseRequest(hOBJECT task, CFilterManager& manager, hOBJECT message,
                           cAntispamLocalDbRequest& request, cAntispamLocalDbReport& report);

}  // namespace ot::antispam
