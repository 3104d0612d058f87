/*
 * Sends whole mail messages through the host's traffic registries to a task and checks the request
 * the task gets, the answer and bytes that come back, and which filters are registered. A test
 * starts the task through the fixture, opens a driver for one protocol and delivers a message with
 * it. Seen() gives the request as the fixture's listener read it, and engine.checks tells how
 * often the scripted engine ran. The registration log gives the order in which registrations come
 * and go, so it is cleared just before the step to be measured.
 */
#include <gtest/gtest.h>

#include "plugin/task/task.h"
#include "tests/traffic/traffic_fixture.h"

namespace traffic_test {
namespace {

using ot::antispam::kTaskStatePaused;
using ot::antispam::kTaskStateRunning;
using ot::antispam::kTaskStateStopped;

constexpr uint32_t kUnwritten = 0xFFFFFFFF;

class Protocollers : public TrafficTest {};

TEST_F(Protocollers, EveryProtocolHandsItsMessagesToTheTaskToCheckAndMark) {
  StartTask();
  const struct {
    const char* name;
    tDWORD incoming_only;
    uint32_t protocol;
    uint32_t direction;
    // What the listener must read from the message object. Direction 0 gives incoming 1; direction
    // 0x100 gives 0, although its low byte is 0, so the whole word counts.
    tDWORD incoming, protocol_type, check_only;
    // checked stands for an engine run and replaced bytes, reported for one report message. The
    // SMTP row keeps them apart: it is marked like the others but sends no report.
    bool checked, reported;
  } cases[] = {
      {"IMAP", 0, tp::kProtocolImap, 0, 1, 3, 0, true, true},
      {"POP3", 0, tp::kProtocolPop3, 0, 1, 2, 0, true, true},
      // Check-only: marked, but neither reported nor counted.
      {"SMTP", 0, tp::kProtocolSmtp, 0, 1, 1, 1, true, false},
      // Any direction word but 0 is outgoing, which these settings leave alone.
      {"IMAP outgoing", 1, tp::kProtocolImap, 1, 0, 3, 0, false, false},
      {"POP3 outgoing", 1, tp::kProtocolPop3, 0x100, 0, 2, 0, false, false},
  };
  // Each row gets its own client number, 1001 with 1008 for the first, so a value left from an
  // earlier row cannot pass for the current one.
  uint32_t client = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cAntispamSettings settings;
    settings.CheckIncomingMessagesOnly = c.incoming_only;
    ASSERT_EQ(SetSettings(settings), 0);
    ++client;
    // Requests, messages and checks pile up over the rows, so each row compares only what was
    // added since these counts.
    const size_t seen_before = Seen().size();
    const size_t messages_before = host.Messages().size();
    const int checks_before = engine.checks;
    host::TrafficDriver driver(host.Traffic(), c.protocol, client, client + 7);
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_EQ(driver.FilterCount(), 1u);
    const auto delivery = driver.Deliver(c.direction, Message());
    EXPECT_EQ(delivery.answer, 0);
    EXPECT_EQ(delivery.result, 0u);

    const auto seen = Seen();
    // The request goes out for the outgoing rows too. That such a message is left alone is
    // therefore decided while the request is handled, not by holding the request back.
    ASSERT_EQ(seen.size(), seen_before + 1);
    const SeenRequest& s = seen.back();
    EXPECT_EQ(s.msg_id, 0u);
    EXPECT_TRUE(s.is_params_record);
    EXPECT_EQ(s.iid, ts::IID_IO);
    EXPECT_EQ(s.pid, ts::PID_MAIL_MESSAGE);
    EXPECT_EQ(s.origin, ts::kObjectOriginMailTraffic);
    EXPECT_EQ(s.incoming, c.incoming);
    EXPECT_EQ(s.os_pid, 49003u);
    EXPECT_EQ(s.mailer_pid, client);
    EXPECT_EQ(s.mailer_tid, client + 7);
    EXPECT_EQ(s.protocol_type, c.protocol_type);
    EXPECT_EQ(s.check_only, c.check_only);

    EXPECT_EQ(engine.checks - checks_before, c.checked ? 1 : 0);
    EXPECT_EQ(Marked(delivery.bytes), c.checked);
    EXPECT_EQ(delivery.replaced, c.checked ? 1u : 0u);
    if (!c.checked) {
      EXPECT_EQ(delivery.bytes, Message());
    }
    size_t reports = 0;
    const auto messages = host.Messages();
    for (size_t i = messages_before; i < messages.size(); ++i)
      if (messages[i].msg_class == ot::antispam::kMsgReport) ++reports;
    EXPECT_EQ(reports, c.reported ? 1u : 0u);
  }
}

// Both settings are tried with a task of their own. Under incoming-only an SMTP connection still
// opens, but no filter is attached to it, while IMAP and POP3 are registered either way.
TEST_F(Protocollers, IncomingOnlyLeavesSmtpUnregistered) {
  for (tDWORD incoming_only : {0u, 1u}) {
    SCOPED_TRACE(incoming_only);
    cAntispamSettings settings;
    settings.CheckIncomingMessagesOnly = incoming_only;
    StartTask(settings);
    EXPECT_EQ(Registrations(tp::kProtocolImap), 1u);
    EXPECT_EQ(Registrations(tp::kProtocolPop3), 1u);
    EXPECT_EQ(Registrations(tp::kProtocolSmtp), incoming_only ? 0u : 1u);
    host::TrafficDriver smtp(host.Traffic(), tp::kProtocolSmtp, 1, 2);
    ASSERT_EQ(smtp.Open(), 0);
    EXPECT_EQ(smtp.FilterCount(), incoming_only ? 0u : 1u);
    smtp.Close();
    // CloseTask also clears the handle, so the next round can create a new task and TearDown does
    // not close this one again.
    ASSERT_EQ(CloseTask(), 0);
  }
}

TEST_F(Protocollers, StopUnregistersSmtpThenPop3ThenImapAndPauseKeepsThem) {
  StartTask();
  ASSERT_EQ(SetState(kTaskStatePaused), 0);
  EXPECT_EQ(Registrations(tp::kProtocolSmtp), 1u);
  const auto registered = host.Traffic().Log().Events();
  // These three events are the registrations made by the start; a pause that touched the filters
  // would have added to them.
  ASSERT_EQ(registered.size(), 3u);
  host.Traffic().Log().Clear();

  ASSERT_EQ(SetState(kTaskStateStopped), 0);
  const auto events = host.Traffic().Log().Events();
  const uint32_t order[] = {tp::kProtocolSmtp, tp::kProtocolPop3, tp::kProtocolImap};
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].protocol, order[i]);
    EXPECT_FALSE(events[i].registered);
    // Registration ran IMAP, POP3, SMTP, so the stop walks that list backwards: event 0, SMTP,
    // must carry the cookie of registered[2].
    EXPECT_EQ(events[i].cookie, registered[2 - i].cookie);
  }
  // Everything the registration took has been given back.
  for (uint32_t protocol : order) EXPECT_EQ(host.Traffic().Registry(protocol).HeldReferences(), 0u);
  // The factories live in blocks of this allocator, so zero means that the last reference to each
  // of them is gone.
  EXPECT_EQ(host.Locator().Allocator().LiveBlocks(), 0u);

  // Stopped again: nothing left to unregister.
  ASSERT_EQ(SetState(kTaskStateStopped), 0);
  // The log was not cleared after the first stop, so its three events are still there and a fourth
  // would come from the second stop.
  EXPECT_EQ(host.Traffic().Log().Events().size(), 3u);
}

TEST_F(Protocollers, SettingsWhileRunningReplaceTheRegistration) {
  StartTask();
  // Opened under the first registration and kept open over the change, to show that a connection
  // does not lose its filter with the registration it came from.
  host::TrafficDriver before(host.Traffic(), tp::kProtocolPop3, 5, 6);
  ASSERT_EQ(before.Open(), 0);
  host.Traffic().Log().Clear();

  cAntispamSettings settings;
  // Incoming-only makes the two registrations differ: two protocols are added and three removed,
  // which gives the five events below.
  settings.CheckIncomingMessagesOnly = 1;
  ASSERT_EQ(SetSettings(settings), 0);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), kTaskStateRunning);
  // The new registration is in place before the old one goes.
  const auto events = host.Traffic().Log().Events();
  const struct {
    uint32_t protocol;
    bool registered;
  } expected[] = {{tp::kProtocolImap, true},
                  {tp::kProtocolPop3, true},
                  {tp::kProtocolSmtp, false},
                  {tp::kProtocolPop3, false},
                  {tp::kProtocolImap, false}};
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].protocol, expected[i].protocol);
    EXPECT_EQ(events[i].registered, expected[i].registered);
  }
  EXPECT_EQ(Registrations(tp::kProtocolSmtp), 0u);

  // Connections of either registration reach the task.
  host::TrafficDriver after(host.Traffic(), tp::kProtocolPop3, 7, 8);
  ASSERT_EQ(after.Open(), 0);
  // One message on the old connection and one on the new, which makes the two engine checks
  // expected at the end.
  for (host::TrafficDriver* driver : {&before, &after}) {
    const auto delivery = driver->Deliver(0, Message());
    EXPECT_EQ(delivery.answer, 0);
    EXPECT_TRUE(Marked(delivery.bytes));
  }
  EXPECT_EQ(engine.checks, 2);
}

// The connection keeps its filter when the task closes, so the delivery meets a filter whose task
// is gone. It must answer 1, leave the result unwritten and the bytes as they were, and not even
// create a message object.
TEST_F(Protocollers, MessageAfterTheTaskClosedAnswers1AndSendsNothing) {
  StartTask();
  host::TrafficDriver driver(host.Traffic(), tp::kProtocolImap, 5, 6);
  ASSERT_EQ(driver.Open(), 0);
  ASSERT_EQ(CloseTask(), 0);
  host.ClearMessages();
  // Counted after the close, so that objects freed with the task cannot hide one left behind by
  // the delivery.
  const size_t objects = host.ObjectCount();

  const auto delivery = driver.Deliver(0, Message());
  EXPECT_EQ(delivery.answer, 1);
  EXPECT_FALSE(delivery.result.has_value());
  EXPECT_EQ(delivery.bytes, Message());
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(host.ObjectCount(), objects);
  EXPECT_EQ(engine.checks, 0);
}

// Each failure while a message is on its way: the answer, the line the component tracer got
// (naming the exception and where it was thrown), nothing written into the result, and no
// message object left behind.
TEST_F(Protocollers, FailuresOnTheWayOfAMessageAnswerTheirCodes) {
  StartTask();
  const std::string prefix = "tessel_adapter::Filter::ProcessTrafficMessage";
  const struct {
    const char* name;
    // Runs when the connection is already open, so that the fault hits the message and not the
    // opening.
    void (*inject)(host::Host&, host::TrafficDriver&);
    tERROR answer;
    const char* traced;
    // Whether the host recorded a message. A refused send is still recorded; the other two
    // failures come before anything is sent.
    bool sent;
  } cases[] = {
      {"send refused",
       [](host::Host& h, host::TrafficDriver&) {
         h.faults().fail_send[ot::antispam::kMsgCheckTrafficMessage] = ts::errAlreadyExists;
       },
       static_cast<tERROR>(0x80010105),
       "CheckResultFailedException - 0x80010105 (Already exists). At "
       "legacy/Mail/Filters/Antispam/mail_protocollers/filter(38) ",
       true},
      {"message object refused",
       [](host::Host& h, host::TrafficDriver&) {
         // This exception carries no code, so errNoMemory does not come through: the answer is the
         // general errUnknownException and the trace has nothing between the dash and the full
         // stop.
         h.faults().fail_create[ts::IID_IO] = ts::errNoMemory;
       },
       ts::errUnknownException,
       "CheckFailedException - . At legacy/Mail/Filters/Antispam/mail_protocollers/filter(33) ",
       false},
      {"client unknown",
       [](host::Host&, host::TrafficDriver& d) {
         // Set on this row's own connection, so it ends with the driver and needs no reset. Unlike
         // the refused object, this failure's code is passed on as the answer.
         d.Connection().FailClientProcess(ts::errAccessDenied);
       },
       ts::errAccessDenied,
       "CheckResultFailedException - 0x80000045 (Access denied). At "
       "traffic_processing/traffic_monitor/connection_info_wrapper(20) ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::TrafficDriver driver(host.Traffic(), tp::kProtocolPop3, 5, 6);
    ASSERT_EQ(driver.Open(), 0);
    const size_t objects = host.ObjectCount();
    host.ClearTraces();
    host.ClearMessages();
    c.inject(host, driver);
    const auto delivery = driver.Deliver(0, Message());
    // Host faults outlast the driver, so they are cleared before the next row.
    host.faults() = host::Faults();
    EXPECT_EQ(delivery.answer, c.answer);
    EXPECT_FALSE(delivery.result.has_value());
    EXPECT_EQ(delivery.bytes, Message());
    EXPECT_EQ(host.ObjectCount(), objects);
    const auto lines = TracesAt(300);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, prefix + c.traced);
    EXPECT_EQ(host.Messages().empty(), !c.sent);
  }
  EXPECT_EQ(engine.checks, 0);
}

}  // namespace
}  // namespace traffic_test
