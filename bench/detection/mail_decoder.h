// Raw message bytes to the classifier's input, for the detection measurement only. Kept to
// one function so that the engine's own MIME layer can take its place in one spot.
#pragma once

#include <string_view>

#include "services/engine/learning/message_text.h"

namespace detection {

// Transfer decoding and charsets through GMime; HTML made text by a crude tag stripper that
// also collects the hosts of href and src links. Never throws for malformed mail: what cannot
// be read stays empty.
engine::learning::MessageText DecodeMail(std::string_view raw);

}  // namespace detection
