#include <gtest/gtest.h>

#include "host/yra/updater.h"
#include "plugin/frame/entry.h"
#include "plugin/frame/result_text.h"
#include "plugin/task/task.h"
#include "sdk/qivflt/qivflt_service.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/scripted_engine_service.h"
#include "tests/task/scripted_engine.h"

namespace {

using Answers = host::Updater::Answers;

// The updater's question before it installs the anti-spam component: the task has the engine
// service compile its bases, through the task owner, and answers the compile result.
class CompileBases : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1);
    ASSERT_EQ(sys->CreateObject(root, &task, ts::IID_TASK, ts::PID_ANTISPAM, 0), 0);
    ASSERT_EQ(sys->SetObject(task, ts::pgTASK_OWNER, root), 0);
    ASSERT_EQ(sys->CreateObjectDone(task), 0);
  }
  void TearDown() override {
    if (task) {
      EXPECT_EQ(sys->CloseObject(task), 0);
    }
    frame_test::FrameTest::TearDown();
  }
  Answers Ask() {
    updater::UpdateInfo info;
    info.component = u"DEV5";
    return host.Updater().RaiseCheckInstalledComponent(info).get();
  }

  task_test::ScriptedEngines engines;
  hOBJECT task = nullptr;
};

TEST_F(CompileBases, TheServiceResultIsAnsweredInTheUpdatersTerms) {
  test_support::ScriptedEngineService service(host);
  const struct {
    tERROR compiled;
    yra::result_t answer;
  } cases[] = {
      {ts::kOk, 0},
      {1, 0},
      {2, 0},
      {3, 1},
      {TS_RC(0x800000D1), static_cast<yra::result_t>(0x80010105)},
      {ts::errNoMemory, as::ToYraResult(ts::errNoMemory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compiled);
    service.Fail("CompileBases", c.compiled);
    const size_t before = service.Count("CompileBases");
    EXPECT_EQ(Ask(), Answers{c.answer});
    EXPECT_EQ(service.Count("CompileBases"), before + 1);
    EXPECT_EQ(host.Broker().Outstanding(qivflt::kServiceName), 0u);  // given back every time
    EXPECT_EQ(host.Broker().LastRequester(qivflt::kServiceName), task);
  }
}

TEST_F(CompileBases, NoServiceMeansNoCompileAndAFailure) {
  // Not registered at all, and a broker that answers success but delivers nothing: neither
  // may be reported as compiled bases.
  EXPECT_EQ(Ask(), Answers{as::ToYraResult(ts::errNotFound)});
  test_support::ScriptedEngineService service(host);
  host.Broker().Refuse(qivflt::kServiceName, ts::kOk);
  const Answers answer = Ask();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_LT(answer[0], 0);
  EXPECT_EQ(service.Count("CompileBases"), 0u);
  host.Broker().Restore(qivflt::kServiceName);
}

}  // namespace
