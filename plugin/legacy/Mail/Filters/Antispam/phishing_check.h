// The phishing check: the message, its URLs, text and images go to the anti-phishing component
// of the component framework, whose verdict can make the message spam and end the pipeline.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/records/container_vectors.h"

namespace antispam_impl {

class CZTAntispamFilter;

// Opens a session of the anti-phishing service for the message and hands over its URLs, its
// first text part, its images and `sender` as the origin. A phishing verdict makes the message
// spam (`*phishing` becomes 1); whatever the verdict, the entry of the check is written and the
// URLs the session found are reported through the filter's anti-phishing report sender.
// errUnspecified, with a level-300 line, when the service cannot be reached; errParameterInvalid
// without MIME information. Parts, URLs and the origin that cannot be handed over are traced
// and left out.
tERROR CheckMessageForPhishing(CZTAntispamFilter& filter, hOBJECT mime_info,
                               const tHostString& sender, const as::records::StringVector& urls,
                               CheckContext& context, tDWORD* phishing);

}  // namespace antispam_impl
