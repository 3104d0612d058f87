/*
 * Runs messages through one connection's filters. Open makes the filters, Deliver passes one
 * message object through them in that order, and Close releases them; the driver keeps its own
 * reference to the connection, so Open can follow Close.
 */
#include "host/yra/traffic_driver.h"

#include "host/yra/message_data.h"
#include "sdk/tessel/result_codes.h"

namespace host {
namespace {

// Preset into the result argument, so that a filter that did not write it can be told apart.
constexpr uint32_t kUnwritten = 0xFFFFFFFF;

}  // namespace

TrafficDriver::TrafficDriver(TrafficProcessor& processor, uint32_t protocol, uint32_t process_id,
                             uint32_t thread_id)
    : processor_(processor),
      protocol_(protocol),
      connection_(TrafficConnection::Create(process_id, thread_id)) {}

TrafficDriver::~TrafficDriver() {
  Close();
}

yra::result_t TrafficDriver::Open() {
  for (const auto& factory : processor_.Registry(protocol_).Factories()) {
    traffic_processing::IFilter* filter = nullptr;
    const yra::result_t err = factory->CreateFilter(connection_.get(), &filter);
    if (ts::Failed(err)) {
      // A filter handed over along with a failure is released here, as it does not get into
      // filters_.
      if (filter) filter->Release();
      return err;
    }
    if (!filter) return ts::errUnexpected;
    filters_.emplace_back(filter);
  }
  return ts::kOk;
}

TrafficDriver::Delivery TrafficDriver::Deliver(uint32_t direction, std::string_view message) {
  Delivery delivery;
  Ref<MessageData> data = MessageData::Create(message);
  for (const auto& filter : filters_) {
    uint32_t result = kUnwritten;
    const yra::result_t answer = filter->ProcessTrafficMessage(&direction, data.get(), &result);
    // A failing answer does not stop the round. The first non-zero answer is kept, but the last
    // written result: answers 0, 5, 7 give 5, while results 1, unwritten, 3 give 3.
    if (answer != ts::kOk && delivery.answer == ts::kOk) delivery.answer = answer;
    if (result != kUnwritten) delivery.result = result;
  }
  delivery.bytes = data->Bytes();
  delivery.replaced = data->ReplaceCount();
  return delivery;
}

void TrafficDriver::Close() {
  filters_.clear();
}

}  // namespace host
