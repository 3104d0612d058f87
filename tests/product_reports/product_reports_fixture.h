// Test support for the report senders: a host whose clock stands still at a known time, a
// parent object the reports are sent on, and the reports read back from the host's message
// log.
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
#include "tests/support/logged_report.h"

namespace product_reports_test {

using test_support::AskWords;
using test_support::Decode;
using test_support::kHostTime;
using test_support::kReportTime;
using test_support::LoggedReport;
using test_support::Narrow;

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
