/*
 * Publishes one filter registry per mail protocol through the service locator for as long as the
 * processor lives; the registries are all given the same log.
 */
#include "host/yra/traffic_processor.h"

#include <stdexcept>

#include "host/yra/service_locator.h"

namespace host {

TrafficProcessor::TrafficProcessor(ServiceLocator& locator)
    : locator_(locator),
      imap_(traffic_processing::kProtocolImap, log_),
      pop3_(traffic_processing::kProtocolPop3, log_),
      smtp_(traffic_processing::kProtocolSmtp, log_) {
  // The protocol id as the parameter keeps the three entries under one interface id apart.
  for (FilterRegistry* r : {&imap_, &pop3_, &smtp_})
    locator_.Register(traffic_processing::IID_FILTER_REGISTRY,
                      static_cast<traffic_processing::IFilterRegistry*>(r), r->Protocol());
}

TrafficProcessor::~TrafficProcessor() {
  // Runs before the members are destroyed, so the locator is not left with pointers to dead
  // registries.
  for (FilterRegistry* r : {&imap_, &pop3_, &smtp_})
    locator_.Unregister(traffic_processing::IID_FILTER_REGISTRY, r->Protocol());
}

FilterRegistry& TrafficProcessor::Registry(uint32_t protocol) {
  for (FilterRegistry* r : {&imap_, &pop3_, &smtp_})
    if (r->Protocol() == protocol) return *r;
  throw std::out_of_range("no filter registry for this protocol");
}

}  // namespace host
