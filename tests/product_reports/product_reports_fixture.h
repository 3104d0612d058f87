// Test support for the report senders: a host whose clock stands still at a known time, a
// parent object the reports are sent on, and the reports read back from the host's message
// log field by field at the offsets the host reads them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/frame/host_string.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/records/report_records.h"
#include "sdk/tessel/ids.h"
#include "tests/support/host_fixture.h"

namespace product_reports_test {

// 2024-03-01 12:00:00 UTC as the host counts it (10 ns since the year 1), and in seconds
// since 1970.
constexpr tQWORD kHostTime = 6384489120000000000ull;
constexpr tDWORD kReportTime = 1709294400;

// One report as the host reads it from the message log.
struct LoggedReport {
  tDWORD msg_class = 0;
  hOBJECT object = nullptr;
  tDWORD msg_id = 0;
  hOBJECT ctx = nullptr;
  tDWORD record_type = 0;
  tQWORD process_id = 0;
  tDWORD object_type = 0;
  tDWORD status = 0;
  std::u16string label;
  std::u16string name;
  tDWORD source = 0;
  tDWORD method = 0;
  tDWORD verdict = 0;
  tDWORD time = 0;
  tDWORD action = 0;
  tQWORD hash = 0;
  // Report events only; a threats-list update has none.
  std::array<tDWORD, 9> ask{};
  tDWORD report_kind = 0;

  bool operator==(const LoggedReport&) const = default;
};

inline std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const LoggedReport& r) {
  os << std::hex << "{class 0x" << r.msg_class << ", object " << r.object << ", id " << r.msg_id
     << ", ctx " << r.ctx << ", type 0x" << r.record_type << ", pid 0x" << r.process_id
     << ", object type 0x" << r.object_type << ", status 0x" << r.status << ", label \""
     << Narrow(r.label) << "\", name \"" << Narrow(r.name) << "\", source " << std::dec << r.source
     << ", method " << r.method << ", verdict " << r.verdict << ", time " << r.time << ", action "
     << r.action << ", hash 0x" << std::hex << r.hash << ", ask {";
  for (tDWORD word : r.ask) os << " 0x" << word;
  return os << " }, kind " << std::dec << r.report_kind << "}";
}

template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size())
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

inline LoggedReport Decode(const host::SentMessage& m) {
  using Event = cAntiMalwareReportEvent;  // the phishing event keeps the same offsets
  const std::vector<uint8_t>& b = m.record;
  LoggedReport r;
  r.msg_class = m.msg_class;
  r.object = m.object;
  r.msg_id = m.msg_id;
  r.ctx = m.ctx;
  r.record_type = m.record_type;
  r.process_id = At<tQWORD>(b, offsetof(Event, ProcessId));
  r.object_type = At<tDWORD>(b, offsetof(Event, ObjectType));
  r.status = At<tDWORD>(b, offsetof(Event, ObjectStatus));
  if (auto it = m.texts.find("ObjectLabel"); it != m.texts.end()) r.label = it->second;
  if (auto it = m.texts.find("DetectName"); it != m.texts.end()) r.name = it->second;
  r.source = At<tDWORD>(b, offsetof(Event, DetectSource));
  r.method = At<tDWORD>(b, offsetof(Event, DetectMethod));
  r.verdict = At<tDWORD>(b, offsetof(Event, DetectVerdict));
  r.time = At<tDWORD>(b, offsetof(Event, DetectTime));
  r.action = At<tDWORD>(b, offsetof(Event, ObjectAction));
  r.hash = At<tQWORD>(b, offsetof(Event, ObjectHash));
  if (m.record_type != cInfectedObjectInfo::kTypeId) {
    for (size_t i = 0; i < r.ask.size(); ++i)
      r.ask[i] = At<tDWORD>(b, offsetof(Event, AskWord0) + i * sizeof(tDWORD));
    r.report_kind = At<tDWORD>(b, offsetof(Event, ReportKind));
  }
  return r;
}

// The nine ask words a report event carries for the answer word of its status.
constexpr std::array<tDWORD, 9> AskWords(tDWORD answer) {
  return {0, answer, 0x10, 0x30, 0x30, answer, 0, 10000, 1};
}

class ProductReportsTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    const tHostServices* sys = host_.Root()->sys;
    ASSERT_EQ(sys->CreateObjectQuick(host_.Root(), &parent_, ts::IID_LOCKOBJ, 0, 0), 0);
    host_.faults().fixed_time = kHostTime;
    host_.ClearMessages();
  }
  void TearDown() override {
    if (parent_) host_.Root()->sys->CloseObject(parent_);
    HostFixture::TearDown();
  }

  std::vector<LoggedReport> Reports() const {
    std::vector<LoggedReport> out;
    for (const host::SentMessage& m : host_.Messages()) out.push_back(Decode(m));
    return out;
  }

  static as::HostString Url(const char* text) {
    as::HostString url;
    EXPECT_EQ(as::StrAssign(url, text), 0);
    return url;
  }

  // What every report of `url` with `pid` holds, before the fields of its kind.
  LoggedReport Expected(tDWORD msg_class, tDWORD record_type, tDWORD pid,
                        std::u16string_view url) const {
    LoggedReport r;
    r.msg_class = msg_class;
    r.object = parent_;
    r.record_type = record_type;
    r.process_id = pid;
    r.object_type = 0x10006;
    r.label = r.name = std::u16string(url);
    r.time = kReportTime;
    return r;
  }

  hOBJECT parent_ = nullptr;
};

}  // namespace product_reports_test
