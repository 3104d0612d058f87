// One filter factory registered with the filter registry of its protocol, for as long as this
// object lives.
#pragma once

#include "sdk/yra/ref.h"
#include "sdk/yra/traffic_processing.h"

namespace tessel_adapter {

// The key the anti-spam filters register under.
constexpr traffic_processing::FilterKey kAntispamFilterKey = {0xFE9F9B28, 0};

class scoped_interface_registrator {
 public:
  // Registers `factory` with the registrar of `registry`; throws CheckResultFailedException
  // when the registrar cannot be had or refuses the factory, leaving nothing registered.
  scoped_interface_registrator(traffic_processing::IFilterRegistry* registry,
                               traffic_processing::IFilterFactory* factory);
  // Ends the registration.
  ~scoped_interface_registrator();
  scoped_interface_registrator(const scoped_interface_registrator&) = delete;
  scoped_interface_registrator& operator=(const scoped_interface_registrator&) = delete;

 private:
  yra::Ref<traffic_processing::IFilterRegistrar> registrar_;
  uint32_t cookie_ = 0;
  yra::Ref<traffic_processing::IFilterRegistry> registry_;
};

}  // namespace tessel_adapter
