// The URLs of a message: the engine's URL collection turned into a list of distinct web and FTP
// addresses (CollectUrls), and the look-up of that list in the URL reputation service
// (CheckUrlsInTBUL), which the phishing check also uses.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/records/container_vectors.h"
#include "plugin/records/engine_records.h"

namespace ot::anti_malware {
class ProductActionProvider;
}

namespace antispam_impl {

class CZTAntispamFilter;

// Appends each web or FTP URL of the collection to `urls` once, normalised; a scheme-less URL
// whose host begins with "www." becomes "http://" and the host. Always 0.
tERROR CollectUrls(const qivflt::CUrlCollection& collection, as::records::StringVector& urls);

// Looks the URLs up in the reputation service, in order, and reports each lookup through the
// filter's report provider. The first listed URL makes the message spam, settles the verdict
// and ends the check; later URLs are neither looked up nor reported. `*white` becomes 1 when a
// URL of a known category was not listed. errUnexpected, with a level-300 line through the
// root, when the service, a lookup or a report fails; what was written before stays.
tERROR CheckUrlsInTBUL(CheckContext& context, CZTAntispamFilter& filter,
                       const as::records::StringVector& urls, tDWORD* white);

// CheckUrlsInTBUL without its catch: throws yra::CheckResultFailedException for a service, a
// checker or a lookup that failed, and whatever the provider throws.
void LookUpUrlsInTbul(CheckContext& context,
                      const ot::anti_malware::ProductActionProvider* provider,
                      const as::records::StringVector& urls, tDWORD* white);

// The kind of the report sent for one lookup: categories 1, 3 and 2 give 1, 3 and 5, one more
// when the URL was listed; an unknown category gives 0.
tDWORD TbulReportKind(uint8_t category, uint8_t detected);

}  // namespace antispam_impl
