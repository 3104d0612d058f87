/*
 * Takes a message through one session of the anti-phishing component: services and proxies are
 * obtained first, then the session is created, fed with URLs, message parts and the origin, and
 * finally asked for its verdict. Until the session exists, a failed service, factory or message
 * proxy ends the check with an error code; once it exists, a failed hand-over is traced and the
 * rest goes on. Judge is the step that turns the verdict into statistics, rating and decision of
 * the shared CheckContext. The product reports come last because they are drawn from the finished
 * session.
 */
#include "plugin/legacy/Mail/Filters/Antispam/phishing_check.h"

#include <string>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/service_locator.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/mime_access.h"
#include "plugin/legacy/Mail/Filters/Antispam/user_choice.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_phishing_product_reports.h"
#include "plugin/mailtext/content_dumper.h"
#include "plugin/mailtext/mail_header_parser.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/yra/mail_session.h"
#include "sdk/yra/proxy_factory.h"

namespace antispam_impl {
namespace {

unsigned Hex(yra::result_t err) {
  return static_cast<unsigned>(err);
}

// A proxy the factory made, or null with the failure traced; a success without a proxy is a
// failure too.
yra::Ref<yra::IIO> MakeProxy(yra::IProxyFactory& factory, hOBJECT object, uint32_t content,
                             hOBJECT tracer) {
  yra::IIO* made = nullptr;
  const yra::result_t err = factory.CreateYraProxy(yra::kProxyOfDataStream, object, content, &made);
  // `made` is adopted only after a success, so whatever a failed call left in it is never released
  // here. The returned reference owns the proxy.
  yra::Ref<yra::IIO> proxy = yra::Ref<yra::IIO>::Adopt(ts::Succeeded(err) ? made : nullptr);
  // A success code without a proxy is traced as errUnexpected, so the line never shows a success
  // code next to the word "failed".
  if (!proxy)
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: CreateYraProxy failed, YRA err = 0x%08x"),
              Hex(ts::Succeeded(err) ? ts::errUnexpected : err));
  return proxy;
}

// Maps the setting to the component's level. An unknown number does not stop the check: 1 gives
// Balanced, while 7 is traced and gives Cautious, the same as 0.
uint32_t VerdictLevel(tDWORD phishing_level, hOBJECT tracer) {
  switch (phishing_level) {
    case 0:
      return yra::kMailVerdictLevelCautious;
    case 1:
      return yra::kMailVerdictLevelBalanced;
    case 2:
      return yra::kMailVerdictLevelSensitive;
    default:
      as::Trace(tracer, as::kTraceError,
                AS_MARKED("as\tCheckMessageForPhishing: Unknown verdict level = %u"),
                static_cast<unsigned>(phishing_level));
      return yra::kMailVerdictLevelCautious;
  }
}

// Hands the first text part and every image of the message to the session. A part that cannot
// be had or handed over is traced and left out; the check goes on without it.
void AddParts(hOBJECT mime_info, yra::IProxyFactory& factory, yra::IMailSession& session,
              CheckContext& context) {
  const hOBJECT tracer = context.Parent;
  const tMimeInfoMethods& mime = Mime(mime_info);
  tDWORD count = 0;
  if (const tERROR err = mime.GetMimePartCount(mime_info, &count); ts::Failed(err)) {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: GetMimePartCount failed, err = %terr"), err);
    // The failed call may have written something into `count`; zero keeps the loop from running
    // over parts nobody confirmed. The session then judges by the URLs and the origin alone.
    count = 0;
  }
  // With parts text, image, text, the first text and the image are fetched and the third part is
  // only traced. GetMimePart takes no index, so a second call could not ask for a different text.
  bool text_taken = false;
  for (tDWORD index = 0; index < count; ++index) {
    // Set afresh for each part, so a failed type query cannot inherit the type of the part before
    // it.
    tDWORD type = qivflt::kMimePartUnset;
    if (const tERROR err = mime.GetMimePartType(mime_info, index, &type); ts::Failed(err))
      as::Trace(tracer, as::kTraceError,
                AS_MARKED("as\tCheckMessageForPhishing: GetMimePartType failed, err = %terr"), err);

    // Closed at the end of each pass, also on `continue`. It is declared before `proxy`, so the
    // proxy is released first, while the object it wraps is still open.
    OwnedObject part;
    tERROR err = ts::kOk;
    if (type == qivflt::kMimePartText) {
      if (text_taken) {
        as::Trace(tracer, as::kTraceDetail,
                  AS_MARKED("as\tCheckMessageForPhishing: MimeIO is empty, skip"));
        continue;
      }
      // Set before the fetch: when the first text part cannot be had, a later one does not take
      // its place.
      text_taken = true;
      err = mime.GetMimePart(mime_info, part.out());
    } else if (type == qivflt::kMimePartImage) {
      err = mime.GetMimePartByIndex(mime_info, index, 0, part.out());
    } else {
      continue;
    }
    if (ts::Failed(err))
      as::Trace(tracer, as::kTraceError,
                AS_MARKED("as\tCheckMessageForPhishing: GetMimePart failed, err = %terr"), err);
    // The object decides, not the error code: a failed fetch that delivered nothing leaves a
    // second trace line here and the part is dropped.
    if (!part) {
      as::Trace(tracer, as::kTraceDetail,
                AS_MARKED("as\tCheckMessageForPhishing: MimeIO is empty, skip"));
      continue;
    }

    const yra::Ref<yra::IIO> proxy = MakeProxy(factory, part.get(), yra::kProxyOfMimePart, tracer);
    if (!proxy) continue;
    yra::result_t added;
    if (type == qivflt::kMimePartText) {
      DumpSection(context.Dumper, u"Text content");
      // The dump is given the part object itself, whereas the session is given the proxy made
      // around it.
      context.Dumper.WriteContent(part.get());
      added = session.AddText("utf-8", proxy.get());
    } else {
      DumpSection(context.Dumper, u"Image content");
      context.Dumper.WriteContent(part.get());
      added = session.AddImage(proxy.get());
    }
    if (ts::Failed(added))
      as::Trace(tracer, as::kTraceError,
                AS_MARKED("as\tCheckMessageForPhishing: AddText or AddImage failed, YRA err = "
                          "0x%08x"),
                Hex(added));
  }
}

// Writes the session's verdict into the context; true when it is phishing.
bool Judge(const yra::MailVerdict& verdict, bool heuristic_allowed, CheckContext& context) {
  const hOBJECT tracer = context.Parent;
  cAntispamStatisticsEx& statistics = context.Statistics;
  // A clean verdict still leaves an entry, so the statistics show that the check ran. Reason, the
  // decision and the result's rating and level keep what they held before.
  if (!verdict.detected) {
    statistics.Rating = 0.0;
    AddVerdictEntry(statistics, verdict::kPhishing, {}, verdict::kNothing);
    return false;
  }
  // A heuristic finding does not set DecisionFinal or the level here; its 1.0 goes into the
  // context through CombineRate. The deterministic branch below writes the result directly.
  if (verdict.detect_type == yra::kMailDetectHeuristic) {
    as::Trace(tracer, as::kTraceDetail,
              AS_MARKED("as\tCheckMessageForPhishing: heuristic verdict received"));
    // The mismatch is only traced; the verdict counts all the same.
    if (!heuristic_allowed)
      as::Trace(tracer, as::kTraceWarning,
                AS_MARKED("as\tCheckMessageForPhishing: heuristic verdict received when heuristic "
                          "analysis was not enabled"));
    AddVerdictEntry(statistics, verdict::kPhishingHeuristic, {}, verdict::kFound);
    statistics.Reason = verdict::kPhishingHeuristic;
    CombineRate(context, 1.0);
  } else {
    as::Trace(tracer, as::kTraceDetail,
              AS_MARKED("as\tCheckMessageForPhishing: deterministic verdict received, detect type "
                        "= %d"),
              static_cast<int>(verdict.detect_type));
    // The cloud type has a kind of its own; every other type that is not heuristic is recorded as
    // kPhishing. The same kind goes into the entry and into Reason, which keeps the two in
    // agreement.
    const int32_t kind =
        verdict.detect_type == yra::kMailDetectCloud ? verdict::kPhishingType3 : verdict::kPhishing;
    AddVerdictEntry(statistics, kind, {}, verdict::kFound);
    statistics.Reason = kind;
    // Settles the message: the decision is final, and rating and level are overwritten, not
    // combined with earlier findings.
    context.DecisionFinal = 1;
    context.Result.Rating = 1.0;
    context.Result.Level = kLevelSpam;
  }
  statistics.Rating = 1.0;
  return true;
}

}  // namespace

// `phishing` must point to valid storage; it is zeroed before the first exit, so a caller that
// gets an error code also finds 0 there.
tERROR CheckMessageForPhishing(CZTAntispamFilter& filter, hOBJECT mime_info,
                               const tHostString& sender, const as::records::StringVector& urls,
                               CheckContext& context, tDWORD* phishing) {
  *phishing = 0;
  const hOBJECT tracer = context.Parent;
  hOBJECT message = context.Message;
  // A missing message and a message without a stream end in the same error below. The stream is
  // not closed here.
  hOBJECT message_io = message ? message->sys->GetObject(message, ts::pgMESSAGE_IO) : nullptr;
  if (!message_io) {
    as::Trace(tracer, as::kTraceError, AS_MARKED("as\tCan't extract MIME"));
    return ts::errUnspecified;
  }
  const yra::Ref<yra::IServiceLocator> locator = as::RootServiceLocator();
  if (!locator) {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: Can't get service locator"));
    return ts::errUnspecified;
  }

  yra::Ref<yra::IProxyFactory> proxies;
  if (const yra::result_t err = as::QueryService(*locator.get(), yra::IID_PROXY_FACTORY, proxies);
      ts::Failed(err)) {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: CreateYraProxy failed, YRA err = 0x%08x"),
              Hex(err));
    return ts::errUnspecified;
  }
  // This proxy serves the header parser further down; the MIME parts get proxies of their own in
  // AddParts.
  const yra::Ref<yra::IIO> message_proxy =
      MakeProxy(*proxies.get(), message_io, yra::kProxyOfMessage, tracer);
  if (!message_proxy) return ts::errUnspecified;
  // Tested after the message proxy, so when both are missing the caller sees errUnspecified, not
  // errParameterInvalid.
  if (!mime_info) return ts::errParameterInvalid;

  yra::Ref<yra::IMailSessionFactory> sessions;
  if (const yra::result_t err =
          as::QueryService(*locator.get(), yra::IID_MAIL_SESSION_FACTORY, sessions);
      ts::Failed(err)) {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: Can't get interface IMailSessionFactory. YRA "
                        "err = 0x%08x"),
              Hex(err));
    return ts::errUnspecified;
  }

  const cAntispamSettings& settings = context.Settings;
  const uint32_t level = VerdictLevel(settings.PhishingLevel, tracer);
  as::Trace(tracer, as::kTraceDetail, AS_MARKED("as\tCheckMessageForPhishing: Verdict level = %u"),
            level);

  cAntispamStatisticsEx& statistics = context.Statistics;
  yra::MailSessionInfo info;
  anti_phishing_facade::MailerAddress mailer;  // its word comes preset to 1
  // Without a mailer address the field stays as MailSessionInfo set it up, and the check goes on.
  if (anti_phishing_facade::MailHeaderParser::GetFirstInternetMailerAddress(message_proxy.get(),
                                                                            tracer, mailer))
    info.first_mailer_address = mailer.address;
  info.address_kind = 1;
  info.object_pid = statistics.ObjectPid;
  // Both the kCheckText bit of this run and the user setting are needed. With PhishingHeuristic on
  // but the bit missing, the session runs in the deterministic mode. Judge gets the same flag to
  // recognise a verdict that does not fit the mode.
  const bool heuristic_allowed = (context.CheckMask & kCheckText) && settings.PhishingHeuristic;
  yra::MailSessionParams params;
  params.mode =
      heuristic_allowed ? yra::kMailSessionDeterministicHeuristic : yra::kMailSessionDeterministic;
  params.object_kind = 1;
  params.keep_results = 1;

  yra::Ref<yra::IMailSession> session;
  {
    yra::IMailSession* made = nullptr;
    yra::result_t err = sessions->CreateSession(level, info, params, &made);
    session = yra::Ref<yra::IMailSession>::Adopt(ts::Succeeded(err) ? made : nullptr);
    // Turns a success without a session into a failure, so the code after this block can use
    // `session` without testing it again.
    if (ts::Succeeded(err) && !session) err = ts::errUnexpected;
    if (ts::Failed(err)) {
      as::Trace(tracer, as::kTraceError,
                AS_MARKED("as\tCheckMessageForPhishing: Can't get interface IMailSession. YRA err "
                          "= 0x%08x"),
                Hex(err));
      return ts::errUnspecified;
    }
  }

  DumpSection(context.Dumper, u"Content for Anti-Phishing");
  for (tDWORD i = 0; i < urls.Count(); ++i) {
    const tHostString& url = urls.data()[i];
    context.Dumper.WriteValue("URL", url);
    const std::u16string text(as::StrView(url));  // zero-terminated for the trace
    as::Trace(tracer, as::kTraceDetail, AS_MARKED("as\tCheckMessageForPhishing: AddUrl [%S]"),
              text.c_str());
    // The narrow text is a temporary that lives only until the call returns. A URL that is refused
    // is traced and the next one is tried.
    if (const yra::result_t err = session->AddUrl(as::StrToNarrow(url, ts::cpOem).c_str());
        ts::Failed(err))
      as::Trace(tracer, as::kTraceError,
                AS_MARKED("as\tCheckMessageForPhishing: AddUrl error, YRA err = 0x%08x"), Hex(err));
  }

  // URLs, parts and origin all have to be in the session before GetVerdict, since the verdict is
  // asked for once.
  AddParts(mime_info, *proxies.get(), *session.get(), context);

  context.Dumper.WriteValue("Origin", sender);
  if (const yra::result_t err =
          session->SetObjectOrigin(as::StrToNarrow(sender, ts::cpOem).c_str());
      ts::Failed(err))
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: SetObjectOrigin failed, YRA err = 0x%08x"),
              Hex(err));

  // Starts as not detected, so Judge takes its clean path when GetVerdict writes nothing.
  yra::MailVerdict verdict{0, 0};
  session->GetVerdict(&verdict);  // a session that cannot judge leaves the verdict clean
  yra::MailSessionResults results;
  // The URL counters change only on success. Five examined URLs with two entries in the result
  // list give UrlsLookedUp 5 and UrlsFound 2; after a failure the earlier values stay.
  if (const yra::result_t err = session->GetSessionInfo(&results); ts::Succeeded(err)) {
    statistics.PhishingUrlStats.UrlsLookedUp = results.urls_examined;
    statistics.PhishingUrlStats.UrlsFound = static_cast<tDWORD>(results.urls.size());
  } else {
    as::Trace(tracer, as::kTraceError,
              AS_MARKED("as\tCheckMessageForPhishing: GetVerdict error, YRA err = 0x%08x"),
              Hex(err));
  }

  if (Judge(verdict, heuristic_allowed, context)) *phishing = 1;

  // Runs after clean verdicts too, and does not influence the return value. Without a report
  // sender the step is skipped.
  if (const anti_phishing_facade::ReportSender* reports = filter.AntiPhishingReportSender())
    anti_phishing_facade::UpdateAntiPhishingProductReports(*reports, tracer, statistics.ObjectPid,
                                                           *session.get());
  return ts::kOk;
}

}  // namespace antispam_impl
