// The URLs of a message: the engine's URL collection turned into a list of distinct web and FTP
// addresses (CollectUrls), and the look-up of that list in the URL reputation service
// (CheckUrlsInTBUL), which the phishing check also uses.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/records/container_vectors.h"
#include "plugin/records/engine_records.h"

namespace antispam_impl {

class CZTAntispamFilter;

// Appends each web or FTP URL of the collection to `urls` once, normalised; a scheme-less URL
// whose host begins with "www." becomes "http://" and the host. Always 0.
tERROR CollectUrls(const qivflt::CUrlCollection& collection, as::records::StringVector& urls);

// Looks the URLs up in the reputation service: a listed URL makes the message spam and settles
// the verdict. `*white` becomes 1 when a URL of a known category was not listed.
// errUnexpected, with a level-300 line, when the service cannot be used.
tERROR CheckUrlsInTBUL(CheckContext& context, CZTAntispamFilter& filter,
                       const as::records::StringVector& urls, tDWORD* white);

}  // namespace antispam_impl
