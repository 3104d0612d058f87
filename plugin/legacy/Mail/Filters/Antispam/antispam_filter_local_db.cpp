// The filter object's local-database methods: a ban leaves the id the engine gave the message
// in a header of the message, so that showing the message again is enough to unban it.
#include <memory>

#include "plugin/frame/boundary.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/legacy/Mail/Filters/Antispam/local_database_id.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"

using CAntispamCaller::CObjectToCheck_hObject;
using CAntispamCaller::CObjectToCheck_hOS;

namespace {

tDWORD LowHalf(tQWORD id) {
  return static_cast<tDWORD>(id & 0xFFFFFFFFu);
}
tDWORD HighHalf(tQWORD id) {
  return static_cast<tDWORD>(id >> 32);
}

}  // namespace

tERROR CAntispamFilter::BanMessageToLocalDb(hOBJECT message, tQWORD* local_db_id) {
  try {
    const std::shared_ptr<antispam_impl::CAntispamFilter> engine = WorkingEngine();
    if (!engine) return ts::errOperationCanceled;
    hOBJECT self = handle();

    CObjectToCheck_hObject wrapped(message);
    CObjectToCheck_hOS view(wrapped);
    as::Trace(self, as::kTraceProfiling,
              AS_MARKED("as\t[Profiling] Anti-spam filter: before BanMessageToLocalDb"));
    const tERROR result = engine->BanMessageToLocalDb(
        static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view), local_db_id);
    as::Trace(self, as::kTraceProfiling,
              AS_MARKED("as\t[Profiling] Anti-spam filter: after BanMessageToLocalDb"));
    bool written = false;
    if (ts::Succeeded(result) && local_db_id) {
      const tERROR err = antispam_impl::WriteLocalDatabaseId(view.Os, *local_db_id);
      as::Trace(self, ts::Failed(err) ? as::kTraceError : as::kTraceTask,
                "as\tBanMessageToLocalDb: WriteLocalDatabaseId %terr", err);
      written = ts::Succeeded(err);
    }
    view.EndView();
    // The header of a data stream lives in the stream until it is flushed; unflushed, the id
    // would be gone with the stream and the message could not be unbanned by showing it.
    if (written && message->sys->GetNumber(message, ts::pgINTERFACE_ID) == ts::IID_IO) {
      const tERROR flushed = ts::MethodsOf<tIOMethods>(message)->Flush(message);
      as::Trace(self, ts::Failed(flushed) ? as::kTraceError : as::kTraceDetail,
                "as\tBanMessageToLocalDb: IO->Flush() result = %terr", flushed);
    }
    as::Trace(self, as::kTraceProfiling, AS_MARKED("as\t[Profiling] Anti-spam filter: exit"));
    return result;
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) {
  try {
    const std::shared_ptr<antispam_impl::CAntispamFilter> engine = WorkingEngine();
    if (!engine) return ts::errOperationCanceled;
    hOBJECT self = handle();
    as::Trace(self, as::kTraceProfiling,
              AS_MARKED("as\t[Profiling] Anti-spam filter: before UnbanMessageFromLocalDb"));
    const tERROR result = engine->UnbanMessageFromLocalDb(id_low, id_high);
    as::Trace(self, as::kTraceProfiling,
              AS_MARKED("as\t[Profiling] Anti-spam filter: after UnbanMessageFromLocalDb"));
    as::Trace(self, as::kTraceProfiling, AS_MARKED("as\t[Profiling] Anti-spam filter: exit"));
    return result;
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::UnbanMessageFromLocalDbByObject(hOBJECT message) {
  try {
    const std::shared_ptr<antispam_impl::CAntispamFilter> engine = WorkingEngine();
    if (!engine) return ts::errOperationCanceled;
    hOBJECT self = handle();

    CObjectToCheck_hObject wrapped(message);
    CObjectToCheck_hOS view(wrapped);
    tQWORD id = ~tQWORD{0};
    if (ts::Failed(antispam_impl::TryGetLocalDatabaseId(self, view.Os, id))) {
      as::Trace(self, as::kTraceWarning,
                "as\tAnti-spam filter: skipping removing message from local database (local "
                "database id is not found in headers)");
      return ts::errNotFound;
    }
    const tERROR result = engine->UnbanMessageFromLocalDb(LowHalf(id), HighHalf(id));
    view.EndView();
    return result;
  } catch (...) {
    return as::ExceptionToResult();
  }
}
