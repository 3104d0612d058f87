// The check pipeline. The checks run in a fixed order; the first that settles the verdict ends
// the run. A check that fails is traced and the pipeline goes on, so that a message is always
// judged by whatever checks could run.
#include "plugin/frame/host_string_property.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/eicar_check.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_urls.h"
#include "plugin/legacy/Mail/Filters/Antispam/mime_access.h"
#include "plugin/legacy/Mail/Filters/Antispam/phishing_check.h"
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/legacy/Mail/Filters/Antispam/recipient_check.h"
#include "plugin/legacy/Mail/Filters/Antispam/text_analysis.h"
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"

namespace antispam_impl {

// Returns the code of the last step that set `err`, not the verdict: a check that settles the
// verdict can still hand back its own failure code. The verdict is in `result` and `statistics`.
// Unlike a failing check, missing settings, an engine that does not open or missing MIME
// information end the run early.
tERROR CZTAntispamFilter::CheckBody(hOBJECT message, CheckResult& result,
                                    cAntispamStatisticsEx& statistics) {
  // Only the rating is reset. Level and StatusTexts keep what the caller passed in, which for a
  // new CheckResult is not-spam and empty.
  result.Rating = 0.0;
  if (!parent_) {
    as::Trace(as::Root(), as::kTraceError, "as\tCheckBody: Parent object is not found");
    return ts::errUnspecified;
  }
  // The local shared pointer keeps this settings record alive for the whole run, even if settings_
  // is replaced meanwhile. `user` and the context refer into it.
  const std::shared_ptr<cAntispamSettings> settings = settings_;
  if (!settings) {
    as::Trace(parent_, as::kTraceError, "as\tCheckBody: Task settings pointer is null");
    return ts::errUnspecified;
  }
  tDWORD check_mask = kCheckMaskAll;

  as::HostString user_name;
  ChooseUser(statistics, user_name);
  const cAsBwList* user = UserSettingsOf(*settings, user_name);
  if (!user) {
    as::Trace(parent_, as::kTraceError, "as\tCheckBody: User settings pointer is null");
    return ts::errUnspecified;
  }

  CContentDumper dumper(settings->DumpFolder, u"check_body", settings->DumpContent);
  DumpSection(dumper, u"Check Body");

  as::Trace(parent_, as::kTraceDetail, "as\tCheckBody => begin");
  // Kept in named locals because the context stores references to both thresholds, not copies.
  const double probable_threshold = ThresholdOf(settings->SpamLevelLow);
  const double spam_threshold = ThresholdOf(settings->SpamLevelHigh);
  as::Trace(parent_, as::kTraceDetail, "as\tSpam level: low = %d, high = %d percent",
            PercentOf(probable_threshold), PercentOf(spam_threshold));

  as::HostString from, subject, to, cc;
  as::ReadStringProperty(message, from, ts::pgMESSAGE_FROM);
  as::ReadStringProperty(message, subject, ts::pgMESSAGE_SUBJECT);
  as::ReadStringProperty(message, to, ts::pgMESSAGE_TO);
  as::ReadStringProperty(message, cc, ts::pgMESSAGE_CC);
  dumper.WriteValue("From", from);
  dumper.WriteValue("Subject", subject);
  dumper.WriteValue("To", to);

  // The initializers follow the member order of CheckContext. DecisionFinal is left out and so
  // starts at 0. `check_mask` is held by reference, so a bit cleared by a check is seen by the
  // conditions further down.
  CheckContext context{
      parent_, message,    *settings,  *user, user_name, spam_threshold, probable_threshold,
      result,  statistics, check_mask, dumper};

  // Recipients.
  if (settings->UseListChecks && user->CheckRecipients && !user->MyAddresses.empty() &&
      (check_mask & kCheckLists)) {
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check is message for me");
    const tERROR err = CheckMessageIsForMe(context, to, *this, cc);
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: CheckMessageIsForMe failed, err = %terr",
                err);
    // Leaving here spares the run the cost of opening the engine.
    if (context.DecisionFinal) return err;
  }

  // The engine service.
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: before engine init");
  // Declared before `mime_info` and the URL collection, so it is destroyed after them.
  CQivFltWrapper engine(parent_);
  // Opened even when UseEngine is off, because the MIME information for the later checks comes
  // through it too.
  tERROR err = engine.Open(clear_user_parameters_);
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after engine init");
  if (ts::Failed(err)) {
    as::Trace(parent_, as::kTraceError, "as\tCheckBody: Engine initialization failed, %terr", err);
    return err;
  }
  if (settings->UseEngine) {
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check message by QivEngine");
    // A final decision made here is not acted on at once: the MIME information is fetched and the
    // statistics are filled first, and the flag is tested after the test-message check.
    err = engine.ProcessMessage(context);
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Engine message processing failed, %terr",
                err);
    as::Trace(TraceSource(), as::kTraceProfiling,
              "as\t[Profiling] Anti-spam ZT filter: after engine process");
  }

  // MIME information: of the engine's check when there was one, else of the message itself.
  OwnedObject mime_info;
  err = engine.GetMimeInfoLastProcess(mime_info.out());
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after GetMimeInfoLastProcess");
  // A success without an object counts as a failure here, and the message itself is then asked.
  if (ts::Failed(err) || !mime_info) {
    as::Trace(parent_, as::kTraceError, "as\tCheckBody: Can't get MimeInfo from last check, %terr",
              err);
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Try get info from full message");
    err = engine.GetMimeInfoForObject(message, mime_info.out());
    as::Trace(TraceSource(), as::kTraceProfiling,
              "as\t[Profiling] Anti-spam ZT filter: after GetMimeInfoForObject");
    if (ts::Failed(err)) {
      as::Trace(parent_, as::kTraceError, "as\tCheckBody: Can't get MimeInfo from message, %terr",
                err);
      return err;
    }
    // The later checks need the MIME information; a success that delivered none ends the run
    // as a failure would.
    if (!mime_info) return err;
  }
  FillStatistics(mime_info.get(), context);
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after FillStatistics");

  // Test messages.
  as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check is message from test EICAR-Spam");
  err = CheckMessageForEicarSpam(subject, context, mime_info.get());
  if (ts::Failed(err))
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: CheckMessageForEicarSpam failed, %terr",
              err);
  // Covers both the engine's decision and that of the test-message check, since both work on the
  // same context.
  if (context.DecisionFinal) {
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Engine has sure decision");
    return err;
  }
  as::Trace(parent_, as::kTraceDetail,
            "as\tCheckBody: Engine has answered that message need additional check.");
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after check for EICAR");

  // URLs.
  qivflt::CUrlCollection collection;
  // Collected once for both the TBUL and the phishing check. If GetUrls fails, the list stays
  // empty and the checks still run.
  as::records::StringVector urls;
  err = Mime(mime_info.get()).GetUrls(mime_info.get(), &collection);
  if (ts::Succeeded(err)) err = CollectUrls(collection, urls);

  // Only noted by the TBUL check and acted on after the phishing check, so that a listed URL
  // cannot hide a phishing finding.
  tDWORD white_url = 0;
  if (settings->UseTbulCheck && (check_mask & kCheckLists)) {
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check urls in TBUL");
    err = CheckUrlsInTBUL(context, *this, urls, &white_url);
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check urls in TBUL failed, %terr", err);
    if (context.DecisionFinal) return err;
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after check for TBUL");

  if (settings->CheckPhishing) {
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check message on phishing");
    tDWORD phishing = 0;
    err = CheckMessageForPhishing(*this, mime_info.get(), from, urls, context, &phishing);
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check message on phishing failed, %terr",
                err);
    // Phishing has its own flag: a finding ends the run whether or not DecisionFinal was set.
    if (phishing) return err;
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after check for phishing");

  if (white_url) {
    as::Trace(parent_, as::kTraceDetail,
              "as\tCheckBody: message contains url from TBUL white list, phishing not detected "
              "=> NOT SPAM verdict");
    // Overrides what earlier checks added: a rating of 0.6 with level probable spam becomes 0.0
    // and not spam. The text check is skipped.
    SetFinding(statistics, 0.0, verdict::kTbulWhite);
    result.Rating = 0.0;
    result.Level = kLevelNotSpam;
    return err;
  }

  // Text.
  const bool check_text =
      settings->UseListChecks && user->CheckNonLatin && (check_mask & kCheckText);
  TextAnalysis analysis;
  if (check_text) {
    OwnedObject text;
    Mime(mime_info.get()).GetMimePart(mime_info.get(), text.out());
    // The result of GetMimePart is not looked at; the pointer decides. Without a text part,
    // `analysis` stays as constructed and the non-Latin check still runs on it.
    if (text) {
      if (dumper.IsOn()) {
        DumpSection(dumper, u"Text for analisys");
        dumper.WriteContent(text.get());
      }
      ConvertTextForAnalysis(text.get(), *this, analysis);
    }
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after preprocessing FilterText");
  if (check_text) {
    as::Trace(parent_, as::kTraceDetail, "as\tCheckBody: Check for non-latin symbols");
    err = CheckMessageForNonLatinSymbols(analysis, context);
    if (ts::Failed(err))
      as::Trace(parent_, as::kTraceDetail,
                "as\tCheckBody: Check for non-latin symbols failed, %terr", err);
    if (context.DecisionFinal) return err;
  }
  as::Trace(TraceSource(), as::kTraceProfiling,
            "as\t[Profiling] Anti-spam ZT filter: after CheckMessageForNonLatinSymbols");

  as::Trace(parent_, as::kTraceDetail, "as\tCZTAntispamFilter.CheckBody => end (%terr)", err);
  as::Trace(TraceSource(), as::kTraceProfiling, "as\t[Profiling] Anti-spam ZT filter: before exit");
  // No check was final, so the level is the one the findings have added up to. `err` reflects only
  // the last step that ran; earlier failures have been overwritten and show only in the trace.
  return err;
}

}  // namespace antispam_impl
