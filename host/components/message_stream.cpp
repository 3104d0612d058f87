/*
 * Serves one mail message as an IO object. The method table finds the MessageStream behind a
 * handle and passes reads, sizes and flushes on to it, while the two writing methods refuse. Bytes
 * arrive from memory, a file or message data set as a property, and each load puts a fresh
 * MailDocument in place. Views edit that shared document, so Read sees their edits at once, but
 * only Flush carries them back to the source.
 */
#include "host/components/message_stream.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "sdk/tessel/io.h"

namespace host {
namespace {

MessageStream* StreamOf(hOBJECT obj) {
  Host* h = Host::Current();
  return h ? h->ImplAs<MessageStream>(obj) : nullptr;
}

tERROR TS_CALL SeekReadMethod(hOBJECT obj, tDWORD* read, tQWORD offset, void* buffer, tDWORD size) {
  const MessageStream* s = StreamOf(obj);
  return s ? s->Read(read, offset, buffer, size) : ts::errParameterInvalid;
}

tERROR TS_CALL SeekWriteMethod(hOBJECT, tDWORD* written, tQWORD, const void*, tDWORD) {
  if (written) *written = 0;
  return ts::errAccessDenied;
}

tERROR TS_CALL GetSizeMethod(hOBJECT obj, tQWORD* size) {
  const MessageStream* s = StreamOf(obj);
  if (!s || !size) return ts::errParameterInvalid;
  *size = s->Size();
  return ts::kOk;
}

tERROR TS_CALL SetSizeMethod(hOBJECT, tQWORD) {
  return ts::errAccessDenied;
}

tERROR TS_CALL FlushMethod(hOBJECT obj) {
  MessageStream* s = StreamOf(obj);
  return s ? s->Flush() : ts::errParameterInvalid;
}

constexpr tIOMethods kIOMethods = {&SeekReadMethod, &SeekWriteMethod, &GetSizeMethod,
                                   &SetSizeMethod, &FlushMethod};

// The object comes from whichever class is registered for these ids. When that is no
// MessageStream, the object is closed again and `out` nulled, so the caller has nothing to close.
tERROR CreateStream(Host& host, hOBJECT parent, hOBJECT* out, MessageStream** stream) {
  if (!out) return ts::errParameterInvalid;
  const tERROR err =
      host.Services()->CreateObjectQuick(parent, out, ts::IID_IO, ts::PID_MAIL_MESSAGE, 0);
  if (err < 0) return err;
  *stream = MessageStream::Of(*out);
  if (!*stream) {
    host.Services()->CloseObject(*out);
    *out = nullptr;
    return ts::errObjectBadType;
  }
  return ts::kOk;
}

}  // namespace

tERROR MessageStream::Create(Host& host, hOBJECT parent, std::string bytes, hOBJECT* out) {
  MessageStream* stream = nullptr;
  const tERROR err = CreateStream(host, parent, out, &stream);
  if (err < 0) return err;
  stream->Load(std::move(bytes), std::nullopt);
  return ts::kOk;
}

tERROR MessageStream::Open(Host& host, hOBJECT parent, const std::filesystem::path& path,
                           hOBJECT* out) {
  // Nulled here because a file that fails to open returns before CreateStream sees `out`. Reading
  // the file first also means such a failure leaves no object behind.
  if (out) *out = nullptr;
  std::ifstream file(path, std::ios::binary);
  if (!file) return ts::errNotFound;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return ts::errNotFound;
  MessageStream* stream = nullptr;
  const tERROR err = CreateStream(host, parent, out, &stream);
  if (err < 0) return err;
  stream->Load(std::move(bytes), path);
  return ts::kOk;
}

MessageStream::~MessageStream() {
  if (data_) data_->Release();
}

std::optional<uint64_t> MessageStream::GetScalar(tPROPID id) {
  if (id != ts::pgTRAFFIC_MESSAGE_DATA) return std::nullopt;
  std::lock_guard lock(mutex_);
  return reinterpret_cast<uintptr_t>(static_cast<void*>(data_));
}

std::optional<tERROR> MessageStream::SetScalar(tPROPID id, uint64_t value) {
  if (id != ts::pgTRAFFIC_MESSAGE_DATA) return std::nullopt;
  return LoadMessageData(static_cast<traffic_processing::IMessageData*>(
      reinterpret_cast<void*>(static_cast<uintptr_t>(value))));
}

// The message is read whole: the view and its changes work on a document of its own, and the
// message data only hears of them when the stream is flushed.
tERROR MessageStream::LoadMessageData(traffic_processing::IMessageData* data) {
  if (!data) return ts::errParameterInvalid;
  uint64_t size = 0;
  tERROR err = data->GetSize(&size);
  if (err < 0) return err;
  // The calls below count in 32 bits, so a bigger message is refused before anything is allocated,
  // and the casts lose nothing.
  if (size > UINT32_MAX) return ts::errNotSupported;
  std::string bytes(static_cast<size_t>(size), '\0');
  uint64_t done = 0;
  while (done < size) {
    uint32_t read = 0;
    // One call may give less than asked: if 6 of 10 bytes come first, the next call asks for 4 at
    // offset 6.
    err = data->ReadAt(done, bytes.data() + done, static_cast<uint32_t>(size - done), &read);
    if (err < 0) return err;
    if (read == 0) break;  // shorter than it said
    done += read;
  }
  bytes.resize(static_cast<size_t>(done));
  // Taken before the old reference is dropped, so setting the same pointer again cannot release
  // its last reference in between. The failure returns all lie above, so a failed load keeps the
  // former document and source.
  data->AddRef();
  std::lock_guard lock(mutex_);
  if (data_) data_->Release();
  data_ = data;
  document_ = std::make_shared<MailDocument>(std::move(bytes));
  file_.reset();
  return ts::kOk;
}

MessageStream* MessageStream::Of(hOBJECT obj) {
  return StreamOf(obj);
}

void MessageStream::Load(std::string bytes, std::optional<std::filesystem::path> file) {
  std::lock_guard lock(mutex_);
  document_ = std::make_shared<MailDocument>(std::move(bytes));
  file_ = std::move(file);
}

// Handed out as a shared pointer: a reader keeps its document alive even when a load replaces it
// meanwhile.
std::shared_ptr<MailDocument> MessageStream::Document() const {
  std::lock_guard lock(mutex_);
  return document_;
}

tERROR MessageStream::Read(tDWORD* read, tQWORD offset, void* buffer, tDWORD size) const {
  if (read) *read = 0;
  if (size && !buffer) return ts::errParameterInvalid;
  const size_t n = Document()->ReadWire(offset, buffer, size);
  // Fewer bytes than asked is no error, the count tells. It is at most `size`, so it fits a
  // tDWORD.
  if (read) *read = static_cast<tDWORD>(n);
  return ts::kOk;
}

tQWORD MessageStream::Size() const {
  return Document()->WireSize();
}

tERROR MessageStream::Flush() {
  // Held throughout, so two flushes of one stream cannot interleave their writes. A failed write
  // returns early, and Flushed() and FlushCount() then still describe the last flush that
  // succeeded.
  std::lock_guard lock(mutex_);
  std::string written = document_->WrittenForm();
  if (data_ && document_->Changed()) {
    if (written.size() > UINT32_MAX) return ts::errNotSupported;
    const tERROR err = data_->Replace(written.data(), static_cast<uint32_t>(written.size()));
    if (err < 0) return err;
  }
  if (file_ && document_->Changed()) {
    std::ofstream file(*file_, std::ios::binary | std::ios::trunc);
    if (!file) return ts::errAccessDenied;
    file.write(written.data(), static_cast<std::streamsize>(written.size()));
    // Buffered bytes may fail only when close writes them out, so the state is checked again after
    // it.
    file.close();
    if (!file) return ts::errUnexpected;
  }
  flushed_ = std::move(written);
  ++flushes_;
  return ts::kOk;
}

std::optional<std::string> MessageStream::Flushed() const {
  std::lock_guard lock(mutex_);
  return flushed_;
}

unsigned MessageStream::FlushCount() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

const void* MessageStreamClass::Methods() const {
  return &kIOMethods;
}

std::unique_ptr<HostClass::Impl> MessageStreamClass::Create(hOBJECT) {
  return std::make_unique<MessageStream>();
}

}  // namespace host
