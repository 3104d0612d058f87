#include "plugin/legacy/Mail/Filters/Antispam/message_urls.h"

#include <string>

#include "plugin/frame/exceptions.h"
#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/mailtext/url_parser.h"
#include "sdk/tessel/ids.h"

namespace antispam_impl {
namespace {

constexpr yra::iid_t kTbulService = 0xDCE7729B;
constexpr char kThrowSource[] = "legacy/Mail/Filters/Antispam/ZTAntispamFilter";

bool Contains(const as::records::StringVector& urls, std::u16string_view url) {
  for (tDWORD i = 0; i < urls.Count(); ++i) {
    const std::u16string_view text = urls.Text(i);
    const auto length = static_cast<tDWORD>(text.size());
    const tHostString entry{const_cast<tWCHAR*>(text.data()), length, length};
    if (as::StrEquals(entry, url)) return true;
  }
  return false;
}

// The candidate URL of one collection entry, or empty when the entry is dropped.
std::u16string Candidate(CUrlParser& parser, std::u16string_view entry) {
  const std::u16string text(entry);  // zero-terminated for the traces
  if (!parser.Parse(text.data(), text.size())) {
    as::Trace(as::Root(), as::kTraceDetail, "as\tParse URL error: url = %S", text.c_str());
    return {};
  }
  const std::u16string_view normalised(parser.text().data(), parser.text().size());
  if (normalised.empty()) {
    as::Trace(as::Root(), as::kTraceDetail, "as\tParse URL error (range is invalid): url = %S",
              text.c_str());
    return {};
  }
  if (!parser.scheme().empty()) {
    const auto kind = static_cast<int32_t>(parser.scheme_kind());
    return kind >= 1 && kind <= 4 ? std::u16string(normalised) : std::u16string();
  }
  as::Trace(as::Root(), as::kTraceDetail, "as\tParse URL error (scheme is invalid): url = %S",
            text.c_str());
  const auto host = parser.RangeText(parser.host());
  if (!host) {
    as::Trace(as::Root(), as::kTraceDetail, "as\tParse URL error (host range is invalid): url = %S",
              text.c_str());
    return {};
  }
  as::HostString host_text;
  const auto bytes = static_cast<tDWORD>(host->size() * sizeof(tWCHAR));
  as::StrReplace(host_text, 0, ts::kStrWhole, host->data(), bytes, ts::cpUnicode);
  if (as::StrFind(host_text, 0, "www.") != 0) return {};
  return u"http://" + std::u16string(*host);
}

}  // namespace

tERROR CollectUrls(const qivflt::CUrlCollection& collection, as::records::StringVector& urls) {
  if (collection.Urls.empty()) return ts::kOk;
  CUrlParser parser;
  for (tDWORD i = 0; i < collection.Urls.Count(); ++i) {
    const std::u16string candidate = Candidate(parser, collection.Urls.Text(i));
    if (!candidate.empty() && !Contains(urls, candidate)) urls.Append(candidate);
  }
  return ts::kOk;
}

tERROR CheckUrlsInTBUL(CheckContext&, CZTAntispamFilter&, const as::records::StringVector&,
                       tDWORD* white) {
  *white = 0;
  try {
    hOBJECT root = as::Root();
    auto* locator = root ? static_cast<yra::IServiceLocator*>(
                               root->sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR))
                         : nullptr;
    void* service = nullptr;
    tERROR err = ts::errNotFound;
    if (locator) {
      locator->AddRef();
      err = locator->GetInterface(kTbulService, 0, &service);
      locator->Release();
    }
    // The checker interface of the reputation service is not wired in yet: a service that
    // answers counts as one that cannot be used.
    if (service) {
      static_cast<yra::IObject*>(service)->Release();
      err = ts::errNotImplemented;
    } else if (ts::Succeeded(err)) {
      err = ts::errUnexpected;
    }
    throw yra::CheckResultFailedException(kThrowSource, 1412, err);
  } catch (const std::exception& e) {
    as::Trace(as::Root(), as::kTraceError, "as\tCheckUrlsInTBUL has exception: %s", e.what());
    return ts::errUnexpected;
  }
}

}  // namespace antispam_impl
