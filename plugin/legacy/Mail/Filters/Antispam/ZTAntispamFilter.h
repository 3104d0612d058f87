// The verdict engine behind the registered filter class: it rates one message with the engine
// service and the plug-in's own checks (CheckBody), trains the user's address lists after a
// check that a white or black sender decided, and adds messages to, or removes them from, the
// engine's local database.
//
// The object has no lock: the filter manager serialises every call into one filter object and
// with it into its engine. The settings record is shared with the filter object through the
// counted reference that Init takes.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/records/antispam_statistics.h"

namespace ot::anti_malware {
class ProductActionProvider;
}
namespace anti_phishing_facade {
class ReportSender;
}

namespace antispam_impl {

class CAddressList;
class CTextFilter;

class CZTAntispamFilter : public CAntispamFilter {
 public:
  class CQivFltWrapper;

  CZTAntispamFilter();
  ~CZTAntispamFilter() override;

  tERROR Init(tDWORD reserved, const EngineInitData* data) override;
  tERROR GetStatistics(cAntispamStatistics* target) override;
  tERROR Process(CAntispamCaller::CObjectToCheck* object, CheckResult* result, tDWORD mode,
                 cAntispamStatisticsEx* statistics) override;
  // Trains on the message when the object to check has an object-system view, else on the
  // sender stored in the statistics. Batch begin and end have nothing to train: 0.
  // errParameterInvalid without a request or statistics.
  tERROR Train(CAntispamCaller::CObjectToCheck* object, TrainParams_t* request, tDWORD mode,
               cAntispamStatisticsEx* statistics) override;
  tDWORD AddressListsChanged() override;
  void ResetAddressListsChanged() override;
  tERROR BanMessageToLocalDb(CAntispamCaller::CObjectToCheck* object, tQWORD* id) override;
  tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) override;

  // The pipeline: runs the checks on `message` (an object-system view) in their fixed order
  // until one of them settles the verdict. Only Process calls it.
  tERROR CheckBody(hOBJECT message, CheckResult& result, cAntispamStatisticsEx& statistics);

  hOBJECT Parent() const { return parent_; }
  const std::shared_ptr<cAntispamSettings>& Settings() const { return settings_; }
  CTextFilter* TextFilter() const { return text_filter_.get(); }
  CAddressList* AddressList() const { return address_list_.get(); }
  // The senders of the URL reports; null until Init made them.
  const ot::anti_malware::ProductActionProvider* ProductActionProvider() const {
    return product_action_provider_.get();
  }
  const anti_phishing_facade::ReportSender* AntiPhishingReportSender() const {
    return anti_phishing_sender_.get();
  }
  // The object the filter's own "[Profiling]" lines name as their source.
  hOBJECT TraceSource() { return reinterpret_cast<hOBJECT>(this); }

 private:
  // The training that follows a check decided by a white or black sender address.
  tERROR TrainAfterCheck(hOBJECT message, hOBJECT handed_over, const CheckResult& result,
                         cAntispamStatisticsEx& statistics);

  cAntispamStatistics statistics_;
  std::shared_ptr<cAntispamSettings> settings_;
  hOBJECT parent_ = nullptr;
  std::unique_ptr<CTextFilter> text_filter_;
  std::unique_ptr<CAddressList> address_list_;
  // Made by Init for the parent. Declared last, so that they go before the lists do.
  std::unique_ptr<ot::anti_malware::ProductActionProvider> product_action_provider_;
  std::unique_ptr<anti_phishing_facade::ReportSender> anti_phishing_sender_;
  // Makes the engine wrapper clear the engine's stored user parameters the first time this
  // object obtains the engine service; the wrapper resets it then.
  uint8_t clear_user_parameters_ = 1;
};

// The build's engine factory (what MakeEngine calls unless a test replaced it). Null when the
// engine cannot be allocated.
std::shared_ptr<CAntispamFilter> MakeZTAntispamFilter();

}  // namespace antispam_impl
