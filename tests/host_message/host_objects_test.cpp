/*
 * Exercises the objects the host offers to a plugin through the same system calls a plugin makes.
 * A process object answers with the user name stored in the host's table, and each kind of object
 * reports its interface and plugin id. The scripted mail client stands in for the user: it replies
 * to questions sent to the object it is bound to and records them for later inspection.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/components/process_info.h"
#include "host/components/scripted_mail_client.h"
#include "message_fixture.h"
#include "plugin/records/ask_plugin.h"

namespace {

class HostObjects : public host_message_test::MessageHost {
 public:
  // What the filter does to learn who runs a process.
  tERROR UserOf(tDWORD pid, std::u16string* name) {
    hOBJECT process = nullptr;
    tERROR err = sys->CreateObject(root, &process, ts::IID_PROCESS, 0, 0);
    if (err < 0) return err;
    // The pid is set between CreateObject and CreateObjectDone, so it is in place when the object
    // is completed.
    sys->SetNumber(process, ts::pgPROCESS_ID, pid);
    err = sys->CreateObjectDone(process);
    if (err < 0) return err;
    tDWORD size = 0;
    // The call with no buffer asks for the size, which is in bytes and counts the terminating
    // zero. For "anna.berg" that is 20 bytes: 10 units are allocated and pop_back leaves 9. Any
    // other result, such as errNotFound, skips the second call and leaves the name untouched.
    err = sys->GetString(process, &size, ts::pgPROCESS_USER_NAME, nullptr, 0, ts::cpUnicode);
    if (err == ts::errBufferTooSmall) {
      name->assign(size / 2, u'\0');
      err = sys->GetString(process, &size, ts::pgPROCESS_USER_NAME, name->data(), size,
                           ts::cpUnicode);
      name->pop_back();
    }
    sys->CloseObject(process);
    return err;
  }
};

TEST_F(HostObjects, ProcessInfoAnswersFromTheHostsTable) {
  auto table = host::ProcessInfoClass::Of(host);
  ASSERT_NE(table, nullptr);
  table->SetUserName(4242, u"anna.berg");
  std::u16string name;
  EXPECT_EQ(UserOf(4242, &name), ts::kOk);
  EXPECT_EQ(name, u"anna.berg");
  EXPECT_EQ(UserOf(7, &name), ts::errNotFound);
  table->ForgetUserName(4242);
  // UserOf makes a new process object per call, so this answer reflects the table after the
  // removal and not an object from before.
  EXPECT_EQ(UserOf(4242, &name), ts::errNotFound);
}

TEST_F(HostObjects, EveryObjectAnswersItsInterfaceAndPluginIds) {
  hOBJECT io = Stream("Subject: x\r\n\r\n");
  hOBJECT os = View(io);
  hOBJECT process = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &process, ts::IID_PROCESS, 0, 0), ts::kOk);
  host::ScriptedMailClient client(host);
  // A process object reports plugin id 0, and the root object reports 0 for both ids.
  const struct {
    hOBJECT obj;
    tDWORD iid, pid;
  } cases[] = {
      {io, ts::IID_IO, ts::PID_MAIL_MESSAGE},
      {os, ts::IID_OS, ts::PID_MSOE},
      {process, ts::IID_PROCESS, 0},
      {client.Object(), ts::IID_MAIL_CLIENT, ts::PID_MAIL_CLIENT},
      {root, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iid);
    EXPECT_EQ(sys->GetNumber(c.obj, ts::pgINTERFACE_ID), c.iid);
    EXPECT_EQ(sys->GetNumber(c.obj, ts::pgPLUGIN_ID), c.pid);
  }
}

TEST_F(HostObjects, ScriptedMailClientAnswersQuestionsAndKeepsThem) {
  hOBJECT asker = Stream("");
  hOBJECT other = Stream("");
  host::ScriptedMailClient client(host, asker);
  cAntispamAskPlugin ask;
  ask.MailerPid = 4242;
  ask.ProtocolType = 3;

  // Before SetAnswer is called the reply is 0.
  EXPECT_EQ(sys->SendMsg(asker, ts::kMsgClassAskMailClient, 0, nullptr, &ask, TS_MSG_RECORD), 0);
  client.SetAnswer(1);
  EXPECT_EQ(sys->SendMsg(asker, ts::kMsgClassAskMailClient, 0, nullptr, &ask, TS_MSG_RECORD), 1);
  // An answer can also be a function, which sees the question and the raw record. Checking the
  // record type first makes the cast value meaningful.
  client.SetAnswer([](const host::ScriptedMailClient::Question& q, const void* record) {
    const auto* a = static_cast<const cAntispamAskPlugin*>(record);
    return q.record_type == cAntispamAskPlugin::kTypeId && a->MailerPid == 4242 ? 1 : 0;
  });
  EXPECT_EQ(sys->SendMsg(asker, ts::kMsgClassAskMailClient, 7, asker, &ask, TS_MSG_RECORD), 1);
  // Questions from elsewhere, and other messages, do not reach it.
  EXPECT_EQ(sys->SendMsg(other, ts::kMsgClassAskMailClient, 0, nullptr, &ask, TS_MSG_RECORD), 0);
  EXPECT_EQ(sys->SendMsg(asker, 0x3E006BBE, 0, nullptr, &ask, TS_MSG_RECORD), 0);

  const auto questions = client.Questions();
  // Only the three questions sent to the asker are kept, in order. Index 2 is the one sent with id
  // 7 and a sender.
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[2].msg_id, 7u);
  EXPECT_EQ(questions[2].sender, asker);
  EXPECT_EQ(questions[2].ctx, asker);
  EXPECT_TRUE(questions[2].is_record);
  EXPECT_EQ(questions[2].record_type, cAntispamAskPlugin::kTypeId);
}

}  // namespace
