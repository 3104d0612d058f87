#include <gtest/gtest.h>

#include <string>

#include "host/yra/message_data.h"
#include "message_fixture.h"

namespace {

// A mail message of the traffic: the stream object is made the way a traffic filter makes it,
// with the processor's message data set before the object is completed.
class TrafficMessage : public host_message_test::MessageHost {
 protected:
  tERROR Make(traffic_processing::IMessageData* data, hOBJECT* io) {
    tERROR err = sys->CreateObject(root, io, ts::IID_IO, ts::PID_MAIL_MESSAGE, 0);
    if (err < 0) return err;
    err = sys->SetPointer(*io, ts::pgTRAFFIC_MESSAGE_DATA, data);
    if (err < 0) {
      sys->CloseObject(*io);
      *io = nullptr;
      return err;
    }
    return sys->CreateObjectDone(*io);
  }
};

TEST_F(TrafficMessage, ReadsTheMessageDataAndWritesBackOnlyWhatChanged) {
  const std::string original = "Subject: Hello\r\n\r\nbody\r\n";
  host::Ref<host::MessageData> data = host::MessageData::Create(original);
  hOBJECT io = nullptr;
  ASSERT_EQ(Make(data.get(), &io), ts::kOk);
  EXPECT_EQ(sys->GetPointer(io, ts::pgTRAFFIC_MESSAGE_DATA), data.get());
  EXPECT_EQ(Read(io), original);

  // Flushing an unchanged message leaves the processor's bytes alone.
  EXPECT_EQ(Flush(io), original);
  EXPECT_EQ(data->ReplaceCount(), 0u);

  ASSERT_EQ(Set(View(io), ts::pgMESSAGE_X_PROP_SET, u"X-SpamFlt-Status: Spam"), ts::kOk);
  const std::string marked = "Subject: Hello\r\nX-SpamFlt-Status: Spam\r\n\r\nbody\r\n";
  EXPECT_EQ(Flush(io), marked);
  EXPECT_EQ(data->ReplaceCount(), 1u);
  EXPECT_EQ(data->Bytes(), marked);

  // The object held a reference of its own to the data, and gives it back when it closes.
  data->AddRef();
  EXPECT_EQ(data->Release(), 2u);
  ASSERT_EQ(sys->CloseObject(io), ts::kOk);
  data->AddRef();
  EXPECT_EQ(data->Release(), 1u);
}

TEST_F(TrafficMessage, UnreadableMessageDataRefusesTheObject) {
  host::Ref<host::MessageData> data = host::MessageData::Create("Subject: x\r\n\r\n");
  data->FailReads(ts::errAccessDenied);
  hOBJECT io = nullptr;
  EXPECT_EQ(Make(data.get(), &io), ts::errAccessDenied);
  EXPECT_EQ(Make(nullptr, &io), ts::errParameterInvalid);
  EXPECT_EQ(host.ObjectCount(), 1u);  // the root alone
}

}  // namespace
