// A scripted mail-client plug-in for tests: an object of its own plug-in class (registered
// through the host ABI, as a plug-in registers one) that receives every kMsgClassAskMailClient
// message and answers what the test set. Each question is kept with its record, and a test
// answer function sees the live record while the sender waits.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "host/runtime/host.h"

namespace host {

class ScriptedMailClient {
 public:
  struct Question {
    tDWORD msg_id = 0;
    hOBJECT sender = nullptr;
    hOBJECT ctx = nullptr;
    bool is_record = false;
    tDWORD record_type = 0;       // the record's type id, 0 when no record came
    std::vector<uint8_t> record;  // a copy of its bytes when the host knows the type
  };
  // `record` is the live buffer of the message (a record when `question.is_record`).
  using AnswerFn = std::function<tERROR(const Question& question, const void* record)>;

  // Listens to questions from `sender` and its descendants, or from anyone when null.
  explicit ScriptedMailClient(Host& host, hOBJECT sender = nullptr);
  ~ScriptedMailClient();  // stops listening and closes its object
  ScriptedMailClient(const ScriptedMailClient&) = delete;
  ScriptedMailClient& operator=(const ScriptedMailClient&) = delete;

  void SetAnswer(tERROR answer);  // 0 until set: "no plug-in has answered"
  void SetAnswer(AnswerFn answer);
  std::vector<Question> Questions() const;
  hOBJECT Object() const { return object_; }

 private:
  static tERROR TS_CALL OnMessage(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender,
                                  hOBJECT ctx, hOBJECT receive_point, void* buffer, tDWORD* size);
  tERROR Answer(Question question, const void* buffer);

  Host& host_;
  hOBJECT sender_;
  hOBJECT object_ = nullptr;
  mutable std::mutex mutex_;
  AnswerFn answer_;
  std::vector<Question> questions_;
};

}  // namespace host
