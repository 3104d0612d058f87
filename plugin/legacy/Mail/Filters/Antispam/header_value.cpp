#include "plugin/legacy/Mail/Filters/Antispam/header_value.h"

#include <string_view>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/host_string_property.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_marks.h"
#include "plugin/legacy/Mail/Filters/Antispam/message_text.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace antispam_impl {
namespace {

constexpr tDWORD kLineBreakLength = 2;

// CR LF, the name and the separator: the name at the start of a line.
tERROR BuildPattern(tHostString& pattern, const tHostString& name) {
  tERROR err = as::StrAssign(pattern, "\r\n");
  if (ts::Succeeded(err)) err = as::StrAppend(pattern, name);
  if (ts::Succeeded(err)) err = as::StrAppendNarrow(pattern, marks::kSeparator);
  return err;
}

// Where the value of the first line of that name starts, if there is one. The first line of
// the block has no CR LF in front of it and is matched on its own: a line the filter cannot
// see there would leave a later line of the same name to speak for the message.
bool FindValueStart(const tHostString& block, const tHostString& pattern, tDWORD& start) {
  const tDWORD line_start_length = pattern.length - kLineBreakLength;
  as::HostString line_start;
  if (ts::Succeeded(CopyRange(line_start, pattern, kLineBreakLength, line_start_length)) &&
      StartsWith(block, line_start)) {
    start = line_start_length;
    return true;
  }
  tDWORD at = 0;
  if (!FindText(block, pattern, 0, at)) return false;
  start = at + pattern.length;
  return true;
}

}  // namespace

tERROR FindHeaderValue(hOBJECT os, const tHostString& name, bool& found, tHostString& value) {
  found = false;
  as::StrClear(value);
  if (!os || name.length == 0) return ts::errParameterInvalid;

  as::HostString block;
  tERROR err = as::ReadStringProperty(os, block, ts::pgMESSAGE_HEADERS);
  if (ts::Failed(err)) return err;
  as::HostString pattern;
  if (err = BuildPattern(pattern, name); ts::Failed(err)) return err;

  tDWORD start = 0;
  found = FindValueStart(block, pattern, start);
  if (!found) return ts::kOk;

  // The end is looked for here rather than by the host: a value may start past 0xFFFF
  // characters, a position the host reads as "the end".
  const std::u16string_view rest = as::StrView(block).substr(start);
  const size_t end = rest.find(u"\r\n");
  if (end == std::u16string_view::npos) return ts::errParameterInvalid;
  return CopyRange(value, block, start, static_cast<tDWORD>(end));
}

}  // namespace antispam_impl
