/*
 * Gives the settings their string defaults and copies one level of the record into another. The
 * numeric defaults come from the member initializers, which run before the constructor body.
 * CopyLevel names each member declared at this level by hand, so a new member has to be added
 * there too; otherwise the target would keep its old value after a copy.
 */
#include "plugin/records/antispam_settings.h"

#include <algorithm>
#include <iterator>

#include "plugin/frame/host_string_functions.h"

using as::records::CopyString;
using as::records::KeepFirstFailure;

cAntispamSettings::cAntispamSettings() {
  as::StrAssign(Reserved2, "");
  as::StrAssign(SpamSubjectPrefix, u"[!! SPAM]");
  as::StrAssign(ProbableSpamSubjectPrefix, u"[?? Probable Spam]");
  as::StrAssign(DumpFolder, u"%TraceRoot%");
  // Revision is inherited, so it is set in the body rather than by an initializer of this class.
  // CopyLevel does not carry it over.
  Revision = 2;
}

tERROR cAntispamSettings::CopyLevel(const cAntispamSettings& source) {
  Reserved1 = source.Reserved1;
  CopyString(Reserved2, source.Reserved2);
  SpamLevelLow = source.SpamLevelLow;
  SpamLevelHigh = source.SpamLevelHigh;
  Reserved3 = source.Reserved3;
  Reserved4 = source.Reserved4;
  CheckTrafficMonitorMessages = source.CheckTrafficMonitorMessages;
  Reserved5 = source.Reserved5;
  CheckExternalPluginMessages = source.CheckExternalPluginMessages;
  CheckIncomingMessagesOnly = source.CheckIncomingMessagesOnly;
  Reserved6 = source.Reserved6;
  Reserved7 = source.Reserved7;
  Reserved8 = source.Reserved8;
  Reserved9 = source.Reserved9;
  Reserved10 = source.Reserved10;
  CheckPhishing = source.CheckPhishing;
  EngineOption = source.EngineOption;
  Reserved11 = source.Reserved11;
  UseListChecks = source.UseListChecks;
  Reserved12 = source.Reserved12;
  Reserved13 = source.Reserved13;
  AddSenderToWhiteOnTrain = source.AddSenderToWhiteOnTrain;
  UseTbulCheck = source.UseTbulCheck;
  CopyString(SpamSubjectPrefix, source.SpamSubjectPrefix);
  CopyString(ProbableSpamSubjectPrefix, source.ProbableSpamSubjectPrefix);
  Reserved14 = source.Reserved14;
  MarkSpamSubject = source.MarkSpamSubject;
  MarkProbableSpamSubject = source.MarkProbableSpamSubject;
  tERROR result = ts::kOk;
  // Only the triggers can turn the result into a failure. It is held back rather than returned at
  // once, so that the engine methods, the dump settings and the phishing members below are still
  // copied.
  KeepFirstFailure(result, as::records::CopyEmbedded(Triggers, source.Triggers));
  std::copy(std::begin(source.EngineMethods), std::end(source.EngineMethods), EngineMethods);
  DumpContent = source.DumpContent;
  CopyString(DumpFolder, source.DumpFolder);
  UseEngine = source.UseEngine;
  PhishingHeuristic = source.PhishingHeuristic;
  PhishingLevel = source.PhishingLevel;
  return result;
}
