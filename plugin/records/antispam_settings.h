// The settings of the anti-spam task and of its filter: thresholds, subject prefixes, the
// switches of the checks, the engine's options, and per user a cAsBwList.
#pragma once

#include "plugin/records/as_trigger.h"
#include "plugin/records/bw_list.h"
#include "plugin/records/record_members.h"
#include "plugin/records/task_settings_per_user.h"

class cAntispamSettings
    : public as::records::Record<cAntispamSettings, cTaskSettingsPerUser, 0x9C555000> {
 public:
  // The defaults below; the string defaults are left empty when they cannot be allocated.
  cAntispamSettings();

  tDWORD GetPerUserTypeId() const override { return cAsBwList::kTypeId; }

  tERROR CopyLevel(const cAntispamSettings& source);

  tDWORD Reserved1 = 1;
  as::HostString Reserved2;
  tDWORD SpamLevelLow = 60;   // percent: probable spam from here
  tDWORD SpamLevelHigh = 90;  // percent: spam from here
  tDWORD Reserved3 = 50;
  tDWORD Reserved4 = 50;
  tDWORD CheckTrafficMonitorMessages = 1;
  tDWORD Reserved5 = 1;
  tDWORD CheckExternalPluginMessages = 0xFFFFFFFE;  // bit 1 << k for message source kind k
  tDWORD CheckIncomingMessagesOnly = 1;
  tDWORD Reserved6 = 0;
  tDWORD Reserved7 = 1;
  tDWORD Reserved8 = 1;
  tDWORD Reserved9 = 0;
  tDWORD Reserved10 = 0;
  tDWORD CheckPhishing = 1;
  tDWORD EngineOption = 1;
  tDWORD Reserved11 = 1;
  tDWORD UseListChecks = 1;
  tDWORD Reserved12 = 1;
  tDWORD Reserved13 = 1;
  tDWORD AddSenderToWhiteOnTrain = 1;
  tDWORD UseTbulCheck = 1;
  as::HostString SpamSubjectPrefix;
  as::HostString ProbableSpamSubjectPrefix;
  tDWORD Reserved14 = 0;
  tDWORD MarkSpamSubject = 1;
  tDWORD MarkProbableSpamSubject = 1;
  cAsTrigger Triggers[4];
  tDWORD EngineMethods[7] = {0xFFFFFFFF, 1, 1, 1, 1, 1, 1};
  tDWORD DumpContent = 0;
  as::HostString DumpFolder;
  tDWORD UseEngine = 1;
  tDWORD PhishingHeuristic = 1;
  tDWORD PhishingLevel = 0;
};
