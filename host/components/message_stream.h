// Mail message streams (interface 10): the bytes of one message, read at offsets in their wire
// form (see MailDocument), with the changes its object-system view made; a flush writes the
// message back to where it came from, every unchanged byte as it was.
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

  mutable std::mutex mutex_;
  std::shared_ptr<MailDocument> document_;
  std::optional<std::filesystem::path> file_;
  std::optional<std::string> flushed_;
  unsigned flushes_ = 0;
};

class MessageStreamClass : public HostClass {
 public:
  const void* Methods() const override;
  std::unique_ptr<Impl> Create(hOBJECT obj) override;
};

}  // namespace host
