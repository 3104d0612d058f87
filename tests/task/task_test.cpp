/*
 * Drives the anti-spam task through the host's calls and checks what shows from outside: answers,
 * the state property, subscriptions, announcements and trace lines. A typical test creates the
 * task under its owner, gives it settings, asks it to run and then disturbs it with a refused
 * engine, a failing host call, a throwing listener or other threads. The host records messages and
 * traces across calls, so tests clear them once the setup is done and before the step they judge.
 * Each test closes the task it created.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "host/yra/service_locator.h"
#include "host/yra/updater.h"
#include "plugin/frame/entry.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/task/task.h"
#include "tests/support/plugin_fixture.h"
#include "tests/task/scripted_engine.h"

namespace {

using namespace ot::antispam;

class TaskTest : public frame_test::FrameTest {
 protected:
  // The plugin entry answers 1 for success, unlike the host calls below, where 0 is success and a
  // negative value is an error.
  void SetUp() override { ASSERT_EQ(as::PluginEntry(root, 100, nullptr), 1); }

  // Creates a task the way the host does: construct, set the owner, finish initialisation.
  tERROR CreateTask(hOBJECT* task) {
    tERROR err = sys->CreateObject(root, task, ts::IID_TASK, ts::PID_ANTISPAM, 0);
    if (err < 0) return err;
    sys->SetObject(*task, ts::pgTASK_OWNER, owner);
    err = sys->CreateObjectDone(*task);
    // Clears the handle after a failed finish, so that a caller can't go on to use or close a task
    // whose initialisation did not succeed.
    if (err < 0) *task = nullptr;
    return err;
  }

  // The index picks the task's method: 0 takes settings, 1 hands them out, 3 requests a state and
  // 4 fills in statistics, while 2 is answered as not implemented. The arguments keep the type
  // they have here, so callers cast records to the cSerializable pointer themselves.
  tERROR Method(hOBJECT task, size_t index, auto... args) {
    return host.CallMethod(task, index, args...);
  }

  std::vector<std::string> TextsAt(tDWORD level) const {
    std::vector<std::string> texts;
    for (const auto& line : Traces())
      if (line.level == level) texts.push_back(line.text);
    return texts;
  }

  // Lists only what the task registered for messages sent by its owner, in the host's order.
  // Callers compare whole vectors, so a missing, doubled or reordered subscription fails the test.
  std::vector<tDWORD> Subscriptions(hOBJECT task) const {
    std::vector<tDWORD> classes;
    for (const auto& h : host.Handlers())
      if (h.handler == task && h.sender == owner) classes.push_back(h.msg_class);
    return classes;
  }

  // An announcement carries the new state as its message id, so the ids in order are the history
  // of announced states since the last ClearMessages.
  std::vector<tDWORD> StateMessages() const {
    std::vector<tDWORD> states;
    for (const auto& m : host.Messages())
      if (m.msg_class == kMsgTaskStateChanged) states.push_back(m.msg_id);
    return states;
  }

  // The settings the task hands out, and those of its filter object.
  tDWORD SpamLevelOfTask(hOBJECT task) {
    cAntispamSettings read;
    EXPECT_EQ(Method(task, 1, static_cast<cSerializable*>(&read)), 0);
    return read.SpamLevelHigh;
  }
  // Asks the filter object itself, past the task's own copy. WithFilter builds a filter when none
  // is alive, so after a filter was closed this reads the settings that the manager gives to a new
  // one.
  static tDWORD SpamLevelOfFilter(hOBJECT task) {
    cAntispamSettings read;
    const tERROR err =
        as::cObjectImpl::FromHandle<CTask>(task)->filter_manager()->WithFilter([&](auto* filter) {
          return filter ? filter->GetSettings(&read) : ts::errObjectNotCreated;
        });
    EXPECT_EQ(err, 0);
    return read.SpamLevelHigh;
  }

  // Created, given default settings and running.
  hOBJECT RunningTask() {
    hOBJECT task = nullptr;
    // The ASSERT macros work only in functions that return void, so the steps here use EXPECT and
    // the caller gets the handle even if one of them failed.
    EXPECT_EQ(CreateTask(&task), 0);
    cAntispamSettings settings;
    EXPECT_EQ(Method(task, 0, static_cast<const cSerializable*>(&settings)), 0);
    EXPECT_EQ(Method(task, 3, kTaskStateRunning), 0);
    return task;
  }

  tERROR SetSpamLevel(hOBJECT task, tDWORD level) {
    cAntispamSettings settings;
    settings.SpamLevelHigh = level;
    return Method(task, 0, static_cast<const cSerializable*>(&settings));
  }

  // As a member it is in place before SetUp runs and lasts until after TearDown, so the tasks of a
  // test get scripted engines from creation to close.
  task_test::ScriptedEngines engines;
  // Serves both as the owner set on new tasks and as the sender that Subscriptions looks for; the
  // two must stay the same object.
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

// The locator's own error does not reach the caller: creation answers errTaskStateFailed, the
// 0x80000060 of the second trace line, and the first line names the step that failed.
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
  // Starts from 99 so that the 0 read afterwards proves the task wrote the record and did not just
  // answer success.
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
  // Component names are compared with their case: "dev5" is answered with 0 like the real name,
  // but leaves no trace because the task ignores it.
  EXPECT_EQ(host.Updater().ComponentInstalled(u"dev5"), std::vector<yra::result_t>{0});
  EXPECT_TRUE(Traces().empty());
  EXPECT_EQ(host.Updater().ComponentInstalled(u"DEV5"), std::vector<yra::result_t>{0});
  EXPECT_EQ(TextsAt(400), std::vector<std::string>{"as\t ComponentInstalled"});
  // No engine service is registered in this test, and for DEV5 that would be answered with a
  // failure. The 0 for DEV6 therefore shows that the task did not try to compile bases for another
  // component.
  updater::UpdateInfo other;
  other.component = u"DEV6";
  EXPECT_EQ(host.Updater().CheckInstalledComponent(other), std::vector<yra::result_t>{0});
  ASSERT_EQ(sys->CloseObject(task), 0);
}

// Every subscription of a running task with default settings, in the order the host lists them;
// the order is part of the comparison.
const std::vector<tDWORD> kAllSubscriptions = {kMsgCheckMessage, kMsgCheckTrafficMessage,
                                               kMsgTrainMessage, kMsgTaskStateChanged,
                                               kMsgLocalDbRequest};

TEST_F(TaskTest, StateChangesFollowTheRequestsAndAreAnnounced) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  cAntispamSettings settings;
  ASSERT_EQ(Method(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  host.ClearMessages();

  // The rows run on one task and each starts from the state the row before it left, so their order
  // matters. A request that changes nothing still answers 0 but must not be announced.
  const struct {
    tDWORD request;
    tDWORD state;
    bool subscribed;
    bool announced;
  } steps[] = {
      {kTaskStateRunning, kTaskStateRunning, true, true},
      {kTaskStateRunning, kTaskStateRunning, true, false},  // already registered: fine
      {kTaskStateFailed, kTaskStateRunning, true, false},   // none of the request bits
      {kTaskStatePaused, kTaskStatePaused, false, true},
      {kTaskStateStopped, kTaskStateStopped, false, true},
      {kTaskStateStopped, kTaskStateStopped, false, false},  // nothing left to stop
      {kTaskStateRunning, kTaskStateRunning, true, true},
  };
  // Messages are not cleared between rows, so this is a running total: rows 1, 4, 5 and 7 announce
  // a change, and four messages stand at the end.
  size_t announced = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << std::hex << step.request << " -> " << step.state);
    EXPECT_EQ(Method(task, 3, step.request), 0);
    EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), step.state);
    EXPECT_EQ(Subscriptions(task), step.subscribed ? kAllSubscriptions : std::vector<tDWORD>{});
    if (step.announced) ++announced;
    const auto states = StateMessages();
    ASSERT_EQ(states.size(), announced);
    if (step.announced) {
      EXPECT_EQ(states.back(), step.state);
    }
  }
  ASSERT_EQ(sys->CloseObject(task), 0);
  EXPECT_TRUE(host.Handlers().empty());
}

TEST_F(TaskTest, SettingsWhileRunningRedoTheSubscriptions) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  cAntispamSettings settings;
  ASSERT_EQ(Method(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  ASSERT_EQ(Method(task, 3, kTaskStateRunning), 0);
  ASSERT_EQ(Subscriptions(task), kAllSubscriptions);

  // With both sources of mail switched off, the task drops even its training and local base
  // subscriptions, yet it still counts as running.
  settings.CheckTrafficMonitorMessages = 0;
  settings.CheckExternalPluginMessages = 0;
  ASSERT_EQ(Method(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  EXPECT_TRUE(Subscriptions(task).empty());
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), kTaskStateRunning);

  cAntispamSettings read;
  ASSERT_EQ(Method(task, 1, static_cast<cSerializable*>(&read)), 0);
  EXPECT_EQ(read.CheckExternalPluginMessages, 0u);
  ASSERT_EQ(sys->CloseObject(task), 0);
}

TEST_F(TaskTest, FailedStartLeavesNoSubscriptionAndIsAnnounced) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  cAntispamSettings settings;
  ASSERT_EQ(Method(task, 0, static_cast<const cSerializable*>(&settings)), 0);
  host.ClearMessages();
  // The refused class stands in the middle of kAllSubscriptions, so the start fails with other
  // handlers already registered; the empty list below shows that those are taken back.
  host.faults().fail_register_handler[kMsgTrainMessage] = ts::errNoMemory;
  EXPECT_EQ(Method(task, 3, kTaskStateRunning), ts::errNoMemory);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), kTaskStateFailed);
  EXPECT_TRUE(Subscriptions(task).empty());
  EXPECT_EQ(StateMessages(), std::vector<tDWORD>{kTaskStateFailed});
  ASSERT_EQ(sys->CloseObject(task), 0);
}

TEST_F(TaskTest, RejectedSettingsKeepTheOldOnesButCountAsSet) {
  hOBJECT task = nullptr;
  ASSERT_EQ(CreateTask(&task), 0);
  cAntispamStatistics not_settings;
  EXPECT_EQ(Method(task, 0, static_cast<const cSerializable*>(&not_settings)),
            ts::errObjectBadType);
  cAntispamSettings read;
  // A value that is not the default, so that the 90 below must have been written by the task.
  read.SpamLevelHigh = 1;
  EXPECT_EQ(Method(task, 1, static_cast<cSerializable*>(&read)), 0);  // set, if failed
  EXPECT_EQ(read.SpamLevelHigh, 90u);
  ASSERT_EQ(sys->CloseObject(task), 0);
}

// Each way a settings change can fail leaves the settings before it in force in the task, the
// manager and the filter object, and the task as it was.
TEST_F(TaskTest, FailedSettingsChangesLeaveThePreviousSettingsEverywhere) {
  const struct {
    const char* name;
    bool filter_refuses;  // else the restart after the change fails
    tERROR answer;
    tDWORD state_after;
  } cases[] = {
      {"the filter refuses them", true, ts::errObjectNotCreated, kTaskStateRunning},
      {"the restart fails", false, ts::errNoMemory, kTaskStateFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hOBJECT task = RunningTask();
    // 77 differs from both the default 90 and the rejected 13, so the value read later tells
    // whether the task kept, reset or replaced its settings.
    ASSERT_EQ(SetSpamLevel(task, 77), 0);
    host.ClearMessages();
    if (c.filter_refuses) engines.counts.refused_spam_level = 13;
    // New settings make a running task register its handlers again, so this fault strikes after
    // the filter has already accepted the 13, and the change must be undone there too.
    if (!c.filter_refuses) host.faults().fail_register_handler[kMsgTrainMessage] = ts::errNoMemory;

    EXPECT_EQ(SetSpamLevel(task, 13), c.answer);
    host.faults().fail_register_handler.clear();
    engines.counts.refused_spam_level = 0;
    EXPECT_EQ(SpamLevelOfTask(task), 77u);
    // When the filter refused the 13 the manager closed it, so this read builds a new one and
    // shows that the manager still holds 77.
    EXPECT_EQ(SpamLevelOfFilter(task), 77u);
    EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), c.state_after);
    EXPECT_EQ(Subscriptions(task).empty(), c.state_after != kTaskStateRunning);
    ASSERT_EQ(sys->CloseObject(task), 0);
  }
}

// Message callbacks read the state at any moment: a settings change while running must never
// show them another state, or mail arriving then passes unchecked.
TEST_F(TaskTest, SettingsChangesWhileRunningShowNoOtherState) {
  hOBJECT task = RunningTask();
  host.ClearMessages();
  std::atomic<bool> changing{true};
  std::atomic<int> other_states{0};
  std::thread reader([&] {
    while (changing)
      if (sys->GetNumber(task, ts::pgTASK_STATE) != kTaskStateRunning) ++other_states;
  });
  // Levels run from 70 to 89 and start over, as i = 19 gives 89 and i = 20 gives 70, so each call
  // brings settings that differ from those before.
  for (tDWORD i = 0; i < 100; ++i) ASSERT_EQ(SetSpamLevel(task, 70 + i % 20), 0);
  changing = false;
  reader.join();
  EXPECT_EQ(other_states, 0);
  EXPECT_TRUE(StateMessages().empty());
  ASSERT_EQ(sys->CloseObject(task), 0);
}

// State and settings changes arriving together are taken one after the other: the
// subscriptions follow the state, every announcement is a change, and a failed change rolls
// back to what the change before it left.
TEST_F(TaskTest, ConcurrentStateAndSettingsChangesStayConsistent) {
  hOBJECT task = RunningTask();
  host.ClearMessages();
  // Makes each Init last at least a millisecond, so that two of them let in together would very
  // likely overlap and raise the peak above 1.
  engines.counts.init_delay_ms = 1;
  engines.counts.refused_spam_level = 13;
  std::thread states([&] {
    // Even turns stop and odd turns run; the last one, i = 19, asks to run, which fixes the final
    // state however the threads interleave.
    for (int i = 0; i < 20; ++i) Method(task, 3, i % 2 ? kTaskStateRunning : kTaskStateStopped);
  });
  std::thread refused([&] {
    // The answers are not checked, since each of these changes is meant to be refused.
    for (int i = 0; i < 20; ++i) SetSpamLevel(task, 13);
  });
  std::thread accepted([&] {
    for (int i = 0; i < 20; ++i) SetSpamLevel(task, 77);
  });
  states.join();
  refused.join();
  accepted.join();

  EXPECT_EQ(engines.counts.most_inits_at_once, 1);
  // Only 77 is ever accepted here, so it must remain whichever thread ends last. A refused change
  // that rolled back to a copy taken too early could bring back the default 90.
  EXPECT_EQ(SpamLevelOfTask(task), 77u);
  EXPECT_EQ(SpamLevelOfFilter(task), 77u);
  const tDWORD state = sys->GetNumber(task, ts::pgTASK_STATE);
  EXPECT_EQ(state, kTaskStateRunning);  // the last request was to run
  EXPECT_EQ(Subscriptions(task), kAllSubscriptions);
  const auto announced = StateMessages();
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), state);
  // Two equal neighbours would mean that a request without effect, or a settings change, was
  // announced as a change of state.
  for (size_t i = 1; i < announced.size(); ++i) EXPECT_NE(announced[i], announced[i - 1]) << i;
  ASSERT_EQ(sys->CloseObject(task), 0);
}

tERROR TS_CALL ThrowingListener(hOBJECT, tDWORD, tDWORD, hOBJECT, hOBJECT, hOBJECT, void*,
                                tDWORD*) {
  throw std::runtime_error("listener gave up");
}

// A standard exception inside a state change is answered, traced, and leaves the task failed.
TEST_F(TaskTest, AnExceptionInsideAStateChangeFailsIt) {
  constexpr tIID kListenerIid = 7301;
  constexpr tPID kListenerPid = 7302;
  // Static storage starts as all null, so the class has no callback but the message one, and the
  // table stays valid after the registration call returns.
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&ThrowingListener);
  ASSERT_EQ(sys->RegisterClass(root, kListenerIid, kListenerPid, 0, 1, 0, callbacks,
                               ts::kCallbackCount, nullptr, 0, nullptr, 0, 0, 0),
            0);
  hOBJECT task = RunningTask();
  hOBJECT listener = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &listener, kListenerIid, kListenerPid, 0), 0);
  // Registered only after the task is running: the announcement of the start would otherwise
  // already throw and RunningTask would fail.
  ASSERT_EQ(sys->RegisterMessageHandler(listener, kMsgTaskStateChanged, 1, task, 0, 0, 0, 0), 0);
  host.ClearTraces();

  // The stop is announced from inside the state change, so the listener's exception surfaces
  // there. The task ends as failed, not stopped, and the exception's text goes into the trace.
  EXPECT_EQ(Method(task, 3, kTaskStateStopped), ts::errTaskStateFailed);
  EXPECT_EQ(TextsAt(400), std::vector<std::string>{"as	 SetState listener gave up"});
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), kTaskStateFailed);
  sys->CloseObject(listener);
  ASSERT_EQ(sys->CloseObject(task), 0);
}

}  // namespace
