// The message the calling thread last checked through the service, as the check parsed it, for
// the services that judge the same message next on that thread (the anti-phishing sessions read
// its links): reading a message costs more than most checks of it, so it is read once.
//
// Only a note: the parse lives as long as its session or MIME information object holds it, and
// the note never keeps it alive. Whoever takes it compares its bytes with the message it has in
// hand, since the thread may have moved on to a message the service did not check.
#pragma once

#include <memory>

#include "services/engine/mime/message.h"

namespace engine::service {

void NoteCheckedOnThisThread(const std::shared_ptr<const mime::Message>& message);

// Null when the thread checked nothing, or its last parse is gone.
std::shared_ptr<const mime::Message> CheckedOnThisThread();

}  // namespace engine::service
