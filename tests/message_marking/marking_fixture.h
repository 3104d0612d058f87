// Test support for marking and verdict recovery: a host whose root is the plug-in's root, the
// default settings, and a scripted object-system view that keeps the subject and the raw
// header block as plain texts, logs every write and fails the reads and writes it is told to.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "plugin/frame/host_string.h"
#include "plugin/records/antispam_settings.h"

namespace marking_test {

class ScriptedView : public host::HostClass::Impl {
 public:
  struct Write {
    tPROPID id;
    std::u16string text;
  };

  std::optional<std::u16string> subject = u"";  // nullopt: the message has no subject
  std::u16string headers;                       // the raw header block
  std::map<tPROPID, tERROR> fail_read;
  std::map<tPROPID, tERROR> fail_write;
  std::vector<Write> writes;  // every write the view was asked for, failed ones included

  std::optional<tERROR> GetText(tPROPID id, std::u16string& out) override;
  std::optional<tERROR> SetText(tPROPID id, std::u16string_view text) override;

  // The texts written to `id`, in order.
  std::vector<std::u16string> WritesTo(tPROPID id) const;

 private:
  // "Name: value" replaces the first line that begins with "Name:", or goes at the end.
  void SetLine(std::u16string_view line);
};

class MarkingTest : public ::testing::Test {
 public:
  static as::HostString Str(std::u16string_view text);
  static std::u16string Text(const tHostString& str) { return std::u16string(as::StrView(str)); }
  // A result code as "%terr" renders it.
  static std::string Code(tERROR err);
  static std::string Utf8(std::u16string_view text);
  // A text short enough for a failure message: its start and its length.
  static std::string Brief(std::u16string_view text);

 protected:
  void SetUp() override;
  void TearDown() override;

  // A new scripted view under the root; the test owns it until TearDown closes it.
  hOBJECT NewView(std::optional<std::u16string> subject, std::u16string headers = u"");
  ScriptedView& View(hOBJECT os) const;

  // Rendered trace lines at `level` that begin with `start` (the "as\t" tag included).
  std::vector<std::string> TracesAt(tDWORD level, std::string_view start) const;

  cAntispamSettings& settings() { return *settings_; }
  hOBJECT root() const { return host_.Root(); }
  host::Host& host() { return host_; }

 private:
  size_t live_at_start_ = host::Heap::Instance().LiveBlocks();
  host::Host host_;
  std::optional<cAntispamSettings> settings_;
  std::vector<hOBJECT> views_;
};

}  // namespace marking_test
