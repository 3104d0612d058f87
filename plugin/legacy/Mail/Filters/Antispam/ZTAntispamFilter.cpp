/*
 * Runs the anti-spam engine for one filter object: checking messages, training, and banning or
 * unbanning in the local database. Init comes first, since it stores the settings and parent and
 * makes the helpers that the accessors hand out. Process narrows the object to its object-system
 * view, hands that to CheckBody, adds the numbers to the running totals, then may train and settle
 * the final reason. Ban and unban each open an engine wrapper of their own per call. Failures
 * leave as result codes, and Process and Train turn standard exceptions into such codes.
 */
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"

#include <clocale>
#include <exception>
#include <new>

#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/legacy/Mail/Filters/Antispam/text_filter.h"
#include "plugin/legacy/Mail/Filters/Antispam/train_on_body.h"
#include "plugin/legacy/Mail/Filters/Antispam/train_on_statistics.h"
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_malware_product_action_provider.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_report_sender.h"
#include "plugin/mailtext/address_list.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/train_params.h"

namespace antispam_impl {
namespace {

// The object-system view behind an object to check, or null when it is of another kind.
CAntispamCaller::CObjectToCheck_hOS* ViewOf(CAntispamCaller::CObjectToCheck* object) {
  // A null pointer casts to null as well, so Process and Train need no separate check for it.
  return dynamic_cast<CAntispamCaller::CObjectToCheck_hOS*>(object);
}

// Reason after a check: the last of these findings that the entries show wins.
constexpr int32_t kReasonOrder[] = {verdict::kBlackAddress,
                                    verdict::kBlackPhrase,
                                    verdict::kWhiteAddress,
                                    verdict::kWhitePhrase,
                                    41,
                                    verdict::kTbulListedCategory2,
                                    verdict::kTbulListed};

}  // namespace

CZTAntispamFilter::CZTAntispamFilter() = default;
CZTAntispamFilter::~CZTAntispamFilter() = default;

// Can run again: each helper is replaced, while null data keeps the earlier settings and parent.
// If one helper is missing, errUnspecified is returned and those that were made stay.
tERROR CZTAntispamFilter::Init(tDWORD, const EngineInitData* data) {
  if (data) {
    settings_ = data->Settings;
    parent_ = data->Parent;
  }
  // Emptied first, or a failed allocation would leave the helper of an earlier Init in place and
  // the check below would pass.
  text_filter_.reset();
  try {
    text_filter_ = std::make_unique<CTextFilter>();
  } catch (const std::bad_alloc&) {
  }
  address_list_.reset(new (std::nothrow) CAddressList());
  // A provider refuses a missing parent by throwing; either way the engine is left without
  // one and Init fails, as when memory ran out.
  product_action_provider_.reset();
  try {
    product_action_provider_ = std::make_unique<ot::anti_malware::ProductActionProvider>(parent_);
  } catch (const std::exception&) {
  }
  anti_phishing_sender_.reset(new (std::nothrow) anti_phishing_facade::ReportSender(parent_));
  if (!text_filter_ || !address_list_ || !product_action_provider_ || !anti_phishing_sender_)
    return ts::errUnspecified;

  const tERROR err = address_list_->Init(parent_, settings_);
  if (ts::Succeeded(err)) {
    // LC_ALL includes LC_NUMERIC, so the numeric category must be set second or it would be
    // overwritten. Both calls reach beyond this object.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "English");
  }
  return err;
}

// Copies the totals that Process has added up from successful checks. A null target is accepted
// and receives nothing.
tERROR CZTAntispamFilter::GetStatistics(cAntispamStatistics* target) {
  if (!target) return ts::kOk;
  target->TimeStart = statistics_.TimeStart;
  target->TimeFinish = statistics_.TimeFinish;
  target->StatReserved1 = statistics_.StatReserved1;
  target->StatReserved2 = statistics_.StatReserved2;
  target->MessagesProcessed = statistics_.MessagesProcessed;
  target->SpamDetected = statistics_.SpamDetected;
  target->TbulUrlStats.UrlsLookedUp = statistics_.TbulUrlStats.UrlsLookedUp;
  target->TbulUrlStats.UrlsFound = statistics_.TbulUrlStats.UrlsFound;
  target->PhishingUrlStats.UrlsLookedUp = statistics_.PhishingUrlStats.UrlsLookedUp;
  target->PhishingUrlStats.UrlsFound = statistics_.PhishingUrlStats.UrlsFound;
  return ts::kOk;
}

tERROR CZTAntispamFilter::Process(CAntispamCaller::CObjectToCheck* object, CheckResult* result,
                                  tDWORD, cAntispamStatisticsEx* statistics) {
  if (!result || !statistics) return ts::errParameterInvalid;
  CAntispamCaller::CObjectToCheck_hOS* view = ViewOf(object);
  if (!view) return ts::errParameterInvalid;
  if (!view->Os) return ts::errNotFound;

  tERROR checked = ts::errUnspecified;
  // Tells the handler below how far the work got. An exception before CheckBody returns gives
  // errUnspecified; one from the later steps, such as training, leaves the check's own result as
  // the answer.
  bool checking = true;
  try {
    as::Trace(TraceSource(), as::kTraceProfiling,
              "as\t[Profiling] Anti-spam ZT filter: before CheckBody");
    checked = CheckBody(view->Os, *result, *statistics);
    checking = false;
    as::Trace(TraceSource(), as::kTraceProfiling,
              "as\t[Profiling] Anti-spam ZT filter: after CheckBody");
    // Added before training, so a failure there does not lose the counts.
    if (ts::Succeeded(checked)) Accumulate(statistics_, *statistics);
    // A phishing verdict is final: no training follows, and the loop below cannot replace its
    // reason.
    if (statistics->Reason == verdict::kPhishing) return checked;

    const tERROR trained = TrainAfterCheck(view->Os, view->Object, *result, *statistics);
    // Does not stop at the first match, as later kinds outrank earlier ones: findings
    // kBlackAddress and kWhitePhrase together leave kWhitePhrase. With none of these kinds
    // present, the reason set by the check stays.
    for (int32_t kind : kReasonOrder)
      if (HasFinding(*statistics, kind)) statistics->Reason = kind;
    return trained;
  } catch (const std::exception& e) {
    as::Trace(parent_, as::kTraceError, "as\tException '%s' caught in CZTAntispamFilter::Process",
              e.what());
    return checking ? ts::errUnspecified : checked;
  }
}

tERROR CZTAntispamFilter::TrainAfterCheck(hOBJECT message, hOBJECT handed_over,
                                          const CheckResult& result,
                                          cAntispamStatisticsEx& statistics) {
  // The extra reference keeps the record alive through the training, even if settings_ were
  // replaced meanwhile.
  const std::shared_ptr<cAntispamSettings> settings = settings_;
  if (!settings) {
    as::Trace(parent_, as::kTraceError, "as\tCheckBody: Task settings pointer is null");
    return ts::errUnspecified;
  }
  as::HostString user_name;
  ChooseUser(statistics, user_name);
  const cAsBwList* user = UserSettingsOf(*settings, user_name);
  if (!user) {
    as::Trace(parent_, as::kTraceError, "as\tCheckBody: User settings pointer is null");
    return ts::errUnspecified;
  }
  // The list must be in use, the verdict must agree with it and the finding must be present. A
  // white sender in a message still rated as spam therefore trains nothing.
  if (user->UseWhiteAddresses && result.Level == kLevelNotSpam &&
      HasFinding(statistics, verdict::kWhiteAddress))
    return TrainOnBody(*this, message, handed_over, kTrainNotSpam, statistics);
  if (user->UseBlackAddresses && result.Level == kLevelSpam &&
      HasFinding(statistics, verdict::kBlackAddress))
    return TrainOnBody(*this, message, handed_over, kTrainSpam, statistics);
  return ts::kOk;
}

tERROR CZTAntispamFilter::Train(CAntispamCaller::CObjectToCheck* object, TrainParams_t* request,
                                tDWORD, cAntispamStatisticsEx* statistics) {
  if (!request || !statistics) return ts::errParameterInvalid;
  // Answered before the object is looked at, so batch marks may come with a null object.
  if (request->Action == TrainParams_t::kTrainBegin || request->Action == TrainParams_t::kTrainEnd)
    return ts::kOk;
  const auto action = static_cast<tDWORD>(request->Action);
  try {
    CAntispamCaller::CObjectToCheck_hOS* view = ViewOf(object);
    // A null object, one of another kind, or a view without Os falls through to training on the
    // statistics.
    if (view && view->Os) return TrainOnBody(*this, view->Os, view->Object, action, *statistics);
    return TrainOnStatistics(*this, action, *statistics);
  } catch (const std::exception& e) {
    as::Trace(parent_, as::kTraceError, "as\tException '%s' caught in CZTAntispamFilter::Train",
              e.what());
    return ts::errUnspecified;
  }
}

tDWORD CZTAntispamFilter::AddressListsChanged() {
  return address_list_ ? address_list_->Changed() : 0;
}

void CZTAntispamFilter::ResetAddressListsChanged() {
  if (address_list_) address_list_->ResetChanged();
}

tERROR CZTAntispamFilter::BanMessageToLocalDb(CAntispamCaller::CObjectToCheck* object, tQWORD* id) {
  if (!object || !id) return ts::errParameterInvalid;
  CAntispamCaller::CObjectToCheck_hOS* view = ViewOf(object);
  if (!view) return ts::errParameterInvalid;
  if (!view->Os) return ts::errNotFound;

  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: before engine init");
  tERROR err;
  {
    // The block destroys the wrapper before the last profiling line, so that line also covers its
    // destructor.
    CQivFltWrapper wrapper(parent_);
    // The flag is a member shared by the calls of this object, so the stored user parameters are
    // cleared at the first opening and not again by later ones.
    err = wrapper.Open(clear_user_parameters_);
    as::Trace(TraceSource(), as::kTraceProfiling,
              "as\t[Profiling] Anti-spam ZT filter: after engine init");
    if (ts::Failed(err)) {
      as::Trace(parent_, as::kTraceError,
                "as\tBanMessageToLocalDb: Engine initialization failed, %terr", err);
      return err;
    }
    as::Trace(parent_, as::kTraceDetail, "as\tBanMessageToLocalDb: ban message by QivEngine");
    err = wrapper.BanMessage(view->Os, id);
    // A failed ban still reaches the closing profiling line, which a failed opening skips.
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail, "as\tBanMessageToLocalDb: ban message failed, %terr",
                err);
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after engine process");
  return err;
}

// Needs no message, only the id in two halves, and otherwise follows the same steps as
// BanMessageToLocalDb.
tERROR CZTAntispamFilter::UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) {
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: before engine init");
  tERROR err;
  {
    CQivFltWrapper wrapper(parent_);
    err = wrapper.Open(clear_user_parameters_);
    as::Trace(TraceSource(), as::kTraceProfiling,
              "as\t[Profiling] Anti-spam ZT filter: after engine init");
    if (ts::Failed(err)) {
      as::Trace(parent_, as::kTraceError,
                "as\tUnbanMessageFromLocalDb: Engine initialization failed, %terr", err);
      return err;
    }
    as::Trace(parent_, as::kTraceDetail, "as\tUnbanMessageFromLocalDb: unban message by QivEngine");
    err = wrapper.UnbanMessage(id_low, id_high);
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail,
                "as\tUnbanMessageFromLocalDb: unban message failed, %terr", err);
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after engine process");
  return err;
}

// ---- registration: the one engine the build makes ---------------------------------------------

std::shared_ptr<CAntispamFilter> MakeZTAntispamFilter() {
  // make_shared reports lack of memory by throwing, while callers are promised a null pointer.
  try {
    return std::make_shared<CZTAntispamFilter>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace antispam_impl
