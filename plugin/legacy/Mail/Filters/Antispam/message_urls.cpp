/*
 * Turns the links collected from a message into a list of distinct URLs and asks the TBUL checker
 * about them one by one. CollectUrls normalises and filters entries through Candidate and appends
 * the new ones to the list. LookUpUrlsInTbul reports each answered lookup and stops at the first
 * detected URL, which settles the message as spam. CheckUrlsInTBUL wraps that lookup and turns its
 * exceptions into a result code, so the shared statistics may hold partial counts after a failure.
 */
#include "plugin/legacy/Mail/Filters/Antispam/message_urls.h"

#include <string>
#include <unordered_set>

#include "plugin/frame/exceptions.h"
#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"
#include "plugin/frame/service_locator.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/legacy/mail/helpers/product_action_provider/anti_malware_product_action_provider.h"
#include "plugin/mailtext/url_parser.h"
#include "plugin/records/antispam_statistics.h"
#include "sdk/tessel/ids.h"
#include "sdk/yra/tbul.h"

namespace antispam_impl {
namespace {

// The failures of the lookup name the place they come from the same way in every build, so
// that traces of different builds can be matched against each other.
constexpr char kThrowSource[] = "legacy/Mail/Filters/Antispam/ZTAntispamFilter";
// These three numbers tell the failures apart in a trace: 1412 for getting the service, 1417 for
// creating the checker and 1425 for looking up a URL.
constexpr int32_t kLineService = 1412;
constexpr int32_t kLineChecker = 1417;
constexpr int32_t kLineLookup = 1425;

// The candidate URL of one collection entry, or empty when the entry is dropped.
std::u16string Candidate(CUrlParser& parser, std::u16string_view entry) {
  const std::u16string text(entry);  // zero-terminated for the traces
  if (!parser.Parse(text.data(), text.size())) {
    as::Trace(as::Root(), as::kTraceDetail, AS_MARKED("as\tParse URL error: url = %S"),
              text.c_str());
    return {};
  }
  // From here on the parser's own text is used, not the entry, so entries that normalise to the
  // same text count as one URL later.
  const std::u16string_view normalised(parser.text().data(), parser.text().size());
  if (normalised.empty()) {
    as::Trace(as::Root(), as::kTraceDetail,
              AS_MARKED("as\tParse URL error (range is invalid): url = %S"), text.c_str());
    return {};
  }
  if (!parser.scheme().empty()) {
    // An entry with a scheme of any other kind is dropped without a trace.
    const auto kind = static_cast<int32_t>(parser.scheme_kind());
    return kind >= 1 && kind <= 4 ? std::u16string(normalised) : std::u16string();
  }
  // Written for every entry without a scheme, including those that the host test below goes on to
  // accept.
  as::Trace(as::Root(), as::kTraceDetail,
            AS_MARKED("as\tParse URL error (scheme is invalid): url = %S"), text.c_str());
  const auto host = parser.RangeText(parser.host());
  if (!host) {
    as::Trace(as::Root(), as::kTraceDetail,
              AS_MARKED("as\tParse URL error (host range is invalid): url = %S"), text.c_str());
    return {};
  }
  as::HostString host_text;
  const auto bytes = static_cast<tDWORD>(host->size() * sizeof(tWCHAR));
  as::StrReplace(host_text, 0, ts::kStrWhole, host->data(), bytes, ts::cpUnicode);
  if (as::StrFind(host_text, 0, "www.") != 0) return {};
  // Only the host is kept, so a path or query in the entry does not reach the lookup.
  return u"http://" + std::u16string(*host);
}

}  // namespace

// Each known category has a pair of adjacent report codes, the higher one for a detected URL.
// Category 2 gives 5 when not detected and 6 when detected; an unknown category gives 0 either
// way.
tDWORD TbulReportKind(uint8_t category, uint8_t detected) {
  // Reduces any non-zero flag to 1, so that the sum cannot run into another category's pair.
  const tDWORD listed = detected ? 1 : 0;
  switch (category) {
    case 1:
      return 1 + listed;
    case 2:
      return 5 + listed;
    case 3:
      return 3 + listed;
    default:
      return 0;
  }
}

// Adds to `urls` and leaves what is already there. Dropped entries are not an error: the answer is
// kOk even when nothing was added.
tERROR CollectUrls(const qivflt::CUrlCollection& collection, as::records::StringVector& urls) {
  if (collection.Urls.empty()) return ts::kOk;
  CUrlParser parser;
  // Each URL once: a message of many links would otherwise compare every pair.
  std::unordered_set<std::u16string> listed;
  // Seeds the set with the URLs from earlier calls, so they are not listed twice either.
  for (tDWORD i = 0; i < urls.Count(); ++i) listed.emplace(urls.Text(i));
  for (tDWORD i = 0; i < collection.Urls.Count(); ++i) {
    std::u16string candidate = Candidate(parser, collection.Urls.Text(i));
    // The insertion succeeds only the first time a candidate is seen, which keeps the order of
    // first appearance.
    if (!candidate.empty() && listed.insert(candidate).second) urls.Append(candidate);
  }
  return ts::kOk;
}

// Throws on failure, and `*white` may already be 1 by then; the caller has to clear it.
void LookUpUrlsInTbul(CheckContext& context,
                      const ot::anti_malware::ProductActionProvider* provider,
                      const as::records::StringVector& urls, tDWORD* white) {
  *white = 0;
  cAntispamStatisticsEx& statistics = context.Statistics;

  yra::Ref<yra::ITbulService> service;
  {
    yra::Ref<yra::IServiceLocator> locator = as::RootServiceLocator();
    // A missing locator is reported through the same exception as a failed query, with errNotFound
    // as its code.
    const yra::result_t err = locator ? as::QueryService(*locator.get(), yra::IID_TBUL, service)
                                      : static_cast<yra::result_t>(ts::errNotFound);
    if (ts::Failed(err)) throw yra::CheckResultFailedException(kThrowSource, kLineService, err);
  }
  yra::Ref<yra::ITbulChecker> checker;
  {
    yra::ITbulChecker* made = nullptr;
    yra::result_t err = service->CreateChecker(yra::TbulCheckerParams{2, 2000}, &made);
    // The pointer is adopted only on success; after a failure its value is ignored.
    checker = yra::Ref<yra::ITbulChecker>::Adopt(ts::Succeeded(err) ? made : nullptr);
    // A success without a checker becomes errUnexpected, so the loop can use `checker` unchecked.
    if (ts::Succeeded(err) && !checker) err = ts::errUnexpected;
    if (ts::Failed(err)) throw yra::CheckResultFailedException(kThrowSource, kLineChecker, err);
  }
  // Without a provider no lookup could be reported; that is found out before the first one.
  if (!provider) throw yra::LogicError("CheckUrlsInTBUL: no report provider");

  for (tDWORD i = 0; i < urls.Count(); ++i) {
    const tHostString& url = urls.data()[i];
    const std::string narrow = as::StrToNarrow(url, ts::cpOem);
    yra::TbulLookupResult found{0, 0};
    const yra::result_t err = checker->CheckUrl(narrow.c_str(), &found);
    if (ts::Failed(err)) throw yra::CheckResultFailedException(kThrowSource, kLineLookup, err);
    // Counts answered lookups only, because a failed one has already thrown.
    ++statistics.TbulUrlStats.UrlsLookedUp;
    // Sent for every answered URL, detected or not, before the finding is acted on.
    provider->SendReport(statistics.ObjectPid, url, TbulReportKind(found.category, found.detected));

    if (found.detected) {
      provider->UpdateThreatsList(url, statistics.ObjectPid);
      // The category only selects which reason is recorded; every detection leads to the same spam
      // result.
      const int32_t reason = found.category == yra::kTbulCategoryPhishing
                                 ? verdict::kTbulListedCategory2
                                 : verdict::kTbulListed;
      SetFinding(statistics, 1.0, reason);
      AddVerdictEntry(statistics, reason, {}, verdict::kFound);
      ++statistics.TbulUrlStats.UrlsFound;
      as::Trace(context.Parent, as::kTraceDetail,
                AS_MARKED("as\tCheckUrlsInTBUL Found TBUL url: %S, reason = %u"),
                as::StrView(url).empty() ? u"" : url.data, static_cast<unsigned>(reason));
      // One detected URL is enough: the decision is marked final, and the URLs after it are
      // neither looked up nor reported.
      context.DecisionFinal = 1;
      context.Result.Rating = 1.0;
      context.Result.Level = kLevelSpam;
      return;
    }
    // A URL that is not detected but has a known category is enough to set this; the others may be
    // unknown.
    if (found.category != yra::kTbulCategoryUnknown) *white = 1;
  }
  // Reached only when no URL was detected, which includes an empty list. An empty list or one of
  // unknown URLs leaves `*white` at 0 and records kTbulListed with kNothing, meaning no listing
  // was found.
  statistics.Rating = 0.0;
  AddVerdictEntry(statistics, *white ? verdict::kTbulWhite : verdict::kTbulListed, {},
                  verdict::kNothing);
}

tERROR CheckUrlsInTBUL(CheckContext& context, CZTAntispamFilter& filter,
                       const as::records::StringVector& urls, tDWORD* white) {
  *white = 0;
  try {
    // Work done before an exception stays. If the third lookup fails, UrlsLookedUp has still grown
    // by 2 and two reports have gone out, but no closing verdict entry is added.
    LookUpUrlsInTbul(context, filter.ProductActionProvider(), urls, white);
    return ts::kOk;
  } catch (const std::exception& e) {
    // A known URL seen before the failure vouches for nothing: a later one may be listed.
    *white = 0;
    as::Trace(as::Root(), as::kTraceError, AS_MARKED("as\tCheckUrlsInTBUL has exception: %s"),
              e.what());
    // The caller gets this one code for every failure caught here; the cause is only in the trace.
    return ts::errUnexpected;
  }
}

}  // namespace antispam_impl
