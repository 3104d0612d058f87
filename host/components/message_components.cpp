/*
 * Ties each interface and plug-in id pair to the class that makes its objects; a view is made as
 * the child of a stream.
 */
#include "host/components/message_components.h"

#include "host/components/message_stream.h"
#include "host/components/message_view.h"
#include "host/components/process_info.h"

namespace host {

void InstallMessageComponents(Host& host) {
  host.RegisterHostClass(ts::IID_IO, ts::PID_MAIL_MESSAGE, std::make_shared<MessageStreamClass>());
  host.RegisterHostClass(ts::IID_OS, ts::PID_MSOE, std::make_shared<MessageViewClass>());
  host.RegisterHostClass(ts::IID_PROCESS, 0, std::make_shared<ProcessInfoClass>());
}

}  // namespace host
