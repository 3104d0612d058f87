// The plug-in's only way to the engine service "QIVFltService": one wrapper per CheckBody run
// and per ban or unban. It obtains the service through the task owner object of its parent,
// opens a session, forwards the calls with their trace lines, and on destruction closes the
// session and gives the service back. A wrapper is used by the thread that made it and is
// never reused, so every engine use has a session of its own.
#pragma once

#include <cstdint>

#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/records/engine_records.h"
#include "sdk/qivflt/qivflt_service.h"

class cAsBwList;

namespace antispam_impl {

class CZTAntispamFilter::CQivFltWrapper {
 public:
  explicit CQivFltWrapper(hOBJECT parent) : parent_(parent) {}
  virtual ~CQivFltWrapper();
  CQivFltWrapper(const CQivFltWrapper&) = delete;
  CQivFltWrapper& operator=(const CQivFltWrapper&) = delete;

  // Obtains the service for this wrapper. With `clear_user_parameters` set the engine's stored
  // user parameters are dropped first and the flag is reset, whatever the outcome.
  tERROR GetQivService(uint8_t& clear_user_parameters);
  // GetQivService, then OpenSession when that succeeded.
  tERROR Open(uint8_t& clear_user_parameters);

  // User parameters (sent once per user), the engine's check, and the interpretation of its
  // answer into the context.
  tERROR ProcessMessage(CheckContext& context);
  // The caller owns the delivered MIME information and closes it.
  tERROR GetMimeInfoLastProcess(hOBJECT* mime_info);
  tERROR GetMimeInfoForObject(hOBJECT message, hOBJECT* mime_info);
  tERROR BanMessage(hOBJECT message, tQWORD* id);
  tERROR UnbanMessage(tDWORD id_low, tDWORD id_high);

  bool HasService() const { return service_ != nullptr; }

 private:
  const tQivFltServiceMethods* Service() const {
    return ts::MethodsOf<tQivFltServiceMethods>(service_);
  }
  tERROR SendUserParameters(CheckContext& context);
  hOBJECT TraceSource() { return reinterpret_cast<hOBJECT>(this); }

  hOBJECT service_ = nullptr;
  qivflt::CQivFltSession session_;
  hOBJECT parent_;
};

// Builds the engine's parameters for one user from the task settings and the user's lists.
tERROR FillUserParameters(const cAntispamSettings& settings, const cAsBwList& user,
                          qivflt::CQivFltUserParams& params);

// Turns the engine's answer into the context: verdict entries, Rating and Reason of the
// statistics, the status texts, and the rate, level and decision of the result.
void InterpretEngineResult(const qivflt::CQivFltResult& answer, CheckContext& context);

// Keeps the beginning of the message's text (at most 1024 bytes, cut at a blank) in the
// statistics' TextSnippet. The caller does not look at the result.
tERROR FillStatistics(hOBJECT mime_info, CheckContext& context);

}  // namespace antispam_impl
