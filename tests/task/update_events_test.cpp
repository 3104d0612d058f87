#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/yra/updater.h"
#include "plugin/frame/entry.h"
#include "plugin/task/task.h"
#include "tests/support/plugin_fixture.h"
#include "tests/task/scripted_engine.h"

namespace {

using Answers = host::Updater::Answers;

constexpr char kStarting[] = "as\t CheckInstalledComponent, CompileBases() starting..";
constexpr char kResult[] = "as\t CheckInstalledComponent, CompileBases() result = ";

// Updater events raised on the updater's own threads, as they come while the host's threads
// go on with the task.
class UpdaterEvents : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
    ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
    ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
    ASSERT_EQ(sys->CreateObjectDone(task), 0);
    // What the task itself answers when asked; the updater must pass it on unchanged.
    own_answer = as::cObjectImpl::FromHandle<ot::antispam::CTask>(task)->CheckInstalledComponent();
    host.ClearTraces();
  }
  void TearDown() override {
    if (task) {
      EXPECT_EQ(sys->CloseObject(task), 0);
    }
    frame_test::FrameTest::TearDown();
  }

  static updater::UpdateInfo Info(std::u16string component) {
    updater::UpdateInfo info;
    info.component = std::move(component);
    return info;
  }
  // Lines the task wrote, and where in the whole trace they stand.
  std::vector<std::pair<size_t, std::string>> TaskLines() const {
    std::vector<std::pair<size_t, std::string>> lines;
    const auto all = Traces();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].object == task) lines.emplace_back(i, all[i].text);
    return lines;
  }

  task_test::ScriptedEngines engines;
  hOBJECT task = nullptr;
  yra::result_t own_answer = 0;
};

TEST_F(UpdaterEvents, OnlyTheComponentDev5ReachesTheTask) {
  const struct {
    const char16_t* component;
    bool reaches;
  } cases[] = {
      {u"DEV5", true},   {u"dev5", false},  {u"Dev5", false}, {u"DEV", false},
      {u"DEV55", false}, {u"DEV5 ", false}, {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        std::string(c.component, c.component + std::char_traits<char16_t>::length(c.component)));
    host.ClearTraces();
    const Answers checked = host.Updater().RaiseCheckInstalledComponent(Info(c.component)).get();
    const Answers installed = host.Updater().RaiseComponentInstalled(c.component).get();
    EXPECT_EQ(installed, Answers{0});
    const auto lines = TaskLines();
    if (!c.reaches) {
      EXPECT_EQ(checked, Answers{0});
      EXPECT_TRUE(Traces().empty());
      continue;
    }
    EXPECT_EQ(checked, Answers{own_answer});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, kStarting);
    EXPECT_EQ(lines[1].second.rfind(kResult, 0), 0u) << lines[1].second;
    EXPECT_EQ(lines[2].second, "as\t ComponentInstalled");
  }
}

TEST_F(UpdaterEvents, EventAfterTheCloseAnswers1WithoutATraceLine) {
  auto to_check = host.Updater().Subscribers();
  auto to_install = host.Updater().Subscribers();
  ASSERT_EQ(to_check.size(), 1u);
  ASSERT_EQ(sys->CloseObject(task), 0);
  task = nullptr;
  EXPECT_EQ(host.Updater().SubscriberCount(), 0u);
  host.ClearTraces();
  EXPECT_EQ(host.Updater().RaiseCheckInstalledComponent(Info(u"DEV5"), std::move(to_check)).get(),
            Answers{1});
  EXPECT_EQ(host.Updater().RaiseComponentInstalled(u"DEV5", std::move(to_install)).get(),
            Answers{1});
  EXPECT_TRUE(Traces().empty());
}

// Events already on their way while the task closes: each either is answered by the task, all
// of it before the close ends, or finds the task gone. None reaches a closed task (which the
// sanitizers would also see as a use of freed memory).
TEST_F(UpdaterEvents, EventsRacingTheCloseNeverReachAClosedTask) {
  ASSERT_NE(own_answer, 1) << "the task's answer must differ from that of a gone task";
  constexpr int kEvents = 16;
  std::vector<std::future<Answers>> answers;
  for (int i = 0; i < kEvents; ++i)
    answers.push_back(
        host.Updater().RaiseCheckInstalledComponent(Info(u"DEV5"), host.Updater().Subscribers()));
  ASSERT_EQ(sys->CloseObject(task), 0);
  task = nullptr;
  host.AddTrace(nullptr, 0, "task closed");

  int reached = 0;
  for (auto& a : answers) {
    const Answers got = a.get();
    ASSERT_EQ(got.size(), 1u);
    if (got[0] == own_answer)
      ++reached;
    else
      EXPECT_EQ(got[0], 1);
  }
  bool closed = false;
  int starting = 0, results = 0;
  for (const auto& line : Traces()) {
    if (line.text == "task closed") closed = true;
    if (line.text == kStarting) ++starting;
    if (line.text.rfind(kResult, 0) == 0) {
      ++results;
      EXPECT_FALSE(closed) << "a compilation ended after the close";
    }
  }
  EXPECT_EQ(starting, reached);
  EXPECT_EQ(results, reached);
}

}  // namespace
