#include "plugin/legacy/Mail/Filters/Antispam/ZTAntispamFilter.h"

#include <new>

namespace antispam_impl {

CZTAntispamFilter::~CZTAntispamFilter() = default;

// ---- registration: the one engine the build makes ---------------------------------------------

std::shared_ptr<CAntispamFilter> MakeZTAntispamFilter() {
  try {
    return std::make_shared<CZTAntispamFilter>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace antispam_impl
