// The host objects the engine service hands out: the MIME information object of one checked
// message (sdk/qivflt/mime_info.h) and the read-only data streams over its parts and its text
// (interface 10). Both are host classes; their objects live under the host's root, so each
// stays valid until its owner closes it, whatever happens to the session or the service it
// came from.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/runtime/host.h"
#include "services/engine/mime/message.h"

namespace engine::service {

// Ids of the engine's host classes; nothing else in the process uses them.
inline constexpr tIID kEngineServiceIid = 48101;
inline constexpr tIID kMimeInfoIid = 48102;
inline constexpr tPID kEnginePid = 48100;

// Counts the MIME information objects and streams alive, so that tests can see that every one
// handed out was closed.
using LiveCount = std::shared_ptr<std::atomic<size_t>>;

// Registers the two classes with `host` (again, if they were registered before).
void RegisterHostObjectClasses(host::Host& host);

// A new MIME information object over `message`, owned by the caller.
tERROR NewMimeInfo(host::Host& host, std::shared_ptr<const mime::Message> message,
                   const LiveCount& live, hOBJECT* out);

// The bytes of a message the host handed over: a data stream, or an object-system view read
// through its data stream. At most `max_bytes` are read; a longer message is cut there.
tERROR ReadMessageBytes(hOBJECT message, size_t max_bytes, std::string& bytes);

}  // namespace engine::service
