// The non-Latin check: a user whose mail should be written in Latin letters can have text in
// other scripts rated as spam. ConvertTextForAnalysis decodes the message text and counts its
// words (CTextFilter); CheckMessageForNonLatinSymbols compares the share of non-ASCII
// characters among the letters with the user's threshold.
#pragma once

#include "plugin/legacy/Mail/Filters/Antispam/check_context.h"
#include "plugin/legacy/Mail/Filters/Antispam/text_filter.h"

namespace antispam_impl {

class CZTAntispamFilter;

// At most this much of the text is read and analysed.
constexpr tDWORD kMaxAnalysedText = 20480;

// Reads the text stream (UTF-8) into analysis.Text and runs the filter's FilterText on it.
tERROR ConvertTextForAnalysis(hOBJECT text, CZTAntispamFilter& filter, TextAnalysis& analysis);

// Always 0; a firing check adds the user's NonLatinRating to the result's rate.
tERROR CheckMessageForNonLatinSymbols(const TextAnalysis& analysis, CheckContext& context);

}  // namespace antispam_impl
