/*
 * Applies a training to the user's address lists when only the statistics record is left of the
 * message. The parent object, the task settings and the user's entry are fetched in turn, and a
 * missing one ends the call with errUnspecified before the statistics or an address are touched.
 * After that the stored From text goes to AddWhiteAddresses or RemoveAddresses, which split it
 * into single addresses and edit the lists. The statistics are written as well as read, since
 * their Reason records what the training did.
 */
#include "plugin/legacy/Mail/Filters/Antispam/train_on_statistics.h"

#include <string>

#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/train_on_body.h"
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/mailtext/address_list.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/bw_list.h"

namespace antispam_impl {

tERROR TrainOnStatistics(CZTAntispamFilter& filter, tDWORD action,
                         cAntispamStatisticsEx& statistics) {
  as::Trace(as::Root(), as::kTraceDetail, "as\tTrainOnStatistics: Train AS with action = %d",
            static_cast<int>(action));
  hOBJECT parent = filter.Parent();
  if (!parent) {
    as::Trace(as::Root(), as::kTraceError, "as\tTrainOnStatistics: Parent object is not found");
    return ts::errUnspecified;
  }
  const std::shared_ptr<cAntispamSettings> settings = filter.Settings();
  if (!settings) {
    as::Trace(parent, as::kTraceError, "as\tTrainOnStatistics: Task settings pointer is null");
    return ts::errUnspecified;
  }
  as::HostString user_name;
  ChooseUser(statistics, user_name);
  // The name chosen here is also the one handed to the list functions below, so the switches and
  // the edited lists are looked up under the same user.
  const cAsBwList* user = UserSettingsOf(*settings, user_name);
  if (!user) {
    as::Trace(parent, as::kTraceError, "as\tTrainOnStatistics: User settings pointer is null");
    return ts::errUnspecified;
  }

  CContentDumper dumper(settings->DumpFolder, u"train_statistics", settings->DumpContent);
  DumpSection(dumper, u"Train on Statistics");
  as::Trace(parent, as::kTraceDetail, "as\tTrainOnStatistics: begin");
  dumper.WriteValue("From", statistics.From);
  dumper.WriteValue("Subject", statistics.Subject);

  // This stands before the early return, so "nothing decided" (-100) becomes -1 even for a user
  // who uses neither address list.
  if (statistics.Reason == verdict::kNoReason) statistics.Reason = -1;
  if (!user->UseWhiteAddresses && !user->UseBlackAddresses) return ts::kOk;

  CAddressList* list = filter.AddressList();
  const std::string from = as::StrToNarrow(statistics.From);
  switch (action) {
    case kTrainNotSpam:
      // Only this action can add an address, and only when the setting allows it. Adding also
      // erases the same address from the black list, so one sender is not left on both.
      if (!settings->AddSenderToWhiteOnTrain) break;
      as::Trace(parent, as::kTraceDetail, "as\tTrainOnStatistics: Add to white addresses [%s]",
                from.c_str());
      if (list) {
        AddWhiteAddresses(from, user_name, list);
        if (list->Changed()) statistics.Reason = verdict::kTrainingChangedLists;
      }
      break;
    case kTrainSpamToNotSpam:
      // A corrected verdict only takes the sender off the black list; it does not put the sender
      // on the white one.
      if (list) RemoveAddresses(from, user_name, kBlackAddressList, list);
      break;
    case kTrainSpam:
    case kTrainNotSpamToSpam:
      // White rules are switched off rather than erased, so a later training as not spam can
      // enable them again. Nothing is added to the black list.
      if (list) RemoveAddresses(from, user_name, kWhiteAddressList, list);
      break;
    default:
      break;
  }
  return ts::kOk;
}

}  // namespace antispam_impl
