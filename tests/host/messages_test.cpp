/*
 * Sends messages between four test objects and checks who receives them, what the sender gets back
 * and what the host logs. Receivers note each message in Events() and answer with MessageResult();
 * both live outside the fixture, so they are reset before each test. Registered handlers widen the
 * circle of receivers, and fault entries make single calls fail. The log from host.Messages() is
 * read after the sends it is to show.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/base/heap.h"
#include "test_class.h"

namespace {

using host_test::Events;

// The message object is a child of owner, while handler and stranger hang directly under the root.
// The tests on reach depend on this tree.
class HostMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    Events().clear();
    host_test::MessageResult() = 0;
    ASSERT_EQ(host_test::RegisterTestClass(root), 0);
    ASSERT_EQ(sys->CreateObjectQuick(root, &owner, host_test::kTestIid, 0, 0), 0);
    ASSERT_EQ(sys->CreateObjectQuick(owner, &message, host_test::kTestIid, 0, 0), 0);
    ASSERT_EQ(sys->CreateObjectQuick(root, &handler, host_test::kTestIid, 0, 0), 0);
    ASSERT_EQ(sys->CreateObjectQuick(root, &stranger, host_test::kTestIid, 0, 0), 0);
    // Creating the four objects runs callbacks that are noted too, so the list is emptied once
    // more.
    Events().clear();
  }

  host::Host host;
  hOBJECT root = host.Root();
  const tHostServices* sys = root->sys;
  hOBJECT owner = nullptr, message = nullptr, handler = nullptr, stranger = nullptr;
};

// A handler is known by its object, message class and sender, so the same three are refused a
// second time. Class 0x100 appears as 256 in the events. The stranger does not descend from owner,
// so the handler stays silent for it.
TEST_F(HostMessages, ReachTheObjectAndHandlersWhoseSenderIsItOrAnAncestor) {
  ASSERT_EQ(sys->RegisterMessageHandler(handler, 0x100, 1, owner, 0, 0, 0, 0), 0);
  EXPECT_EQ(sys->RegisterMessageHandler(handler, 0x100, 1, owner, 0, 0, 0, 0),
            ts::errAlreadyExists);

  EXPECT_EQ(sys->SendMsg(message, 0x100, 5, nullptr, nullptr, nullptr), 0);  // child of owner
  EXPECT_EQ(Events(), (std::vector<std::string>{"msg:256", "msg:256"}));     // itself + handler

  Events().clear();
  EXPECT_EQ(sys->SendMsg(stranger, 0x100, 5, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"msg:256"}));  // only its own callback

  Events().clear();
  EXPECT_EQ(sys->UnregisterMessageHandler(handler, 0x100, owner), 0);
  EXPECT_EQ(sys->UnregisterMessageHandler(handler, 0x100, owner), ts::kFalse);  // nothing left
  EXPECT_EQ(sys->SendMsg(message, 0x100, 5, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"msg:256"}));
}

TEST_F(HostMessages, AnswerTheReceiversResultAndLogEverySend) {
  host_test::MessageResult() = 1;
  uint8_t bytes[3] = {1, 2, 3};
  tDWORD size = sizeof bytes;
  EXPECT_EQ(sys->SendMsg(owner, 0x28C7EE3A, 0, message, bytes, &size), 1);
  host_test::MessageResult() = ts::errAccessDenied;
  EXPECT_EQ(sys->SendMsg(owner, 0x200, 9, nullptr, nullptr, nullptr), ts::errAccessDenied);
  // Makes sends of this class fail before delivery. The log still gets an entry with the failing
  // result, which is why it has three entries but Events() only two.
  host.faults().fail_send[0x300] = ts::errUnexpected;
  EXPECT_EQ(sys->SendMsg(owner, 0x300, 0, nullptr, nullptr, nullptr), ts::errUnexpected);

  const auto log = host.Messages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].msg_class, 0x28C7EE3Au);
  EXPECT_EQ(log[0].object, owner);
  EXPECT_EQ(log[0].ctx, message);
  EXPECT_EQ(log[0].record, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(log[0].result, 1);
  EXPECT_EQ(log[1].msg_id, 9u);
  EXPECT_EQ(log[2].result, ts::errUnexpected);
  EXPECT_EQ(Events().size(), 2u);  // the failed send reached nobody
}

TEST_F(HostMessages, RecordBuffersAreLoggedWithTheirTypeAndBytes) {
  struct FakeRecord {
    const void* table;
    tDWORD tag;
    tDWORD value;
  };
  // Gives the host the size and the functions to construct, destroy and copy such a record. The
  // copy must succeed for the bytes to reach the log.
  tRecordType type{0x9C550500, sizeof(FakeRecord), [](void* m, tDWORD) { new (m) FakeRecord{}; },
                   [](void*) {},
                   [](void* t, const void* s) -> tERROR {
                     *static_cast<FakeRecord*>(t) = *static_cast<const FakeRecord*>(s);
                     return 0;
                   }};
  host.RegisterRecordType(type);
  host.SetRecordTypeOf([](const void*) -> tDWORD { return 0x9C550500; });
  FakeRecord record{nullptr, 1, 77};
  // TS_MSG_RECORD stands where a size pointer would be: the buffer is a record, and its length
  // comes from the registered type.
  EXPECT_EQ(sys->SendMsg(owner, 0x3E006BBE, 0, nullptr, &record, TS_MSG_RECORD), 0);
  const auto log = host.Messages();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].is_record);
  EXPECT_EQ(log[0].record_type, 0x9C550500u);
  ASSERT_EQ(log[0].record.size(), sizeof(FakeRecord));
  FakeRecord copy;
  // The log holds plain bytes, so they are copied into a real record before a field is read.
  std::memcpy(&copy, log[0].record.data(), sizeof copy);
  EXPECT_EQ(copy.value, 77u);
}

TEST_F(HostMessages, HandlersEndWithTheirObjectAndBadArgumentsAreRefused) {
  ASSERT_EQ(sys->RegisterMessageHandler(handler, 0x100, 1, owner, 0, 0, 0, 0), 0);
  host.faults().fail_register_handler[0x101] = ts::errNoMemory;
  EXPECT_EQ(sys->RegisterMessageHandler(handler, 0x101, 1, owner, 0, 0, 0, 0), ts::errNoMemory);
  // Has a valid service pointer but was never created by the host, which must notice this both as
  // sender and as receiver.
  tObjectHeader stale{nullptr, sys, 0};
  EXPECT_EQ(sys->RegisterMessageHandler(handler, 0x102, 1, &stale, 0, 0, 0, 0),
            ts::errParameterInvalid);
  EXPECT_EQ(sys->SendMsg(&stale, 0x100, 0, nullptr, nullptr, nullptr), ts::errParameterInvalid);
  // Only the first of the three registrations took hold. Closing the handler's object must remove
  // it, or a later send would call an object that is gone.
  ASSERT_EQ(host.Handlers().size(), 1u);
  ASSERT_EQ(sys->CloseObject(handler), 0);
  EXPECT_TRUE(host.Handlers().empty());
}

}  // namespace
