// Training without a message at hand: the sender stored in a statistics record stands for the
// message, and the user's white and black address lists change as the training says.
#pragma once

#include "sdk/tessel/object.h"

class cAntispamStatisticsEx;

namespace antispam_impl {

class CZTAntispamFilter;

// `action` is one of the actions of train_on_body.h; any other changes nothing. The address
// text is the statistics' From.
tERROR TrainOnStatistics(CZTAntispamFilter& filter, tDWORD action,
                         cAntispamStatisticsEx& statistics);

}  // namespace antispam_impl
