// Test messages in the manner of the EICAR test file: a subject that is one of three markers
// together with a short text part holding "_EICAR_" gives the verdict the marker names, so an
// administrator can watch the filter work without real spam. Whatever it finds settles the
// verdict.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"

namespace antispam_impl {

// `mime_info` may be null: errUnspecified for a test subject, since the body cannot be seen.
tERROR CheckMessageForEicarSpam(const tHostString& subject, CheckContext& context,
                                hOBJECT mime_info);

}  // namespace antispam_impl
