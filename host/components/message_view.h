// The object-system view of a mail message (interface 12, plug-in PID_MSOE): created as the
// child of a message stream, it parses the stream's header block and answers the message
// properties; what is written to it changes the stream's message at once, and stays after the
// view is closed, until the stream is flushed.
//
// Properties (texts in UTF-16, readable in every code page the host converts to):
//   pgMESSAGE_SUBJECT, _FROM, _TO, _CC, _SENDER   the first field of that name, unfolded and
//        decoded (DecodeHeaderText); empty, and no failure, when the message has none
//   pgMESSAGE_ID        the Message-ID field, unfolded, not decoded
//   pgMESSAGE_HEADERS   the header block as it stands (MailDocument::HeaderBlock), as UTF-8
//   pgOBJECT_NAME       the subject, as a mail client lists the message
//   pgMESSAGE_INFO      "From: ...; Subject: ...; Date: ..." of the fields present
//   pgMESSAGE_IO        the stream (the view's parent)
//   pgMESSAGE_MARK_DETECTED_ONLY  the view's own value once written, else the stream's
// A U+0000 in a text (a NUL byte of the message) reads as U+FFFD, so no text is cut short.
//
// Writing: pgMESSAGE_SUBJECT sets the Subject field; pgMESSAGE_X_PROP_SET takes "Name: value"
// and sets the first field of that name (or adds one), pgMESSAGE_X_PROP_APP adds a field.
// A value's line breaks (CR LF, CR, LF) become one space each; the field is written by
// WriteHeaderField. A text that is no "Name:" with a valid field name is errParameterInvalid.
// The two X_PROP ids cannot be read, the computed texts cannot be written (errAccessDenied).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/components/mail_document.h"
#include "host/runtime/host.h"

namespace host {

class MessageView : public HostClass::Impl {
 public:
  MessageView(hOBJECT stream, std::shared_ptr<MailDocument> document)
      : stream_(stream), document_(std::move(document)) {}

  hOBJECT Stream() const { return stream_; }

  std::optional<tERROR> GetText(tPROPID id, std::u16string& out) override;
  std::optional<tERROR> SetText(tPROPID id, std::u16string_view text) override;
  std::optional<uint64_t> GetScalar(tPROPID id) override;
  std::optional<tERROR> SetScalar(tPROPID id, uint64_t value) override;

 private:
  std::u16string Decoded(std::string_view field) const;
  // The text of a readable property as the document stands; nullopt for any other id.
  std::optional<std::u16string> Computed(tPROPID id) const;

  // A filter reads the same few fields many times over while it works on one message: each
  // text is computed once per revision of the document and kept.
  struct Kept {
    tPROPID id = 0;
    uint64_t revision = 0;
    std::u16string text;
  };

  const hOBJECT stream_;
  const std::shared_ptr<MailDocument> document_;
  std::mutex mutex_;
  std::optional<bool> mark_detected_only_;
  std::vector<Kept> kept_;  // guarded by mutex_
};

// Refuses (errObjectNotCreated) a view whose parent is no message stream.
class MessageViewClass : public HostClass {
 public:
  const void* Methods() const override;
  std::unique_ptr<Impl> Create(hOBJECT obj) override;
};

}  // namespace host
