// Marking a checked message: the subject prefix of its verdict and the header lines that tell
// the mail client, and a later pass of the filter, what the filter found. Every change goes
// through the properties of the message's object-system view.
#pragma once

#include "sdk/tessel/object.h"

class cAntispamSettings;
class cAntispamStatisticsEx;
namespace as::records {
class StringVector;
}

namespace antispam_impl {

// Marks the message behind the object-system view `os` (may be null) with `verdict` (a
// verdict code of message_marks.h):
//   - the subject, always (ChangeSubject);
//   - with `status_texts` (which may be empty, but given): "X-SpamFlt-Status" set to the
//     verdict's value, one "X-QIVFlt-Status" line added per status text in order, and, with
//     `statistics` too, "X-SpamFlt-Phishing" set from the phishing entries of its verdicts.
// Training passes no status texts and so changes only the subject.
//
// A failed write is traced and the steps after it still run. Answers the result of the last
// write, or the subject step's result when no header was written. Traces go out on behalf of
// `tracer` (the filter object).
//
// REQUIRES: `settings` does not change during the call.
tERROR ModifyHeaders(hOBJECT tracer, const cAntispamSettings& settings, hOBJECT os, tDWORD verdict,
                     const as::records::StringVector* status_texts,
                     const cAntispamStatisticsEx* statistics);

}  // namespace antispam_impl
