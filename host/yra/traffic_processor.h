// The mail traffic processor of the Yra runtime, as far as its filters see it: a filter
// registry for each of IMAP, POP3 and SMTP, found through the service locator by interface
// 0xF119C768 with the protocol id as the query's parameter, and a log of every registration.
#pragma once

#include <memory>

#include "host/yra/filter_registry.h"

namespace host {

class ServiceLocator;

class TrafficProcessor {
 public:
  explicit TrafficProcessor(ServiceLocator& locator);  // registers the three registries
  ~TrafficProcessor();                                 // and takes them back
  TrafficProcessor(const TrafficProcessor&) = delete;
  TrafficProcessor& operator=(const TrafficProcessor&) = delete;

  // The registry of one of the three protocol ids; throws std::out_of_range for any other.
  FilterRegistry& Registry(uint32_t protocol);
  RegistrationLog& Log() { return log_; }

 private:
  ServiceLocator& locator_;
  RegistrationLog log_;
  FilterRegistry imap_;
  FilterRegistry pop3_;
  FilterRegistry smtp_;
};

}  // namespace host
