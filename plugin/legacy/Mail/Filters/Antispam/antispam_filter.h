// The host-visible anti-spam filter: the object of the registered class AntispamFilter. The
// filter manager of the task creates one and the task calls it.
#pragma once

#include "plugin/frame/host_object.h"

class cSerializable;
class cAntispamStatisticsEx;
struct TrainParams_t;

// The AntispamFilter method table, in this order (the table's eleventh entry is empty).
class iAntispamFilter : public as::cObjectImpl {
 public:
  using as::cObjectImpl::cObjectImpl;
  virtual tERROR Process(tDWORD* verdict_flags, tBOOL use_header_verdict, tDWORD* found_in_header,
                         hOBJECT message, tDWORD mode, cAntispamStatisticsEx* statistics) = 0;
  virtual tERROR Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
                       cAntispamStatisticsEx* statistics) = 0;
  virtual tERROR SetState(tDWORD state) = 0;
  virtual tERROR GetStatistics(cSerializable* target) = 0;
  virtual tERROR SetSettings(const cSerializable* settings) = 0;
  virtual tERROR GetSettings(cSerializable* target) = 0;
  virtual tERROR Init() = 0;
  virtual tERROR BanMessageToLocalDb(hOBJECT message, tQWORD* local_db_id) = 0;
  virtual tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) = 0;
  virtual tERROR UnbanMessageFromLocalDbByObject(hOBJECT message) = 0;
};

class cAntispamFilter : public iAntispamFilter {
 public:
  using iAntispamFilter::iAntispamFilter;
};

class CAntispamFilter : public cAntispamFilter {
 public:
  explicit CAntispamFilter(const tObjectHeader& header);
  ~CAntispamFilter() override;

  tERROR Process(tDWORD* verdict_flags, tBOOL use_header_verdict, tDWORD* found_in_header,
                 hOBJECT message, tDWORD mode, cAntispamStatisticsEx* statistics) override;
  tERROR Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
               cAntispamStatisticsEx* statistics) override;
  tERROR SetState(tDWORD state) override;
  tERROR GetStatistics(cSerializable* target) override;
  tERROR SetSettings(const cSerializable* settings) override;
  tERROR GetSettings(cSerializable* target) override;
  tERROR Init() override;
  tERROR BanMessageToLocalDb(hOBJECT message, tQWORD* local_db_id) override;
  tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) override;
  tERROR UnbanMessageFromLocalDbByObject(hOBJECT message) override;

  tERROR OnClosing();

  tDWORD state_ = 0;
  // Host property 0x33202000: written by the host or the creator, never read here.
  tDWORD host_property_word_ = 0;
};

// The custom property ids the filter registered (its own set, apart from the task's).
namespace filter_props {
extern tPROPID MESSAGE_IS_INCOMING;
extern tPROPID MAILER_PID;
extern tPROPID MESSAGE_CHECK_ONLY;
}  // namespace filter_props
