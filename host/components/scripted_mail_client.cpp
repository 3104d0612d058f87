/*
 * Plays a mail client for the host: it listens for the questions of one sender, records them and
 * replies with a settable answer. The constructor registers the class, makes an object that stores
 * a pointer back to the client, and starts listening; the static OnMessage gets from object to
 * client through that pointer. The mutex guards the question list and the answer function.
 */
#include "host/components/scripted_mail_client.h"

#include <cstring>
#include <stdexcept>

#include "plugin/records/record_types.h"

namespace host {
namespace {

// The object's instance data holds the client it belongs to.
ScriptedMailClient* ClientOf(hOBJECT obj) {
  ScriptedMailClient* client = nullptr;
  std::memcpy(&client, reinterpret_cast<const char*>(obj) + sizeof(tObjectHeader), sizeof client);
  return client;
}

}  // namespace

ScriptedMailClient::ScriptedMailClient(Host& host, hOBJECT sender)
    : host_(host), sender_(sender), answer_([](const Question&, const void*) { return 0; }) {
  const hOBJECT root = host_.Root();
  const tHostServices* sys = host_.Services();
  tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&ScriptedMailClient::OnMessage);
  tERROR err = sys->RegisterClass(root, ts::IID_MAIL_CLIENT, ts::PID_MAIL_CLIENT, 0, 1, 0,
                                  callbacks, ts::kCallbackCount, nullptr, 0, nullptr, 0,
                                  sizeof(ScriptedMailClient*), 0);
  if (err >= 0)
    err = sys->CreateObjectQuick(root, &object_, ts::IID_MAIL_CLIENT, ts::PID_MAIL_CLIENT, 0);
  if (err < 0) throw std::runtime_error("scripted mail client: no object");
  ScriptedMailClient* self = this;
  // Stored before the handler is registered, because OnMessage needs this pointer for the first
  // question that arrives.
  std::memcpy(reinterpret_cast<char*>(object_) + sizeof(tObjectHeader), &self, sizeof self);
  err = sys->RegisterMessageHandler(object_, ts::kMsgClassAskMailClient, 0, sender_, 0, 0, 0, 0);
  if (err < 0) {
    // The destructor does not run when the constructor throws, so the object is closed here.
    sys->CloseObject(object_);
    throw std::runtime_error("scripted mail client: not listening");
  }
}

ScriptedMailClient::~ScriptedMailClient() {
  const tHostServices* sys = host_.Services();
  // Undoes the constructor in reverse order: listening ends before the object is closed.
  sys->UnregisterMessageHandler(object_, ts::kMsgClassAskMailClient, sender_);
  sys->CloseObject(object_);
}

void ScriptedMailClient::SetAnswer(tERROR answer) {
  SetAnswer([answer](const Question&, const void*) { return answer; });
}

void ScriptedMailClient::SetAnswer(AnswerFn answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<ScriptedMailClient::Question> ScriptedMailClient::Questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

tERROR TS_CALL ScriptedMailClient::OnMessage(hOBJECT obj, tDWORD msg_class, tDWORD msg_id,
                                             hOBJECT sender, hOBJECT ctx, hOBJECT, void* buffer,
                                             tDWORD* size) {
  // The host also hands an object the messages sent on it; only questions are answered.
  if (msg_class != ts::kMsgClassAskMailClient) return ts::kOk;
  Question q;
  q.msg_id = msg_id;
  q.sender = sender;
  q.ctx = ctx;
  // `size` is compared as a pointer: TS_MSG_RECORD marks the buffer as a record, whose length then
  // comes from its registered type.
  q.is_record = size == TS_MSG_RECORD;
  if (q.is_record && buffer) {
    q.record_type = as::records::RecordTypeOf(buffer);
    const tRecordType* type = nullptr;
    if (obj->sys->FindRecordType(Host::Current()->Root(), q.record_type, &type) >= 0 && type) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      // Copied so that Questions() can show the record after the call has ended; a type that is
      // not found leaves it empty.
      q.record.assign(bytes, bytes + type->size);
    }
  }
  return ClientOf(obj)->Answer(std::move(q), buffer);
}

tERROR ScriptedMailClient::Answer(Question question, const void* buffer) {
  AnswerFn answer;
  {
    std::lock_guard lock(mutex_);
    questions_.push_back(question);
    // Copied so that it runs after the lock is released: an answer function may itself call
    // SetAnswer or Questions without deadlock.
    answer = answer_;
  }
  return answer(question, buffer);
}

}  // namespace host
