/*
 * Makes the mail registration, first directly and then by starting a task, and checks that it is
 * either complete or wholly undone. Constructing MailProtocollers registers the custom properties
 * and then a filter factory for each protocol in turn; destroying it takes the factories out
 * again. The failure table breaks one step per test and compares the exception's source and the
 * registration log with the row. The fixture's TearDown looks for leftover registrations,
 * references and blocks after each direct test, so the tests themselves do not repeat that.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "host/yra/service_locator.h"
#include "plugin/frame/exceptions.h"
#include "plugin/frame/root.h"
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/mail_protocollers.h"
#include "plugin/task/task.h"
#include "tests/traffic/traffic_fixture.h"

namespace traffic_test {
namespace {

// The registration made on its own, with no other custom property registered before it.
class Registration : public frame_test::FrameTest {
 protected:
  // Only the root is set and the plugin entry is not run. The property rows of the failure table
  // count registrations from the first one, so anything registered here would shift them.
  void SetUp() override { as::SetRoot(root); }
  // The locals of the test body are destroyed by now, so a MailProtocollers made there has already
  // undone its work and anything still counted is a leak.
  void TearDown() override {
    for (uint32_t protocol : {tp::kProtocolImap, tp::kProtocolPop3, tp::kProtocolSmtp}) {
      EXPECT_EQ(host.Traffic().Registry(protocol).RegistrationCount(), 0u);
      EXPECT_EQ(host.Traffic().Registry(protocol).HeldReferences(), 0u);
    }
    EXPECT_EQ(host.Locator().Allocator().LiveBlocks(), 0u);
    frame_test::FrameTest::TearDown();
  }

  // Initialised while the fixture is constructed, before SetUp, so root must be ready once the
  // base class is.
  std::shared_ptr<tessel_adapter::TesselSharedObjectHolder> holder =
      std::make_shared<tessel_adapter::TesselSharedObjectHolder>(root);
};

TEST_F(Registration, RegistersTheSixPropertiesAndAFactoryPerProtocol) {
  {
    // With false all three protocols are registered. The scope ends before the second
    // registration, which would otherwise find two IMAP factories instead of one.
    tessel_adapter::MailProtocollers protocollers(&host.Locator(), false, holder);
    const char* names[] = {"MESSAGE_IS_INCOMING", "MAILMESSAGE_OS_PID", "MAILER_PID",
                           "MAILER_TID",          "MESSAGE_CHECK_ONLY", "PROTOCOL_TYPE"};
    for (const char* name : names) EXPECT_TRUE(host.CustomPropertyId(name).has_value()) << name;
    // The upper 12 bits of a property id hold its type; the mask drops the lower 20, which differ
    // from property to property.
    EXPECT_EQ(*host.CustomPropertyId("MESSAGE_IS_INCOMING") & 0xFFF00000, ts::kCustomPropBool);
    EXPECT_EQ(*host.CustomPropertyId("MAILER_TID") & 0xFFF00000, ts::kCustomPropDword);
    for (uint32_t protocol : {tp::kProtocolImap, tp::kProtocolPop3, tp::kProtocolSmtp})
      EXPECT_EQ(host.Traffic().Registry(protocol).RegistrationCount(), 1u);
    EXPECT_EQ(host.Locator().Allocator().LiveBlocks(), 3u);  // the three factories
  }
  // The filter factories answer their own interface and no other.
  tessel_adapter::MailProtocollers protocollers(&host.Locator(), true, holder);
  auto factories = host.Traffic().Registry(tp::kProtocolImap).Factories();
  ASSERT_EQ(factories.size(), 1u);
  // Starts as a non-null value, so the null check proves that a refused query clears the pointer.
  void* asked = reinterpret_cast<void*>(1);
  EXPECT_EQ(factories[0]->QueryInterface(tp::IID_FILTER, &asked), ts::errInterfaceNotSupported);
  EXPECT_EQ(asked, nullptr);
  // Interface id 0 is answered like the factory's own id, with the same object.
  for (yra::iid_t iid : {0u, tp::IID_FILTER_FACTORY}) {
    ASSERT_EQ(factories[0]->QueryInterface(iid, &asked), ts::kOk);
    EXPECT_EQ(asked, factories[0].get());
    // A successful query adds a reference; without this release the factory's block would still be
    // live in TearDown.
    factories[0]->Release();
  }
}

// Every step that can fail: the exception and where it was thrown, and nothing registered
// afterwards (TearDown), also what the protocols before had registered already.
enum class Fault { Property, Registry, Factory, Registrar, Registering };
// One step made to fail, what the exception must then say, and how far the registration had come.
struct FailureCase {
  const char* name;
  Fault fault;
  unsigned nth;  // which property, which allocation
  const char* exception;
  const char* file;
  int32_t line;
  tERROR code;  // 0: the exception carries none
  // Follows from the order IMAP, POP3, SMTP: a POP3 failure leaves 1 to undo and an SMTP failure
  // 2. Property failures leave 0, because the properties come before the protocols.
  size_t registered_before;
};

constexpr char kProperties[] = "legacy/Mail/Filters/Antispam/mail_protocollers/protocollers";
// File and line must match what the exceptions report, so a throw that moves in the plugin needs
// its row changed. For the properties the line is 17 + nth: 18, 20 and 23.
const FailureCase kFailures[] = {
    {"first_property", Fault::Property, 1, "CheckFailedException", kProperties, 18, 0, 0},
    {"third_property", Fault::Property, 3, "CheckFailedException", kProperties, 20, 0, 0},
    {"sixth_property", Fault::Property, 6, "CheckFailedException", kProperties, 23, 0, 0},
    {"pop3_registry", Fault::Registry, 0, "CheckResultFailedException",
     "legacy/Mail/Filters/Antispam/mail_protocollers/mail_protocollers", 34, ts::errAccessDenied,
     1},
    {"pop3_factory", Fault::Factory, 2, "CheckResultFailedException",
     "legacy/Mail/Filters/Antispam/mail_protocollers/filter_factory", 14, ts::errNoMemory, 1},
    {"smtp_registrar", Fault::Registrar, 0, "CheckResultFailedException",
     "traffic_processing/protocollers/mail/scoped_filter_registrator", 29, ts::errNotFound, 2},
    {"smtp_registering", Fault::Registering, 0, "CheckResultFailedException",
     "traffic_processing/helpers/scoped_interface_registrator", 15, ts::errLocked, 2},
};

class RegistrationFailure : public Registration, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Must run before MailProtocollers is constructed, since the constructor does all the steps.
  void Inject(const FailureCase& c) {
    host::FilterRegistry& smtp = host.Traffic().Registry(tp::kProtocolSmtp);
    switch (c.fault) {
      case Fault::Property:  // this host has registered no custom property before
        host.faults().fail_custom_prop = c.nth;
        break;
      case Fault::Registry:
        host.Locator().Refuse(tp::IID_FILTER_REGISTRY, tp::kProtocolPop3, c.code);
        break;
      case Fault::Factory:
        // Counts the allocator's blocks: IMAP's factory takes the first, so 2 hits the one for
        // POP3.
        host.Locator().Allocator().FailAllocation(c.nth, c.code);
        break;
      case Fault::Registrar:
        smtp.RefuseRegistrar(c.code);
        break;
      case Fault::Registering:
        smtp.RefuseRegistration(c.code);
        break;
    }
  }
};

TEST_P(RegistrationFailure, ThrowsWithItsSourceAndUndoesTheRest) {
  const FailureCase& c = GetParam();
  Inject(c);
  try {
    tessel_adapter::MailProtocollers protocollers(&host.Locator(), false, holder);
    // FAIL returns from the test, so the checks after the try block run only when an exception was
    // thrown.
    FAIL() << "no exception";
  } catch (const yra::Exception& e) {
    EXPECT_STREQ(e.what(), c.exception);
    EXPECT_EQ(e.File(), c.file);
    EXPECT_EQ(e.Line(), c.line);
    if (c.code) {
      // Only the coded exceptions derive from this type; rows with code 0 skip the cast.
      const auto* coded = dynamic_cast<const yra::ResultCodeException*>(&e);
      ASSERT_NE(coded, nullptr);
      EXPECT_EQ(coded->Code(), c.code);
    }
  }
  // A refused allocation is traced where the object was to be made.
  const auto lines = host.Traces();
  const bool traced = !lines.empty() && lines[0].text.rfind(
                                            "Exception during object construction: "
                                            "CheckResultFailedException - 0x80000041",
                                            0) == 0;
  EXPECT_EQ(traced, c.fault == Fault::Factory);
  // What was registered before the failure was unregistered again, in reverse order.
  const auto events = host.Traffic().Log().Events();
  // Each registration has its counterpart. With 2 registered the events are IMAP in, POP3 in, POP3
  // out, IMAP out, so event i is matched with event 3 - i.
  ASSERT_EQ(events.size(), 2 * c.registered_before);
  for (size_t i = 0; i < c.registered_before; ++i) {
    EXPECT_TRUE(events[i].registered);
    EXPECT_FALSE(events[events.size() - 1 - i].registered);
    EXPECT_EQ(events[i].protocol, events[events.size() - 1 - i].protocol);
  }
}

// GoogleTest builds the test name from this, so row names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, RegistrationFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& row) { return std::string(row.param.name); });

// Through the task: its start fails with the exception's trace line, and the task neither
// stays registered nor subscribed. Once the fault is gone it starts.
class TaskStart : public TrafficTest {};

TEST_F(TaskStart, RefusedRegistrationFailsTheStartAndLeavesNothingBehind) {
  CreateTask();
  host.ClearTraces();
  host.ClearMessages();
  // SMTP comes last, so IMAP and POP3 are registered when this fails and the failed start has to
  // take them back.
  host.Traffic().Registry(tp::kProtocolSmtp).RefuseRegistration(ts::errLocked);
  EXPECT_EQ(SetState(ot::antispam::kTaskStateRunning), ts::errTaskStateFailed);
  EXPECT_EQ(sys->GetNumber(task, ts::pgTASK_STATE), ot::antispam::kTaskStateFailed);
  const auto lines = TracesAt(400);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "as\t SetState CheckResultFailedException");
  for (uint32_t protocol : {tp::kProtocolImap, tp::kProtocolPop3, tp::kProtocolSmtp})
    EXPECT_EQ(Registrations(protocol), 0u);
  for (const auto& h : host.Handlers()) EXPECT_NE(h.handler, task);
  EXPECT_TRUE(host.Messages().empty());  // an exception announces nothing

  // Code 0 lifts the refusal. The same task object is then started again, straight from the failed
  // state.
  host.Traffic().Registry(tp::kProtocolSmtp).RefuseRegistration(0);
  ASSERT_EQ(SetState(ot::antispam::kTaskStateRunning), 0);
  EXPECT_EQ(Registrations(tp::kProtocolSmtp), 1u);
}

}  // namespace
}  // namespace traffic_test
