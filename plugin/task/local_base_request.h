// A request to add a message to, or remove it from, the engine's local database, carried out
// through the filter manager's filter object, and the report that describes the message.
#pragma once

#include "plugin/records/local_db_report.h"
#include "plugin/records/requests.h"
#include "plugin/task/filter_manager.h"

namespace ot::antispam {

// Runs `request` for `message` (which may be null) and fills `report`, whose LocalDbId and
// Request the caller has copied from the request; a ban leaves the message's new id in
// `report.LocalDbId`. A ban is reported from the message itself (its mailer process and user,
// its names and its whole MIME stream), an unban from what the request says about the message,
// and only when `size` marks the request as a record (TS_MSG_RECORD). Trace lines go out on
// behalf of `task`.
//
// Answers errObjectNotCreated without a filter object, errParameterInvalid for a ban without a
// message, an unban of a request that is no record, or another request code; otherwise the
// first failure of the filter, of the host reads or of the stream read, and the report is then
// not to be sent.
tERROR RunLocalBaseRequest(hOBJECT task, CFilterManager& manager, hOBJECT message,
                           const cAntispamLocalDbRequest& request, const tDWORD* size,
                           cAntispamLocalDbReport& report);

}  // namespace ot::antispam
