/*
 * Expands variables inside the text of a host object when a message asks for it. The installer
 * registers the object class and a hook for messages sent on the root. The hook checks that the
 * context object is of that class, reads its text through the services table, runs the pure text
 * function over it and writes the result back to the same property. Nothing is cached here: the
 * trace root is asked from the host for each expansion.
 */
#include "host/components/string_object.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace host {
namespace {

constexpr std::u16string_view kTraceRootName = u"TraceRoot";

char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The size test comes first because std::equal takes no end for `b` and would read past a shorter
// one.
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// The text of a string object, read through the services table as any host caller would.
std::optional<std::u16string> ReadText(hOBJECT obj) {
  const tHostServices* sys = obj->sys;
  tDWORD size = 0;
  tERROR err = sys->GetString(obj, &size, ts::pgSTRINGOBJ_TEXT, nullptr, 0, ts::cpUnicode);
  // The first call passes no buffer, so errBufferTooSmall is the expected answer and brings the
  // size in bytes.
  if (err != ts::errBufferTooSmall && ts::Failed(err)) return std::nullopt;
  // One unit more than reported keeps the text terminated: for "ab" the host reports 6 bytes and
  // the buffer gets 4 units.
  std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
  err = sys->GetString(obj, &size, ts::pgSTRINGOBJ_TEXT, buffer.data(),
                       static_cast<tDWORD>(buffer.size() * sizeof(char16_t)), ts::cpUnicode);
  if (ts::Failed(err)) return std::nullopt;
  return std::u16string(buffer.data());
}

tERROR ExpandInContext(Host& host, tDWORD msg_id, hOBJECT ctx) {
  if (msg_id != ts::kMsgExpandVariables) return ts::kOk;  // not ours to answer
  if (!host.ImplAs<StringObject>(ctx)) return ts::errObjectBadType;
  std::optional<std::u16string> text = ReadText(ctx);
  if (!text) return ts::kOk;  // an object without text has nothing to expand
  const std::u16string expanded = ExpandVariables(*text, host.TraceRoot());
  // An empty result passes 0 bytes, which makes SetString look for the terminator that c_str()
  // supplies.
  return ctx->sys->SetString(ctx, nullptr, ts::pgSTRINGOBJ_TEXT, expanded.c_str(),
                             static_cast<tDWORD>(expanded.size() * sizeof(char16_t)),
                             ts::cpUnicode);
}

}  // namespace

std::unique_ptr<HostClass::Impl> StringObjectClass::Create(hOBJECT) {
  return std::make_unique<StringObject>();
}

std::u16string ExpandVariables(std::u16string_view text, std::u16string_view trace_root) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(u'%', pos);
    if (open == text.npos) break;
    const size_t close = text.find(u'%', open + 1);
    if (close == text.npos) break;
    out.append(text, pos, open - pos);
    if (SameNameIgnoringCase(text.substr(open + 1, close - open - 1), kTraceRootName)) {
      out.append(trace_root);
      pos = close + 1;
    } else {
      // Not a variable: keep the opening sign and let the closing one open the next name.
      out.append(text, open, close - open);
      // In "50%%TraceRoot%" the first pair, at 2 and 3, encloses an empty name, so "50%" is copied
      // and the search resumes at 3. The pair at 3 and 13 then matches.
      pos = close;
    }
  }
  out.append(text, std::min(pos, text.size()));
  return out;
}

void InstallStringObjects(Host& host) {
  host.RegisterHostClass(ts::IID_STRINGOBJ, 0, std::make_shared<StringObjectClass>());
  host.AddRootMessageHook(ts::kMsgClassStringObject,
                          [&host](tDWORD msg_id, hOBJECT ctx, void*, tDWORD*) {
                            return ExpandInContext(host, msg_id, ctx);
                          });
}

}  // namespace host
