// Host string objects (interface 100): a host object that carries one wide text, the property
// ts::pgSTRINGOBJ_TEXT, so that text can be handed to host services that work on objects. The
// host expands the variables it knows in that text when message ts::kMsgExpandVariables of
// class ts::kMsgClassStringObject is sent on the root with the string object as context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/runtime/host.h"

namespace host {

// The text itself lives in the host's property store like any string property; the class
// only gives the objects their type, so that the expansion can tell them from other objects.
class StringObject : public HostClass::Impl {};

class StringObjectClass : public HostClass {
 public:
  const void* Methods() const override { return nullptr; }  // string objects have no methods
  std::unique_ptr<Impl> Create(hOBJECT obj) override;
};

// Every "%TraceRoot%" in `text`, the name in any case, becomes `trace_root`. Anything else
// between percent signs is not a variable of this host and stays as it is; a replacement is
// never expanded again.
std::u16string ExpandVariables(std::u16string_view text, std::u16string_view trace_root);

// Registers the string object class and the host's answer to the expansion message.
void InstallStringObjects(Host& host);

}  // namespace host
