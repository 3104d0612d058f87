/*
 * Runs the marking code against a host::Host in which the message is a scripted view made of plain
 * texts. SetUp installs the host's root and registers the view's class; NewView then creates a
 * view through the host and fills in its subject and headers. Reads and writes of the code under
 * test arrive at GetText and SetText, which work on those texts or answer with a scripted error.
 * Tests look at the outcome through View, WritesTo and TracesAt. TearDown releases the settings
 * and the views before it compares the heap's live blocks with the count taken when the fixture
 * was built.
 */
#include "marking_fixture.h"

#include <cstdio>
#include <memory>

#include "host/base/unicode.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/result_text.h"
#include "plugin/frame/root.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace marking_test {
namespace {

// SetUp registers the class under this pair of ids and NewView asks for the same pair, so they
// must change together.
constexpr tIID kScriptedViewIid = 0x7E570012;
constexpr tPID kScriptedViewPid = 0x7E57;

// Gives each created object a ScriptedView of its own, so views share neither texts nor write logs
// nor scripted failures.
class ScriptedViewClass : public host::HostClass {
 public:
  const void* Methods() const override {
    // Static because the host gets a pointer to the table, which must outlive this call.
    static const tFuncPtr kNone[1] = {nullptr};
    return kNone;
  }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<ScriptedView>(); }
};

}  // namespace

std::optional<tERROR> ScriptedView::GetText(tPROPID id, std::u16string& out) {
  // A scripted failure comes before anything else and leaves the output text alone.
  if (auto it = fail_read.find(id); it != fail_read.end()) return it->second;
  if (id == ts::pgMESSAGE_SUBJECT) {
    // A missing subject is an error, while an empty one is read with kOk.
    if (!subject) return ts::errPropertyNotFound;
    out = *subject;
    return ts::kOk;
  }
  if (id == ts::pgMESSAGE_HEADERS) {
    out = headers;
    return ts::kOk;
  }
  return std::nullopt;
}

std::optional<tERROR> ScriptedView::SetText(tPROPID id, std::u16string_view text) {
  // Logged before the failure check, so refused writes are in the log although they change neither
  // subject nor headers.
  writes.push_back({id, std::u16string(text)});
  if (auto it = fail_write.find(id); it != fail_write.end()) return it->second;
  if (id == ts::pgMESSAGE_SUBJECT) {
    subject = std::u16string(text);
  } else if (id == ts::pgMESSAGE_X_PROP_SET) {
    SetLine(text);
  } else if (id == ts::pgMESSAGE_X_PROP_APP) {
    headers.append(text).append(u"\r\n");
  } else {
    return std::nullopt;
  }
  return ts::kOk;
}

void ScriptedView::SetLine(std::u16string_view line) {
  // The colon is part of the name, so "X-A:" does not match a line "X-AB: 1".
  const std::u16string name(line.substr(0, line.find(u':') + 1));
  for (size_t start = 0; start < headers.size();) {
    const size_t end = headers.find(u"\r\n", start);
    // The last line may lack its CR LF; it then reaches to the end of the block, and the step past
    // it ends the loop.
    const size_t stop = end == std::u16string::npos ? headers.size() : end;
    if (headers.compare(start, name.size(), name) == 0) {
      headers.replace(start, stop - start, line);
      return;
    }
    start = stop + 2;
  }
  headers.append(line).append(u"\r\n");
}

std::vector<std::u16string> ScriptedView::WritesTo(tPROPID id) const {
  std::vector<std::u16string> texts;
  for (const Write& w : writes)
    if (w.id == id) texts.push_back(w.text);
  return texts;
}

void MarkingTest::SetUp() {
  as::SetRoot(host_.Root());
  host_.RegisterHostClass(kScriptedViewIid, kScriptedViewPid,
                          std::make_shared<ScriptedViewClass>());
  // Built only now, after the root is set, which is why the member is an optional.
  settings_.emplace();
}

void MarkingTest::TearDown() {
  settings_.reset();
  for (hOBJECT os : views_) os->sys->CloseObject(os);
  host::Heap::Instance().ClearFaults();
  EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start_) << "host heap blocks leaked";
  as::SetRoot(nullptr);
}

hOBJECT MarkingTest::NewView(std::optional<std::u16string> subject, std::u16string headers) {
  hOBJECT os = nullptr;
  // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed creation
  // gives null.
  EXPECT_EQ(root()->sys->CreateObjectQuick(root(), &os, kScriptedViewIid, kScriptedViewPid, 0),
            ts::kOk);
  if (!os) return nullptr;
  views_.push_back(os);
  ScriptedView& view = View(os);
  view.subject = std::move(subject);
  view.headers = std::move(headers);
  return os;
}

ScriptedView& MarkingTest::View(hOBJECT os) const {
  return *host_.ImplAs<ScriptedView>(os);
}

std::vector<std::string> MarkingTest::TracesAt(tDWORD level, std::string_view start) const {
  std::vector<std::string> lines;
  for (const host::TraceLine& line : host_.Traces())
    if (line.level == level && line.text.starts_with(start)) lines.push_back(line.text);
  return lines;
}

as::HostString MarkingTest::Str(std::u16string_view text) {
  as::HostString str;
  // StrAssign gets a pointer without a length, and a string view need not end with a null.
  const std::u16string terminated(text);
  EXPECT_EQ(as::StrAssign(str, terminated.c_str()), ts::kOk);
  return str;
}

std::string MarkingTest::Code(tERROR err) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%08x", static_cast<unsigned>(err));
  return std::string(digits) + " (" + host::Utf16ToUtf8(as::ResultText(err)) + ")";
}

std::string MarkingTest::Utf8(std::u16string_view text) {
  return host::Utf16ToUtf8(text);
}

std::string MarkingTest::Brief(std::u16string_view text) {
  constexpr size_t kShown = 40;
  return '"' + Utf8(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"") + " (" +
         std::to_string(text.size()) + " characters)";
}

}  // namespace marking_test
