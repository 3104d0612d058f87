#include <gtest/gtest.h>

#include "host/yra/service_locator.h"
#include "host/yra/updater.h"
#include "plugin/frame/entry.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/task/task.h"
#include "tests/support/plugin_fixture.h"

namespace {

using namespace ot::antispam;

class TaskTest : public frame_test::FrameTest {
 protected:
  void SetUp() override { ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1); }

  // Creates a task the way the host does: construct, set the owner, finish initialisation.
  tERROR CreateTask(hOBJECT* task) {
    tERROR err = sys->CreateObject(root, task, ts::IID_TASK, ts::PID_ANTISPAM, 0);
    if (err < 0) return err;
    sys->SetObject(*task, ts::pgTASK_OWNER, owner);
    err = sys->CreateObjectDone(*task);
    if (err < 0) *task = nullptr;
    return err;
  }

  tERROR Method(hOBJECT task, size_t index, auto... args) {
    return host.CallMethod(task, index, args...);
  }

  std::vector<std::string> TextsAt(tDWORD level) const {
    std::vector<std::string> texts;
    for (const auto& line : Traces())
      if (line.level == level) texts.push_back(line.text);
    return texts;
  }

  hOBJECT owner = root;
};

TEST_F(TaskTest, CreationSubscribesToTheUpdaterAndTracesItsResult) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  EXPECT_EQ(host.Updater().SubscriberCount(), 1u);
  EXPECT_EQ(TextsAt(400),
            std::vector<std::string>{"as\tCreate Anti-Spam task result 0x00000000 (No error)"});
  ASSERT_EQ(sys->CloseObject(task), 0);
  EXPECT_EQ(host.Updater().SubscriberCount(), 0u);
}

TEST_F(TaskTest, RefusedUpdaterQueryFailsTheCreation) {
  host.Locator().Refuse(yra::IID_UPDATER, ts::errNotFound);
  hOBJECT task = nullptr;
  EXPECT_EQ(CreateTask(&task), ts::errTaskStateFailed);
  EXPECT_EQ(task, nullptr);
  const auto lines = TextsAt(400);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "as\t SubscribeToUpdater failed GetInterfaceException");
  EXPECT_EQ(lines[1], "as\tCreate Anti-Spam task result 0x80000060 (Unknown result code)");
}

TEST_F(TaskTest, SettingsCannotBeReadBeforeTheyAreSet) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  host.ClearTraces();
  cAntispamSettings settings;
  EXPECT_EQ(Method(task, 1, static_cast<cSerializable*>(&settings)), ts::errUnexpected);
  const auto lines = Traces();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_EQ(lines[0].text, "as\tCTask::GetSettings: GetSettings is called before SetSettings!");
  EXPECT_EQ(lines[1].level, 400u);
  EXPECT_EQ(lines[1].text, "as\tCTask::GetSettings [0x80000040 (Unexpected)]");
  ASSERT_EQ(sys->CloseObject(task), 0);
}

TEST_F(TaskTest, StatisticsOnlyGoIntoStatisticsRecords) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  cAntispamSettings not_statistics;
  EXPECT_EQ(Method(task, 4, static_cast<cSerializable*>(&not_statistics)), ts::errParameterInvalid);
  cAntispamStatisticsEx statistics;  // more derived than asked: fine
  statistics.MessagesProcessed = 99;
  EXPECT_EQ(Method(task, 4, static_cast<cSerializable*>(&statistics)), 0);
  EXPECT_EQ(statistics.MessagesProcessed, 0u);
  EXPECT_EQ(Method(task, 2), ts::errNotImplemented);
  ASSERT_EQ(sys->CloseObject(task), 0);
}

TEST_F(TaskTest, UpdaterEventsReachTheTaskOnlyForItsComponentAndWhileItLives) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  host.ClearTraces();
  EXPECT_EQ(host.Updater().ComponentInstalled(u"dev5"), std::vector<yra::result_t>{0});
  EXPECT_TRUE(Traces().empty());
  EXPECT_EQ(host.Updater().ComponentInstalled(u"DEV5"), std::vector<yra::result_t>{0});
  EXPECT_EQ(TextsAt(400), std::vector<std::string>{"as\t ComponentInstalled"});
  updater::UpdateInfo other;
  other.component = u"DEV6";
  EXPECT_EQ(host.Updater().CheckInstalledComponent(other), std::vector<yra::result_t>{0});
  ASSERT_EQ(sys->CloseObject(task), 0);
}

}  // namespace
