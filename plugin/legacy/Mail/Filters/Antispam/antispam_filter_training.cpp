// The filter object's Train: training batches, the memory of the messages trained lately, the
// re-marking of a trained message and the notice that training changed the settings.
#include <cstdint>
#include <memory>

#include "plugin/frame/boundary.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marking.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"
#include "plugin/legacy/Mail/Filters/Antispam/statistics_fill.h"
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/train_params.h"
#include "sdk/tessel/ids.h"

using antispam_impl::CurrentTime32;
using antispam_impl::WideText;
using CAntispamCaller::CObjectToCheck_hObject;
using CAntispamCaller::CObjectToCheck_hOS;
namespace marks = antispam_impl::marks;

namespace {

// What a message already trained the same way answers in the statistics.
constexpr double kRatingHasBeenTrained = -2.0;
constexpr int32_t kReasonHasBeenTrained = -2;
// The statistics of a batch begin or end.
constexpr double kRatingBatchMark = -1.0;

// What separates a subject prefix from the subject, as the marking writes it.
constexpr char16_t kPrefixGap[] = u"  ";

bool IsLeadingBlank(tWCHAR c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// `prefix` with the gap behind it.
tERROR PrefixWithGap(as::HostString& out, const tHostString& prefix) {
  const tERROR err = as::StrCopy(out, prefix);
  return ts::Failed(err) ? err : antispam_impl::AppendWide(out, kPrefixGap);
}

// The name under which a message is remembered: the subject prefix a marking put in front
// comes off, and the blanks before the text, so that a message trained before and after its
// marking is one message.
tERROR CleanName(as::HostString& name, const cAntispamSettings& settings) {
  as::HostString spam, probable;
  tERROR err = PrefixWithGap(spam, settings.SpamSubjectPrefix);
  if (ts::Succeeded(err)) err = PrefixWithGap(probable, settings.ProbableSpamSubjectPrefix);
  if (ts::Failed(err)) return err;
  if (antispam_impl::StartsWith(name, spam))
    err = antispam_impl::EraseFront(name, spam.length());
  else if (antispam_impl::StartsWith(name, probable))
    err = antispam_impl::EraseFront(name, probable.length());
  if (ts::Failed(err)) return err;
  const std::u16string_view text = name.view();
  tDWORD blanks = 0;
  while (blanks < text.size() && IsLeadingBlank(text[blanks])) ++blanks;
  return antispam_impl::EraseFront(name, blanks);
}

void FillBatchMark(cAntispamStatisticsEx& s, const char* name) {
  as::StrAssign(s.ObjectName, name);
  s.Rating = kRatingBatchMark;
  s.ReportVerdict = cAntispamStatisticsEx::kNoVerdict;
  s.Reason = cAntispamStatisticsEx::kNoReason;
  s.TimeFinish = CurrentTime32();
}

// Whether training the message of `s` could have changed the address lists: only those of a
// user with settings of their own who uses one of the two address lists.
bool ListsMayHaveChanged(cAntispamSettings& settings, const cAntispamStatisticsEx& s) {
  as::HostString user;
  antispam_impl::ChooseUser(s, user);
  cTaskSettingsPerUserItem* item = FindUserSettings(settings, user, false);
  const cAsBwList* lists = item ? item->Settings.As<cAsBwList>() : nullptr;
  return lists && (lists->UseWhiteAddresses || lists->UseBlackAddresses);
}

}  // namespace

tERROR CAntispamFilter::Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
                              cAntispamStatisticsEx* statistics) {
  try {
    antispam_impl::CSectionGuard training(training_lock_);
    const std::shared_ptr<antispam_impl::CAntispamFilter> engine = WorkingEngine();
    if (!engine) return ts::errOperationCanceled;

    cAntispamStatisticsEx local;
    cAntispamStatisticsEx& s = statistics ? *statistics : local;
    s.SettingsChanged = 0;
    s.TimeStart = CurrentTime32();
    if (s.ObjectPid == 0 && message) {
      s.ObjectPid = sys()->GetNumber(message, filter_props::MAILER_PID);
      as::Trace(handle(), as::kTraceDetail, "as\tCAntispamFilter::Train => objectPID = %u",
                static_cast<unsigned>(s.ObjectPid));
    }
    if (s.UserName.empty() && s.ObjectPid != 0)
      antispam_impl::FillUserNameFromPid(s.UserName, s.ObjectPid);

    if (request && request->Action == TrainParams_t::kTrainBegin) return BeginTrainingBatch(s);
    if (request && request->Action == TrainParams_t::kTrainEnd) return EndTrainingBatch(*engine, s);
    // Without a request there is no direction to train in, nor one to remember.
    if (!request) return ts::errParameterInvalid;
    return TrainMessage(*engine, *request, message, mode, s);
  } catch (...) {
    return as::ExceptionToResult();
  }
}

tERROR CAntispamFilter::BeginTrainingBatch(cAntispamStatisticsEx& s) {
  as::Trace(handle(), as::kTraceDetail, "as\tCAntispamFilter::Train Train_Begin");
  if (training_batch_open_) return ts::errOperationCanceled;
  training_batch_open_ = 1;
  FillBatchMark(s, "Anti-Spam Training: Start training");
  // A begin trains nothing, and its caller is told so.
  return ts::errOperationCanceled;
}

tERROR CAntispamFilter::EndTrainingBatch(antispam_impl::CAntispamFilter& engine,
                                         cAntispamStatisticsEx& s) {
  as::Trace(handle(), as::kTraceDetail, "as\tCAntispamFilter::Train Train_End");
  tERROR result = ts::errOperationCanceled;
  if (training_batch_open_) {
    training_batch_open_ = 0;
    result = ts::kOk;
  }
  FillBatchMark(s, "Anti-Spam Training: End training");
  if (result == ts::kOk && engine.AddressListsChanged()) {
    engine.ResetAddressListsChanged();
    s.SettingsChanged = 1;
    NotifySettingsChanged();
  }
  as::Trace(handle(), as::kTraceDetail,
            "as\tCAntispamFilter::Train => (Train_End) Setting has been changed, calling Init()");
  // An end without a begin is still refused when the fresh engine works.
  const tERROR init = Init();
  return ts::Failed(init) ? init : result;
}

tERROR CAntispamFilter::TrainMessage(antispam_impl::CAntispamFilter& engine, TrainParams_t& request,
                                     hOBJECT message, tDWORD mode, cAntispamStatisticsEx& s) {
  const std::shared_ptr<cAntispamSettings> settings = Settings();
  if (!settings) return ts::errNoMemory;
  hOBJECT self = handle();

  CObjectToCheck_hObject wrapped(message);
  CObjectToCheck_hOS view(wrapped);
  auto* object = static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view);
  if (view.Os) {
    antispam_impl::ReadMessageFields(view.Os, s);
    as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Train => messageId: '%S'",
              WideText(s.MessageId));
  }

  // A message received is known by its name, one sent by its subject. The incoming flag is
  // the handed-over message's: a view parsed here from a stream does not carry it.
  const bool incoming =
      !view.Os || view.Object->sys->GetBool(view.Object, filter_props::MESSAGE_IS_INCOMING);
  as::HostString name;
  tERROR err = as::StrCopy(name, incoming ? s.ObjectName : s.Subject);
  if (ts::Succeeded(err)) err = CleanName(name, *settings);
  if (ts::Failed(err)) return err;

  as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Train LastObjectNames count = %d",
            static_cast<int>(last_object_names_.Count()));
  // Messages without a name cannot be told apart: each is trained, none is remembered, so that
  // one of them is never taken for another trained before.
  if (!name.empty()) {
    const int32_t requested = request.Action;
    for (tDWORD i = 0; i < last_object_names_.Count(); ++i) {
      if (!antispam_impl::TextEquals(last_object_names_[i].Name, name)) continue;
      const int32_t previous = last_object_names_[i].Action;
      if ((previous == TrainParams_t::kTrainNotSpam || requested != TrainParams_t::kTrainNotSpam) &&
          (previous == TrainParams_t::kTrainSpam || requested != TrainParams_t::kTrainSpam)) {
        s.Rating = kRatingHasBeenTrained;
        s.Reason = kReasonHasBeenTrained;
        s.TimeFinish = CurrentTime32();
        as::Trace(self, as::kTraceDetail,
                  "as\tCAntispamFilter::Train => message has been trained. LastObjname = %S",
                  WideText(name));
        Remark(*settings, view.Os, requested);
        as::Trace(self, as::kTraceDetail,
                  "as\tCAntispamFilter::Train => return sdr_HasBeenTrained");
        return ts::kOk;
      }
      // The other direction: the earlier training is undone first.
      request.Action = requested == TrainParams_t::kTrainSpam ? TrainParams_t::kCorrectToSpam
                                                              : TrainParams_t::kCorrectToNotSpam;
      engine.Train(object, &request, mode, &s);
      request.Action = requested;
      last_object_names_.EraseAt(i);
      break;
    }

    LastObjectName entry;
    entry.Action = request.Action;
    if (ts::Succeeded(as::StrCopy(entry.Name, name))) last_object_names_.Append(entry);
    as::Trace(self, as::kTraceDetail,
              "as\tCAntispamFilter::Train => message has been saved. Objname = %S", WideText(name));
    while (last_object_names_.Count() > kLastObjectNamesKept) last_object_names_.EraseAt(0);
  }

  tERROR result = engine.Train(object, &request, mode, &s);
  s.TimeFinish = CurrentTime32();
  if (ts::Failed(result)) return result;

  Remark(*settings, view.Os, request.Action);
  if (ListsMayHaveChanged(*settings, s) && engine.AddressListsChanged()) {
    engine.ResetAddressListsChanged();
    s.SettingsChanged = 1;
    as::Trace(self, as::kTraceDetail, "as\tCAntispamFilter::Train => pmc_TASK_SETTINGS_CHANGED");
    NotifySettingsChanged();
    as::Trace(self, as::kTraceDetail,
              "as\tCAntispamFilter::Train => Setting has been changed, calling Init()");
    result = Init();
  }
  return result;
}

void CAntispamFilter::Remark(const cAntispamSettings& settings, hOBJECT os, int32_t action) {
  if (!os || os->sys->GetNumber(os, ts::pgPLUGIN_ID) != ts::PID_REMARKED_ON_TRAINING) return;
  tDWORD verdict;
  switch (action) {
    case TrainParams_t::kTrainSpam:
    case TrainParams_t::kCorrectToSpam:
      verdict = marks::kVerdictSpam;
      break;
    case TrainParams_t::kTrainNotSpam:
    case TrainParams_t::kCorrectToNotSpam:
      verdict = marks::kVerdictNotSpam;
      break;
    default:
      return;
  }
  // No status texts: only the subject follows the training.
  antispam_impl::ModifyHeaders(handle(), settings, os, verdict, nullptr, nullptr);
}

void CAntispamFilter::NotifySettingsChanged() {
  hOBJECT parent = sys()->GetParent(handle());
  if (!parent) return;
  tDWORD size = 0;
  sys()->SendMsg(parent, kMsgTaskSettingsChanged, 0, nullptr, nullptr, &size);
}
