// Mail message streams (interface 10): the bytes of one message, read at offsets in their wire
// form (see MailDocument), with the changes its object-system view made; a flush writes the
// message back to where it came from, every unchanged byte as it was.
//
// A message of the mail traffic comes from the traffic processor's message data, given in the
// pointer property 0x30C02222 before the object is completed; a flush of a changed message
// replaces the bytes of that message data.
//
// The stream changes only through its view: SeekWrite and SetSize answer errAccessDenied.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/components/mail_document.h"
#include "host/runtime/host.h"
#include "sdk/yra/traffic_processing.h"

namespace host {

class MessageStream : public HostClass::Impl {
 public:
  // A new stream object under `parent` over `bytes`. Its flushes keep what they write for
  // Flushed().
  static tERROR Create(Host& host, hOBJECT parent, std::string bytes, hOBJECT* out);
  // A new stream object under `parent` over the file at `path`. A flush of a changed message
  // also writes the file anew; an unchanged one leaves it alone. errNotFound when the file
  // cannot be read.
  static tERROR Open(Host& host, hOBJECT parent, const std::filesystem::path& path, hOBJECT* out);
  // The stream behind `obj`, or null when it is none.
  static MessageStream* Of(hOBJECT obj);

  MessageStream() : document_(std::make_shared<MailDocument>(std::string())) {}
  ~MessageStream() override;

  std::optional<uint64_t> GetScalar(tPROPID id) override;
  std::optional<tERROR> SetScalar(tPROPID id, uint64_t value) override;

  std::shared_ptr<MailDocument> Document() const;
  tERROR Read(tDWORD* read, tQWORD offset, void* buffer, tDWORD size) const;
  tQWORD Size() const;
  tERROR Flush();

  // What the last flush wrote (the message in its own line-end convention), nullopt before
  // the first flush; and how many flushes there were.
  std::optional<std::string> Flushed() const;
  unsigned FlushCount() const;

 private:
  void Load(std::string bytes, std::optional<std::filesystem::path> file);
  tERROR LoadMessageData(traffic_processing::IMessageData* data);

  mutable std::mutex mutex_;
  std::shared_ptr<MailDocument> document_;
  std::optional<std::filesystem::path> file_;
  traffic_processing::IMessageData* data_ = nullptr;  // one reference held
  std::optional<std::string> flushed_;
  unsigned flushes_ = 0;
};

class MessageStreamClass : public HostClass {
 public:
  const void* Methods() const override;
  std::unique_ptr<Impl> Create(hOBJECT obj) override;
};

}  // namespace host
