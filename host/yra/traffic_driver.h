// Plays one client connection through the traffic processor, the way a test needs it: open the
// connection (one filter from each factory registered for its protocol at that moment), hand
// the filters messages, read what they answered and what became of the bytes, close it.
// One driver belongs to one thread; drivers on different threads run at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/yra/traffic_connection.h"
#include "host/yra/traffic_processor.h"

namespace host {

class TrafficDriver {
 public:
  // What one message met on its way through the filters.
  struct Delivery {
    yra::result_t answer = 0;        // the first answer that was not 0, else 0
    std::optional<uint32_t> result;  // what the filters wrote into the result, if anything
    std::string bytes;               // the message as it goes on
    unsigned replaced = 0;           // how often a filter's message object replaced the bytes
  };

  TrafficDriver(TrafficProcessor& processor, uint32_t protocol, uint32_t process_id,
                uint32_t thread_id);
  ~TrafficDriver();  // closes the connection if still open
  TrafficDriver(const TrafficDriver&) = delete;
  TrafficDriver& operator=(const TrafficDriver&) = delete;

  // Asks every registered factory for a filter; answers the first failure (the filters made
  // until then stay) or 0.
  yra::result_t Open();
  size_t FilterCount() const { return filters_.size(); }
  Delivery Deliver(uint32_t direction, std::string_view message);
  // Releases the filters, and with them their references to the connection.
  void Close();

  TrafficConnection& Connection() { return *connection_; }

 private:
  TrafficProcessor& processor_;
  const uint32_t protocol_;
  Ref<TrafficConnection> connection_;
  std::vector<Ref<traffic_processing::IFilter>> filters_;
};

}  // namespace host
