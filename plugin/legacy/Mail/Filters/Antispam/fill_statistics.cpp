// The beginning of the checked message's text, kept in the statistics so that a report can
// show what the message was about.
#include <algorithm>
#include <cstring>

#include "plugin/frame/host_buffer.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/mime_access.h"
#include "plugin/legacy/Mail/Filters/Antispam/qivflt_wrapper.h"
#include "plugin/records/antispam_statistics.h"

namespace antispam_impl {
namespace {

constexpr tDWORD kSnippetBytes = 1024;

}  // namespace

tERROR FillStatistics(hOBJECT mime_info, CheckContext& context) {
  const tMimeInfoMethods& mime = Mime(mime_info);
  tDWORD count = 0;
  tERROR err = mime.GetMimePartCount(mime_info, &count);
  if (ts::Failed(err)) {
    as::Trace(context.Parent, as::kTraceError,
              "as\tFillStatistics: GetMimePartCount failed, err = %terr", err);
    return err;
  }
  if (count == 0) return err;

  bool has_text = false;
  for (tDWORD index = 0; index < count && !has_text; ++index) {
    tDWORD type = qivflt::kMimePartUnset;
    err = mime.GetMimePartType(mime_info, index, &type);
    if (ts::Failed(err))
      as::Trace(context.Parent, as::kTraceError,
                "as\tFillStatistics: GetMimePartType failed, err = %terr", err);
    has_text = type == qivflt::kMimePartText;
  }
  if (!has_text) return err;

  OwnedObject text;
  err = mime.GetMimePart(mime_info, text.out());
  if (ts::Failed(err)) {
    as::Trace(context.Parent, as::kTraceError,
              "as\tFillStatistics: GetMimePart failed, err = %terr", err);
    return err;
  }
  if (!text) return err;

  char buffer[kSnippetBytes] = {};
  tDWORD read = 0;
  err = Stream(text.get()).SeekRead(text.get(), &read, 0, buffer, sizeof buffer);
  // A stream may report how much the whole text would need; the snippet is what the buffer
  // actually holds, never a run of zero bytes standing for text that was not read.
  tDWORD length = std::min(read, kSnippetBytes);
  if (length != 0) {
    for (tDWORD i = length - 1; i >= 1; --i) {
      if (buffer[i] == ' ') {
        length = i;
        break;
      }
    }
    tHostBlock& snippet = context.Statistics.TextSnippet;
    if (ts::Succeeded(as::BufferResize(snippet, length)) && length)
      std::memcpy(snippet.data, buffer, length);
  }
  return err;
}

}  // namespace antispam_impl
