// Training on a message: the user's white and black address lists change with what the user
// (or a check decided by a white or black sender) says the message is.
#pragma once

#include "sdk/tessel/object.h"

class cAntispamStatisticsEx;

namespace antispam_impl {

class CZTAntispamFilter;

// Actions of a training.
constexpr tDWORD kTrainSpam = 0;
constexpr tDWORD kTrainNotSpam = 1;
constexpr tDWORD kTrainSpamToNotSpam = 2;
constexpr tDWORD kTrainNotSpamToSpam = 3;

// `message` is the message's object-system view, whose header properties name the addresses;
// `handed_over` is the message the filter was given (it carries "MESSAGE_IS_INCOMING"), or
// null when that is the view itself.
tERROR TrainOnBody(CZTAntispamFilter& filter, hOBJECT message, hOBJECT handed_over, tDWORD action,
                   cAntispamStatisticsEx& statistics);

}  // namespace antispam_impl
