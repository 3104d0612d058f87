// What the updater's events object calls on the task.
#pragma once

#include "sdk/yra/base.h"

namespace ot::antispam {

class IUpdateEventsSink {
 public:
  virtual yra::result_t CheckInstalledComponent() = 0;
  virtual yra::result_t ComponentInstalled() = 0;
  virtual ~IUpdateEventsSink() = default;
};

}  // namespace ot::antispam
