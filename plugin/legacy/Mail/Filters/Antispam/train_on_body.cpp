/*
 * Updates a user's white and black address lists when a message is trained as spam or not spam. It
 * first makes sure that the message, the parent object, the settings and the user's record are
 * there, then reads the header fields and lets the action choose the list and the addresses.
 * Errors are answered only for that preparation; what happens to the lists shows in the lists
 * themselves and, for additions, in statistics.Reason.
 */
#include "plugin/legacy/Mail/Filters/Antispam/train_on_body.h"

#include <string>

#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/mailtext/address_list.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/bw_list.h"

namespace antispam_impl {
namespace {

// "first; second" in narrow text, or whichever of the two is not empty.
std::string JoinAddresses(const tHostString& first, const tHostString& second) {
  std::string text = as::StrToNarrow(first);
  const std::string more = as::StrToNarrow(second);
  if (!text.empty() && !more.empty()) text += "; ";
  return text + more;
}

}  // namespace

tERROR TrainOnBody(CZTAntispamFilter& filter, hOBJECT message, hOBJECT handed_over, tDWORD action,
                   cAntispamStatisticsEx& statistics) {
  as::Trace(as::Root(), as::kTraceDetail, "as\tTrainOnBody: Train AS with action = %d",
            static_cast<int>(action));
  if (!message) {
    as::Trace(as::Root(), as::kTraceError, "as\tTrainOnBody: hMessage parameter is invalid");
    return ts::errParameterInvalid;
  }
  hOBJECT parent = filter.Parent();
  if (!parent) {
    as::Trace(as::Root(), as::kTraceError, "as\tTrainOnBody: Parent object is not found");
    return ts::errUnspecified;
  }
  // This reference keeps the settings record alive for the whole call, even if the filter takes up
  // another one meanwhile.
  const std::shared_ptr<cAntispamSettings> settings = filter.Settings();
  if (!settings) {
    as::Trace(parent, as::kTraceError, "as\tTrainOnBody: Task settings pointer is null");
    return ts::errUnspecified;
  }
  as::HostString user_name;
  // The chosen name selects the settings record here and is passed on with each list edit below,
  // so both concern the same user.
  ChooseUser(statistics, user_name);
  const cAsBwList* user = UserSettingsOf(*settings, user_name);
  if (!user) {
    as::Trace(parent, as::kTraceError, "as\tTrainOnBody: User settings pointer is null");
    return ts::errUnspecified;
  }

  CContentDumper dumper(settings->DumpFolder, u"train_body", settings->DumpContent);
  DumpSection(dumper, u"Train on Body");
  as::Trace(parent, as::kTraceDetail, "as\tTrainOnBody => begin");
  as::Trace(parent, as::kTraceDetail, "as\tSpam level: low = %d, high = %d percent",
            PercentOf(ThresholdOf(settings->SpamLevelLow)),
            PercentOf(ThresholdOf(settings->SpamLevelHigh)));

  // The read results are not checked: a field that cannot be read stays empty, and JoinAddresses
  // then leaves it out.
  as::HostString from, sender, subject, to, cc;
  as::ReadStringProperty(message, from, ts::pgMESSAGE_FROM);
  as::ReadStringProperty(message, sender, ts::pgMESSAGE_SENDER);
  as::ReadStringProperty(message, subject, ts::pgMESSAGE_SUBJECT);
  as::ReadStringProperty(message, to, ts::pgMESSAGE_TO);
  as::ReadStringProperty(message, cc, ts::pgMESSAGE_CC);
  dumper.WriteValue("From", from);
  dumper.WriteValue("Subject", subject);
  dumper.WriteValue("To", to);

  // Done before the early return below, so a call that touches no list still replaces kNoReason
  // with -1. A reason set earlier is kept unless the white list changes.
  if (statistics.Reason == verdict::kNoReason) statistics.Reason = -1;
  if (!user->UseWhiteAddresses && !user->UseBlackAddresses) return ts::kOk;

  CAddressList* list = filter.AddressList();
  switch (action) {
    case kTrainNotSpam: {
      if (!settings->AddSenderToWhiteOnTrain) break;
      // The direction comes from the handed-over object when there is one, but the addresses
      // always come from `message`. The correspondent is the other side: From and Sender for
      // incoming mail, To and Cc for outgoing.
      hOBJECT flagged = handed_over ? handed_over : message;
      const bool incoming = flagged->sys->GetBool(flagged, filter_props::MESSAGE_IS_INCOMING) != 0;
      const std::string addresses = incoming ? JoinAddresses(from, sender) : JoinAddresses(to, cc);
      as::Trace(parent, as::kTraceDetail,
                incoming ? "as\tAdd to white adresses from incomming [%s]"
                         : "as\tAdd to white adresses from outgoing [%s]",
                addresses.c_str());
      // Without a list the trace above still goes out, but nothing is edited and the reason stays.
      if (list) {
        AddWhiteAddresses(addresses, user_name, list);
        if (list->Changed()) statistics.Reason = verdict::kTrainingChangedLists;
      }
      break;
    }
    // A correction only takes the sender off the black list. It neither depends on
    // AddSenderToWhiteOnTrain nor sets the reason.
    case kTrainSpamToNotSpam: {
      const std::string addresses = JoinAddresses(from, sender);
      as::Trace(parent, as::kTraceDetail, "as\tRemove from black adresses from incomming [%s]",
                addresses.c_str());
      if (list) RemoveAddresses(addresses, user_name, kBlackAddressList, list);
      break;
    }
    // First training as spam and a correction to spam do the same: the sender leaves the white
    // list, and nothing is put on the black list.
    case kTrainSpam:
    case kTrainNotSpamToSpam: {
      const std::string addresses = JoinAddresses(from, sender);
      as::Trace(parent, as::kTraceDetail, "as\tRemove from white adresses from incomming [%s]",
                addresses.c_str());
      if (list) RemoveAddresses(addresses, user_name, kWhiteAddressList, list);
      break;
    }
    // An action not handled above leaves the lists alone and still answers kOk.
    default:
      break;
  }
  return ts::kOk;
}

}  // namespace antispam_impl
