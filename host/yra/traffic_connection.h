// A client connection of the traffic processor (traffic_processing::IConnection): the mail
// client's process and thread. Reference counted; deletes itself when the last reference goes.
#pragma once

#include <atomic>
#include <mutex>

#include "host/yra/io.h"
#include "sdk/yra/traffic_processing.h"

namespace host {

class TrafficConnection final : public traffic_processing::IConnection {
 public:
  // The caller holds the one reference of the new object.
  static Ref<TrafficConnection> Create(uint32_t process_id, uint32_t thread_id);

  uint32_t AddRef() override;
  uint32_t Release() override;
  yra::result_t QueryInterface(yra::iid_t iid, void** object) override;
  yra::result_t GetClientProcess(uint32_t* process_id, uint32_t* thread_id) override;

  // Fault injection: GetClientProcess answers `code` (0 switches it off).
  void FailClientProcess(yra::result_t code);
  uint32_t References() const { return refs_.load(); }

 private:
  TrafficConnection(uint32_t process_id, uint32_t thread_id)
      : process_id_(process_id), thread_id_(thread_id) {}
  ~TrafficConnection() = default;

  std::atomic<uint32_t> refs_{1};
  const uint32_t process_id_;
  const uint32_t thread_id_;
  std::atomic<yra::result_t> fault_{0};
};

}  // namespace host
