/*
 * Holds one weak pointer per thread, so threads need no lock and do not see each other's note.
 */
#include "services/engine/service/checked_on_thread.h"

namespace engine::service {
namespace {

thread_local std::weak_ptr<const mime::Message> t_checked;

}  // namespace

void NoteCheckedOnThisThread(const std::shared_ptr<const mime::Message>& message) {
  t_checked = message;
}

std::shared_ptr<const mime::Message> CheckedOnThisThread() {
  return t_checked.lock();
}

}  // namespace engine::service
