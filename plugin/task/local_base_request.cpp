#include "plugin/task/local_base_request.h"

namespace ot::antispam {

// The ban and unban operations of the filter object are not built yet; until they are, the
// request fails plainly and no report is sent.
tERROR RunLocalBaseRequest(hOBJECT, CFilterManager&, hOBJECT, cAntispamLocalDbRequest&,
                           cAntispamLocalDbReport&) {
  return ts::errNotImplemented;
}

}  // namespace ot::antispam
