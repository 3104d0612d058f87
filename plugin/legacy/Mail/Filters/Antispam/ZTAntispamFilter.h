// The verdict engine behind the registered filter class: it rates one message with the engine
// service and the plug-in's own checks, trains on messages, and keeps the engine's local
// database of banned messages.
//
// The check pipeline has not been built into it yet: until then every operation is the
// engine interface's own (errNotImplemented), so a filter running this engine fails each
// check plainly and never reports a verdict it did not reach.
#pragma once

#include <memory>

#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"

namespace antispam_impl {

class CZTAntispamFilter : public CAntispamFilter {
 public:
  CZTAntispamFilter() = default;
  ~CZTAntispamFilter() override;
};

// The build's engine factory (what MakeEngine calls unless a test replaced it). Null when the
// engine cannot be allocated.
std::shared_ptr<CAntispamFilter> MakeZTAntispamFilter();

}  // namespace antispam_impl
