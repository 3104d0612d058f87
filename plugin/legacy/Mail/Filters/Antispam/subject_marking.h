// The subject part of marking a message: the verdict's prefix goes in front of the subject,
// and any prefix an earlier verdict left there comes off first, so that a message passing the
// filter again carries exactly one prefix, the current one.
#pragma once

#include "sdk/tessel/object.h"

class cAntispamSettings;

namespace antispam_impl {

// Rewrites the subject (0x20A01008) of the object-system view `os` for `verdict` (a verdict
// code of message_marks.h): the spam or probable-spam prefix the subject begins with is taken
// off, then the blanks before the text; the prefix of the verdict, when the settings mark that
// verdict and the prefix is not blank, goes in front with two spaces; line breaks go. The
// subject is written only when that changes it. Traces go out on behalf of `tracer` (the
// filter object).
//
// Answers the subject read's result when nothing is written, else the write's result
// (errParameterInvalid for a null `os`). A subject that cannot be read for any reason but its
// absence, or a new subject that cannot be built, is left as it is and the failure answered:
// writing a subject made of what could be had would lose the real one.
//
// REQUIRES: `settings` does not change during the call (the caller holds its own reference to
// a record that is replaced, never changed, when settings change).
tERROR ChangeSubject(hOBJECT tracer, const cAntispamSettings& settings, hOBJECT os, tDWORD verdict);

}  // namespace antispam_impl
