#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/filter.h"

#include "plugin/frame/result_text.h"
#include "plugin/frame/root.h"
#include "plugin/records/mc_process_params.h"
#include "sdk/tessel/ids.h"

namespace tessel_adapter {
namespace {

constexpr char kSource[] = "legacy/Mail/Filters/Antispam/mail_protocollers/filter";
constexpr int32_t kMakeMessageLine = 33;
constexpr int32_t kSendLine = 38;

// Closes the message object on every way out, a failed send included: it is a child of the
// root and would otherwise live as long as the host.
class MessageObject {
 public:
  MessageObject() = default;
  MessageObject(const MessageObject&) = delete;
  MessageObject& operator=(const MessageObject&) = delete;
  ~MessageObject() {
    if (handle_) handle_->sys->CloseObject(handle_);
  }
  hOBJECT* Slot() { return &handle_; }
  hOBJECT get() const { return handle_; }
  // A refused completion has ended the object already; the handle must not be closed again.
  void Forget() { handle_ = nullptr; }

 private:
  hOBJECT handle_ = nullptr;
};

}  // namespace

Filter::Filter(const yra::ObjectServices& services, traffic_processing::IConnection* connection,
               std::shared_ptr<const IProtocoller> protocoller,
               std::shared_ptr<TesselSharedObjectHolder> holder)
    : Object(services),
      holder_(std::move(holder)),
      connection_(yra::Ref<traffic_processing::IConnection>::Share(connection)),
      protocoller_(std::move(protocoller)) {}

yra::result_t Filter::QueryInterface(yra::iid_t iid, void** object) {
  return Answer(iid, traffic_processing::IID_FILTER, object);
}

yra::result_t Filter::ProcessTrafficMessage(const uint32_t* direction,
                                            traffic_processing::IMessageData* message,
                                            uint32_t* result) {
  if (!direction || !message) return ts::errParameterInvalid;
  try {
    // The section is left before an exception reaches the handler below.
    return holder_->WithTarget([&](hOBJECT task) -> yra::result_t {
      if (!task) return ts::kFalse;  // the task has closed
      SendToTask(task, direction, message);
      if (result) *result = 0;
      return ts::kOk;
    });
  } catch (...) {
    return as::ExceptionToResultTraced(Locator(), "tessel_adapter::Filter::ProcessTrafficMessage");
  }
}

void Filter::SendToTask(hOBJECT task, const uint32_t* direction,
                        traffic_processing::IMessageData* message) const {
  hOBJECT root = as::Root();
  as::Check(root != nullptr, {kSource, kMakeMessageLine, __func__});
  const tHostServices* sys = root->sys;
  MessageObject object;
  tERROR err = sys->CreateObject(root, object.Slot(), ts::IID_IO, ts::PID_MAIL_MESSAGE, 0);
  // The object reads the message when it is given the data; without it it would be empty.
  if (ts::Succeeded(err)) err = sys->SetPointer(object.get(), ts::pgTRAFFIC_MESSAGE_DATA, message);
  if (ts::Succeeded(err)) {
    err = sys->CreateObjectDone(object.get());
    if (ts::Failed(err)) object.Forget();
  }
  as::Check(ts::Succeeded(err) && object.get(), {kSource, kMakeMessageLine, __func__});

  protocoller_->FillMessageProperties(direction, connection_.get(), object.get());

  cMCProcessParams params;
  const tERROR sent = as::ToYraResult(
      task->sys->SendMsg(task, kMsgCheckTrafficMessage, 0, object.get(), &params, TS_MSG_RECORD));
  as::CheckResult(sent, {kSource, kSendLine, __func__});
}

}  // namespace tessel_adapter
