// The task's registration with the mail traffic processor: one filter factory for IMAP, one for
// POP3 and, unless only incoming mail is checked, one for SMTP. It exists while the task runs
// or is paused.
#pragma once

#include <memory>

#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/protocollers.h"
#include "plugin/legacy/Mail/Filters/Antispam/mail_protocollers/scoped_interface_registrator.h"
#include "plugin/task/shared_object_holder.h"
#include "sdk/yra/ref.h"

namespace tessel_adapter {

class MailProtocollers {
 public:
  // Registers the factories with the registries found through `locator`. Throws the framework
  // exception of the step that failed, after undoing every registration already made.
  MailProtocollers(yra::IServiceLocator* locator, bool incoming_only,
                   std::shared_ptr<TesselSharedObjectHolder> holder);
  // Unregisters SMTP, then POP3, then IMAP.
  ~MailProtocollers();
  MailProtocollers(const MailProtocollers&) = delete;
  MailProtocollers& operator=(const MailProtocollers&) = delete;

 private:
  std::unique_ptr<scoped_interface_registrator> Register(std::shared_ptr<IProtocoller> protocoller);

  // Members in this order: destruction releases the registrations before what they share.
  yra::Ref<yra::IServiceLocator> locator_;
  std::shared_ptr<const IoProperties> properties_;
  std::shared_ptr<TesselSharedObjectHolder> holder_;
  std::unique_ptr<scoped_interface_registrator> imap_;
  std::unique_ptr<scoped_interface_registrator> pop3_;
  std::unique_ptr<scoped_interface_registrator> smtp_;
};

}  // namespace tessel_adapter
