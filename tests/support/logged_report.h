// A report as the host reads it from its message log: the report events and threats-list
// updates the plug-in sends about URLs, field by field at the offsets the host reads them.
#pragma once

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/host.h"
#include "plugin/records/report_records.h"

namespace test_support {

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

}  // namespace test_support
