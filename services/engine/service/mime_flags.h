// The message properties the engine reports as MIME flags (sdk/qivflt/engine_options.h):
// delivery report, read receipt, signed, encrypted, sent through an Exchange server.
//
// Only the message's own structure counts: a signed message forwarded inside another, or the
// original that a delivery report returns, describes some other mail.
#pragma once

#include <cstdint>
#include <vector>

#include "services/engine/mime/message.h"

namespace engine::service {

// The flags of `message`, each once, in increasing order.
std::vector<uint32_t> MimeFlags(const mime::Message& message);

}  // namespace engine::service
