// The phishing check: the message, its URLs, text and images go to the anti-phishing component
// of the component framework, whose verdict can make the message spam and end the pipeline.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/records/container_vectors.h"

namespace antispam_impl {

class CZTAntispamFilter;

// `*phishing` becomes 1 when the component found phishing. errUnspecified, with a level-300
// line, when the component cannot be reached; errParameterInvalid without MIME information.
tERROR CheckMessageForPhishing(CZTAntispamFilter& filter, hOBJECT mime_info,
                               const tHostString& sender, const as::records::StringVector& urls,
                               CheckContext& context, tDWORD* phishing);

}  // namespace antispam_impl
