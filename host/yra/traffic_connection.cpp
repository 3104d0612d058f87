/*
 * Holds a client's process and thread ids in a reference-counted object, which starts with one
 * reference that Create passes to its caller. The ids are constant, and the count and the injected
 * fault are atomics, so the methods take no lock.
 */
#include "host/yra/traffic_connection.h"

#include "sdk/tessel/result_codes.h"

namespace host {

Ref<TrafficConnection> TrafficConnection::Create(uint32_t process_id, uint32_t thread_id) {
  return Ref<TrafficConnection>(new TrafficConnection(process_id, thread_id));
}

uint32_t TrafficConnection::AddRef() {
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32_t TrafficConnection::Release() {
  // The release half publishes this thread's writes, and the acquire half lets the last holder see
  // them before the delete.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

yra::result_t TrafficConnection::QueryInterface(yra::iid_t iid, void** object) {
  if (!object) return ts::errParameterInvalid;
  *object = nullptr;
  if (iid != 0 && iid != traffic_processing::IID_CONNECTION) return ts::errInterfaceNotSupported;
  AddRef();
  *object = static_cast<traffic_processing::IConnection*>(this);
  return ts::kOk;
}

yra::result_t TrafficConnection::GetClientProcess(uint32_t* process_id, uint32_t* thread_id) {
  if (!process_id || !thread_id) return ts::errParameterInvalid;
  // Only a negative code is a fault; it is loaded once, so the value tested is the value answered.
  if (const yra::result_t fault = fault_.load(); fault < 0) return fault;
  *process_id = process_id_;
  *thread_id = thread_id_;
  return ts::kOk;
}

void TrafficConnection::FailClientProcess(yra::result_t code) {
  fault_.store(code);
}

}  // namespace host
