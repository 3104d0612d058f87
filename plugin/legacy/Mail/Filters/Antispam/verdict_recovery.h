// Reading back the verdict an earlier pass of the filter left in a message: first from its
// "X-SpamFlt-Status" header, failing that from a subject prefix. A message checked on the mail
// traffic is then not checked again when the mail client hands it over.
#pragma once

#include "sdk/tessel/object.h"

namespace antispam_impl {

// The verdict flags (message_marks.h) a "X-SpamFlt-Status" value stands for: "Spam",
// "Probable Spam" or "Not Detected", whole and exact. Any other value gives flags 0 and
// errUnsupportedVerdictValue, and is traced as a warning.
tERROR ConvertXSpamFltStatusToVerdict(const tHostString& value, tDWORD& verdict_flags);

// Looks for the probable-spam prefix, then the spam prefix, anywhere in the subject of `os`,
// without regard to case; an empty prefix is not looked for. The first found sets `found`
// and its verdict flags. The subject read's result when it fails, else 0.
tERROR ExtractVerdictFromSubject(const tHostString& probable_spam_prefix, hOBJECT os,
                                 const tHostString& spam_prefix, bool& found,
                                 tDWORD& verdict_flags);

// The verdict of an earlier pass: from the header when it holds spam or probable spam, else
// from the subject prefixes. A clean header verdict is not taken, since a sender can write
// one into spam to get it past the check. `found` becomes 1 when a verdict was taken, with its
// flags in `verdict_flags`; both are 0 otherwise. Always answers 0: a message whose verdict
// cannot be read back is simply checked.
tERROR GetVerdictFromMessage(tDWORD& verdict_flags, hOBJECT os,
                             const tHostString& probable_spam_prefix,
                             const tHostString& spam_prefix, tDWORD& found);

}  // namespace antispam_impl
