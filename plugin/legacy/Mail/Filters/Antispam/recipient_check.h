// The recipient check: is one of the user's own addresses (or wildcard patterns) among the
// recipients? A message addressed to none of them is spam, and that settles the verdict.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"

namespace antispam_impl {

class CZTAntispamFilter;

// `to` and `cc` are the texts of the message's To and CC properties (empty when unreadable).
// Always 0: the findings go into the context.
tERROR CheckMessageIsForMe(CheckContext& context, const tHostString& to, CZTAntispamFilter& filter,
                           const tHostString& cc);

}  // namespace antispam_impl
