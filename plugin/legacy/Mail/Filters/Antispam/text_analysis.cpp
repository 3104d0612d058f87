/*
 * Turns at most the first 20480 bytes of a UTF-8 stream into zero-terminated wide text, has the
 * filter cut it into words and count them, and rates the message by those counts. The two steps
 * meet only in TextAnalysis, so the conversion has to run first: with zero counts the check sees a
 * share of 0 percent. The check records a finding and a verdict entry on either outcome, but
 * touches the combined rate only when it fires.
 */
#include "plugin/legacy/Mail/Filters/Antispam/text_analysis.h"

#include <new>
#include <vector>

#include "plugin/frame/root.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"
#include "plugin/legacy/Mail/Filters/Antispam/mime_access.h"
#include "plugin/legacy/Mail/Filters/Antispam/verdict_kinds.h"
#include "plugin/records/bw_list.h"
#include "win32.h"

namespace antispam_impl {
namespace {

constexpr UINT kUtf8 = 65001;

tERROR ConversionFailed() {
  as::Trace(as::Root(), as::kTraceError,
            "as\tMultiByteToWideChar conversion error, LastErr = 0x%08x",
            static_cast<unsigned>(GetLastError()));
  return ts::errUnspecified;
}

}  // namespace

tERROR ConvertTextForAnalysis(hOBJECT text, CZTAntispamFilter& filter, TextAnalysis& analysis) {
  if (!text) return ts::errParameterInvalid;
  const tIOMethods& io = Stream(text);
  tQWORD size = 0;
  io.GetSize(text, &size);
  // The comparison is made in 64 bits before the cast, so a size of 0x100000001 gives 20480 and
  // not 1.
  const tDWORD length = size < kMaxAnalysedText ? static_cast<tDWORD>(size) : kMaxAnalysedText;

  std::vector<char> bytes;
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return ts::errNoMemory;
  }
  tDWORD read = 0;
  io.SeekRead(text, &read, 0, bytes.data(), length);
  // Later calls take `read` as the number of valid bytes, so it must not exceed the buffer.
  if (read > length) read = length;

  // The first call only measures. The byte count is explicit, so the result includes no terminator
  // and the buffer gets one more element. Empty input also answers 0 and ends as a failed
  // conversion.
  const int chars = MultiByteToWideChar(kUtf8, 0, bytes.data(), static_cast<int>(read), nullptr, 0);
  if (chars == 0) return ConversionFailed();
  std::unique_ptr<tWCHAR[]> wide(new (std::nothrow) tWCHAR[static_cast<size_t>(chars) + 1]);
  if (!wide) return ts::errNoMemory;
  const int converted = MultiByteToWideChar(kUtf8, 0, bytes.data(), static_cast<int>(read),
                                            reinterpret_cast<LPWSTR>(wide.get()), chars);
  wide[static_cast<size_t>(converted > 0 ? converted : 0)] = 0;
  // The buffer is handed over before the result is checked, so after a failed second call the
  // analysis holds an empty string.
  analysis.Text = std::move(wide);
  if (converted == 0) return ConversionFailed();
  if (const CTextFilter* filter_text = filter.TextFilter()) filter_text->FilterText(analysis);
  return ts::kOk;
}

tERROR CheckMessageForNonLatinSymbols(const TextAnalysis& analysis, CheckContext& context) {
  // 30 non-ASCII characters among 120 letters give 25 percent; a share equal to NonLatinLevel
  // already fires. Text without letters counts as 0, which avoids a division by zero.
  const uint32_t percentage = analysis.Letters ? analysis.NonAscii * 100u / analysis.Letters : 0u;
  cAntispamStatisticsEx& s = context.Statistics;
  if (percentage < context.UserSettings.NonLatinLevel) {
    SetFinding(s, 0.0, verdict::kNoReason);
    AddVerdictEntry(s, verdict::kNonLatin, {}, verdict::kNothing);
    return ts::kOk;
  }
  // A NonLatinRating of 50 becomes 0.5 for the finding and the rate, while the verdict entry keeps
  // the 50.
  const double r = context.UserSettings.NonLatinRating / 100.0;
  SetFinding(s, r, verdict::kNonLatin);
  AddVerdictEntry(s, verdict::kNonLatin, {},
                  static_cast<int32_t>(context.UserSettings.NonLatinRating));
  CombineRate(context, r);
  return ts::kOk;
}

}  // namespace antispam_impl
