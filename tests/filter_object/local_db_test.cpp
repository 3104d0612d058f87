// The local-database methods of the filter object, with a scripted engine that hands out ids.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/filter_object/filter_fixture.h"

namespace filter_test {
namespace {

using Lines = std::vector<std::string>;

// Keeps the order of the lines, so the tests can check the sequence of steps and not just their
// presence.
Lines Profiling(const Lines& lines) {
  Lines kept;
  for (const std::string& line : lines)
    if (line.starts_with("as\t[Profiling]")) kept.push_back(line);
  return kept;
}

class FilterLocalDb : public FilterTest {
 protected:
  // Starting the filter may trace lines of its own. They are cleared because the tests compare
  // complete lists.
  void SetUp() override {
    FilterTest::SetUp();
    Start();
    host.ClearTraces();
  }
};

// The id has 5 in its high half and 7 in its low half: 5 * 4294967296 + 7 = 21474836487, the
// decimal number expected in the header.
TEST_F(FilterLocalDb, ABanLeavesTheIdInTheMessage) {
  hOBJECT message = NewMessage();
  tQWORD id = 0;
  ASSERT_EQ(Ban(message, &id), 0);
  EXPECT_EQ(id, 0x0000000500000007ull);
  EXPECT_EQ(script.ban_calls, 1);
  EXPECT_NE(script.ban_os, nullptr);
  // Flushed, so that the id stays with the message.
  ASSERT_EQ(Stream(message).FlushCount(), 1u);
  EXPECT_NE(Stream(message).Flushed()->find("X-QIVFlt-LocalDatabaseId: 21474836487\r\n"),
            std::string::npos);
  EXPECT_EQ(FilterLines(400),
            Lines{"as\tBanMessageToLocalDb: WriteLocalDatabaseId 0x00000000 (No error)"});
  EXPECT_EQ(Profiling(FilterLines()),
            (Lines{"as\t[Profiling] Anti-spam filter: before BanMessageToLocalDb",
                   "as\t[Profiling] Anti-spam filter: after BanMessageToLocalDb",
                   "as\t[Profiling] Anti-spam filter: exit"}));
}

// The engine's answer decides the return value and the id: a failed header write in the second row
// still gives success and the id. A message is made in that row too, to show that it stays
// unchanged.
TEST_F(FilterLocalDb, ABanThatFailsOrHasNoViewWritesNoId) {
  const struct {
    const char* name;
    bool view;
    tERROR engine;
    bool header_line;  // the header write was tried, and failed
  } cases[] = {
      {"the engine refuses", true, ts::errAccessDenied, false},
      // The engine is asked all the same; what it gives has nowhere to go.
      {"no view", false, ts::kOk, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script.ban_result = c.engine;
    host.ClearTraces();
    hOBJECT message = NewMessage();
    tQWORD id = 42;
    EXPECT_EQ(Ban(c.view ? message : nullptr, &id), c.engine);
    EXPECT_EQ(id, ts::Failed(c.engine) ? 42u : script.ban_id);
    EXPECT_EQ(Stream(message).FlushCount(), 0u);
    EXPECT_FALSE(Stream(message).Document()->Changed());
    EXPECT_EQ(FilterLines(300).size(), c.header_line ? 1u : 0u);
  }
  // One call per row, so the engine was asked even without a view.
  EXPECT_EQ(script.ban_calls, 2);
}

TEST_F(FilterLocalDb, UnbanTakesTheIdInHalvesOrFromTheMessage) {
  // The low half comes first. The entry this leaves in the script is cleared before the first row
  // below.
  ASSERT_EQ(Unban(0x7, 0x5), 0);
  EXPECT_EQ(Profiling(FilterLines()),
            (Lines{"as\t[Profiling] Anti-spam filter: before UnbanMessageFromLocalDb",
                   "as\t[Profiling] Anti-spam filter: after UnbanMessageFromLocalDb",
                   "as\t[Profiling] Anti-spam filter: exit"}));
  const struct {
    const char* name;
    std::string header;  // put in front of the message, empty for none
    bool null_message;
    tERROR answer;
    std::vector<tQWORD> unbanned;
  } cases[] = {
      {"the id of the header",
       "X-QIVFlt-LocalDatabaseId: 21474836487\r\n",
       false,
       0,
       {0x0000000500000007ull}},
      {"no id header", "", false, ts::errNotFound, {}},
      {"an id that is no number", "X-QIVFlt-LocalDatabaseId: 12ab\r\n", false, ts::errNotFound, {}},
      {"no message", "", true, ts::errNotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Engines may record from other threads, so the list is cleared under the same mutex.
      std::lock_guard lock(script.mutex);
      script.unbanned.clear();
    }
    host.ClearTraces();
    // The id line goes in front of the ordinary headers.
    hOBJECT message = c.null_message ? nullptr : NewMessage(c.header + kMessage);
    EXPECT_EQ(UnbanByObject(message), c.answer);
    // In the failing rows the list stays empty: without a usable id the engine is not called.
    // "12ab" counts as no id at all, not as 12.
    EXPECT_EQ(script.unbanned, c.unbanned);
    const Lines warnings = FilterLines(350);
    // The warning appears exactly once for a failing row and not at all when the id was found.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "as\tAnti-spam filter: skipping removing message from local database "
                         "(local database id is not found in headers)"),
              ts::Failed(c.answer) ? 1 : 0);
  }
}

}  // namespace
}  // namespace filter_test
