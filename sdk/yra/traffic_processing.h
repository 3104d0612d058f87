// The mail traffic processor's interfaces. For each mail protocol it keeps a registry of message
// filters: a registered factory is asked for one filter per client connection, and that filter
// sees every mail message of the connection before the client or the server does.
//
// The filter registry of a protocol is found through the service locator by interface
// 0xF119C768 with the protocol's id as the query's parameter.
#pragma once

#include "sdk/yra/base.h"

namespace traffic_processing {

constexpr yra::iid_t IID_FILTER_REGISTRY = 0xF119C768;
constexpr yra::iid_t IID_FILTER_REGISTRAR = 0x3C9E5A10;
constexpr yra::iid_t IID_FILTER_FACTORY = 0xADDBF1AD;
constexpr yra::iid_t IID_FILTER = 0xF9BEA182;
constexpr yra::iid_t IID_CONNECTION = 0x9CCA5603;
constexpr yra::iid_t IID_MESSAGE_DATA = 0x4D5A7E21;

// Protocol ids: the parameter of a filter-registry query.
constexpr uint32_t kProtocolImap = 0x0BF89197;
constexpr uint32_t kProtocolPop3 = 0x63D83039;
constexpr uint32_t kProtocolSmtp = 0xFB7D4724;

// The direction word of a message on its way to the client; every other value is outgoing.
constexpr uint32_t kDirectionIncoming = 0;

// [host imp] One client connection the processor watches.
class IConnection : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  // /*out*/ process_id, thread_id: the mail client's process and the thread that opened the
  // connection.
  virtual yra::result_t GetClientProcess(uint32_t* process_id, uint32_t* thread_id) = 0;

 protected:
  ~IConnection() = default;
};

// [host imp] The bytes of one mail message in transit. A filter does not read it itself: it
// hands it to the host's mail message object (interface 10, plug-in 0xA804, property
// 0x30C02222), whose flush of a changed message replaces the bytes the processor passes on.
class IMessageData : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  // /*out*/ size: the number of bytes of the message.
  virtual yra::result_t GetSize(uint64_t* size) = 0;
  // Reads up to `count` bytes at `offset`; reading at or past the end delivers nothing.
  // /*out*/ read: the number of bytes delivered.
  virtual yra::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) = 0;
  // Replaces the whole message by `size` bytes.
  virtual yra::result_t Replace(const void* bytes, uint32_t size) = 0;

 protected:
  ~IMessageData() = default;
};

// [plug imp] The filter of one connection. Calls may come on any thread of the processor.
class IFilter : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  // /*in*/ direction points at the direction word; /*in*/ message is the message in transit;
  // /*out*/ result: 0 once the filter has handled the message. Answers 0 when handled, 1 when
  // the filter has nobody to hand the message to any more, a failure code otherwise (the
  // result is then not written).
  virtual yra::result_t ProcessTrafficMessage(const uint32_t* direction, IMessageData* message,
                                              uint32_t* result) = 0;

 protected:
  ~IFilter() = default;
};

// [plug imp] Makes the filters of one protocol.
class IFilterFactory : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  // /*out*/ filter holds one reference on success and is null otherwise.
  virtual yra::result_t CreateFilter(IConnection* connection, IFilter** filter) = 0;

 protected:
  ~IFilterFactory() = default;
};

// Who registers a factory: the two words name the registrant, so that the processor can tell
// the filters of different products apart and order them.
struct FilterKey {
  uint32_t high;
  uint32_t low;
};

// [host imp] Takes factory registrations for one registry.
class IFilterRegistrar : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  // The registrar holds a reference to the factory until the registration ends. Connections
  // opened from now on get a filter of it; of several registrations under one key the latest
  // serves. /*out*/ cookie names the registration.
  virtual yra::result_t Register(const FilterKey& key, IFilterFactory* factory,
                                 uint32_t* cookie) = 0;
  // Ends the registration; filters already made live on with their connections.
  virtual yra::result_t Unregister(uint32_t cookie) = 0;

 protected:
  ~IFilterRegistrar() = default;
};

// [host imp] The filter registry of one protocol.
class IFilterRegistry : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  // /*out*/ registrar holds one reference on success.
  virtual yra::result_t GetRegistrar(IFilterRegistrar** registrar) = 0;

 protected:
  ~IFilterRegistry() = default;
};

}  // namespace traffic_processing
