// A training request as the filter receives it. It has no record type of its own: it keeps
// every operation of cSerializable, so it cannot be copied as a record and only travels by
// pointer.
#pragma once

#include <cstdint>

#include "plugin/records/serializable.h"

class TrainParams_t : public cSerializable {
 public:
  enum Action_t : int32_t {
    kTrainBegin = -4,       // "Train_Begin": a batch starts
    kTrainEnd = -2,         // "Train_End": the batch is over
    kTrainSpam = 0,         // the message is marked spam afterwards
    kTrainNotSpam = 1,      // the message is marked not spam afterwards
    kCorrectToNotSpam = 2,  // an earlier spam training turned into not spam
    kCorrectToSpam = 3      // an earlier not-spam training turned into spam
  };

  TrainParams_t() = default;
  explicit TrainParams_t(int32_t action) : Action(action) {}

  int32_t Action = kTrainSpam;
  tDWORD Reserved1 = 0;  // the requester leaves both at 0
  tDWORD Reserved2 = 0;
};
