/*
 * Turns parsed messages into host objects that other components can read: a MIME information
 * object lists the parts and links of one message, and hands out read-only streams over its parts.
 * Both kinds are made by NewObject, which needs the classes from RegisterHostObjectClasses, and
 * both hold the message by shared pointer, so they stay readable after the session that produced
 * it is closed. The opposite direction is ReadMessageBytes, which copies a host message object
 * into memory.
 */
#include "services/engine/service/host_objects.h"

#include <algorithm>
#include <cstring>

#include "host/base/unicode.h"
#include "plugin/records/engine_records.h"
#include "sdk/qivflt/mime_info.h"
#include "sdk/tessel/io.h"

namespace engine::service {
namespace {

// What one read of a message stream asks for.
constexpr tDWORD kReadChunk = 1u << 20;

// Counts itself in the service's count of live objects once it is given one.
class Counted : public host::HostClass::Impl {
 public:
  ~Counted() override {
    // An object that was never given a count, such as one whose setup stopped early, must not
    // lower it.
    if (live_) --*live_;
  }
  // To be called once for each object: a second call would add again, while the destructor
  // subtracts only one.
  void Count(const LiveCount& live) {
    live_ = live;
    if (live_) ++*live_;
  }
  const LiveCount& live() const { return live_; }

 private:
  LiveCount live_;
};

template <class T>
T* ImplOf(hOBJECT obj) {
  host::Host* host = host::Host::Current();
  return host ? host->ImplAs<T>(obj) : nullptr;
}

template <class T>
class CountedClass : public host::HostClass {
 public:
  // The table is kept by pointer and must outlive the class; the ones passed here are static.
  explicit CountedClass(const void* methods) : methods_(methods) {}
  const void* Methods() const override { return methods_; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<T>(); }

 private:
  const void* methods_;
};

// A new object of one of these classes under the root, its state filled by `fill`.
template <class T, class Fill>
tERROR NewObject(host::Host& host, tIID iid, const LiveCount& live, hOBJECT* out, Fill fill) {
  *out = nullptr;
  const tERROR err = host.Services()->CreateObjectQuick(host.Root(), out, iid, kEnginePid, 0);
  if (ts::Failed(err)) {
    *out = nullptr;
    return err;
  }
  T* impl = host.ImplAs<T>(*out);
  // The object exists but its impl is not a T, so it is closed here, as the caller will never see
  // its handle.
  if (!impl) {
    host.Services()->CloseObject(*out);
    *out = nullptr;
    return ts::errObjectNotCreated;
  }
  fill(*impl);
  impl->Count(live);
  return ts::kOk;
}

// ---- part streams ------------------------------------------------------------------------------

class StreamImpl : public Counted {
 public:
  // The bytes read: `owned`, or text of a checked message that `keep` holds alive, so a part
  // of a message already in memory is handed out without a copy.
  std::string owned;
  std::shared_ptr<const mime::Message> keep;
  // Points into owned or into the message of keep, so neither may be changed once this is set.
  std::string_view bytes;
};

tERROR TS_CALL StreamRead(hOBJECT obj, tDWORD* read, tQWORD offset, void* buffer, tDWORD size) {
  if (read) *read = 0;
  const StreamImpl* s = ImplOf<StreamImpl>(obj);
  if (!s || (!buffer && size)) return ts::errParameterInvalid;
  // Reading at or past the end succeeds with 0 bytes, which is how a reader learns that the stream
  // is over. It also keeps the subtraction below from wrapping.
  if (offset >= s->bytes.size()) return ts::kOk;
  // With 10 bytes in the stream, offset 8 and size 4, n is 2.
  const size_t n = std::min<size_t>(s->bytes.size() - offset, size);
  std::memcpy(buffer, s->bytes.data() + offset, n);
  if (read) *read = static_cast<tDWORD>(n);
  return ts::kOk;
}
tERROR TS_CALL StreamWrite(hOBJECT, tDWORD* written, tQWORD, const void*, tDWORD) {
  if (written) *written = 0;
  return ts::errAccessDenied;
}
tERROR TS_CALL StreamSize(hOBJECT obj, tQWORD* size) {
  const StreamImpl* s = ImplOf<StreamImpl>(obj);
  if (!s || !size) return ts::errParameterInvalid;
  *size = s->bytes.size();
  return ts::kOk;
}
tERROR TS_CALL StreamSetSize(hOBJECT, tQWORD) {
  return ts::errAccessDenied;
}
tERROR TS_CALL StreamFlush(hOBJECT) {
  return ts::kOk;
}
constexpr tIOMethods kStreamMethods = {&StreamRead, &StreamWrite, &StreamSize, &StreamSetSize,
                                       &StreamFlush};

tERROR NewStream(host::Host& host, std::string bytes, const LiveCount& live, hOBJECT* out) {
  return NewObject<StreamImpl>(host, ts::IID_IO, live, out, [&](StreamImpl& s) {
    s.owned = std::move(bytes);
    // Taken from the member after the move: a short string keeps its characters inside the string
    // object, so a view of the source would dangle.
    s.bytes = s.owned;
  });
}

// A stream over `bytes`, which lie in `message`.
tERROR NewStream(host::Host& host, std::shared_ptr<const mime::Message> message,
                 std::string_view bytes, const LiveCount& live, hOBJECT* out) {
  return NewObject<StreamImpl>(host, ts::IID_IO, live, out, [&](StreamImpl& s) {
    s.keep = std::move(message);
    s.bytes = bytes;
  });
}

// ---- MIME information --------------------------------------------------------------------------

class MimeInfoImpl : public Counted {
 public:
  std::shared_ptr<const mime::Message> message;
};

const MimeInfoImpl* MimeInfoOf(hOBJECT obj) {
  const MimeInfoImpl* m = ImplOf<MimeInfoImpl>(obj);
  // An object whose message was not filled in is refused like a wrong handle, so the methods below
  // can use message without a test.
  return m && m->message ? m : nullptr;
}

tERROR TS_CALL PartCount(hOBJECT obj, tDWORD* count) {
  const MimeInfoImpl* m = MimeInfoOf(obj);
  if (!m || !count) return ts::errParameterInvalid;
  *count = static_cast<tDWORD>(m->message->parts.size());
  return ts::kOk;
}

tERROR TS_CALL PartType(hOBJECT obj, tDWORD index, tDWORD* type) {
  const MimeInfoImpl* m = MimeInfoOf(obj);
  if (!m || !type) return ts::errParameterInvalid;
  if (index >= m->message->parts.size()) return ts::errBadIndex;
  *type = static_cast<tDWORD>(m->message->parts[index].type);
  return ts::kOk;
}

tERROR TS_CALL PartByIndex(hOBJECT obj, tDWORD index, tDWORD flags, hOBJECT* part) {
  const MimeInfoImpl* m = MimeInfoOf(obj);
  if (!m || !part) return ts::errParameterInvalid;
  *part = nullptr;
  const mime::Message& message = *m->message;
  if (index >= message.parts.size()) return ts::errBadIndex;
  const mime::Part& p = message.parts[index];
  // The flag counts only for text parts; for any other type it is ignored and the decoded content
  // is returned.
  const bool as_text = (flags & qivflt::kMimePartAsText) && p.content_type.starts_with("text/");
  if (as_text) return NewStream(host::Host::Of(obj), m->message, p.text, m->live(), part);
  // The decoded content is a new string that the stream owns, unlike the text above, which is
  // shared with the message.
  return NewStream(host::Host::Of(obj), mime::DecodedContent(message, p), m->live(), part);
}

tERROR TS_CALL TextPart(hOBJECT obj, hOBJECT* text) {
  const MimeInfoImpl* m = MimeInfoOf(obj);
  if (!m || !text) return ts::errParameterInvalid;
  *text = nullptr;
  // A negative index means that the message has no text part.
  if (m->message->text_part < 0) return ts::errNotFound;
  return NewStream(host::Host::Of(obj), m->message, m->message->Text(), m->live(), text);
}

tERROR TS_CALL Urls(hOBJECT obj, qivflt::CUrlCollection* urls) {
  const MimeInfoImpl* m = MimeInfoOf(obj);
  if (!m || !urls) return ts::errParameterInvalid;
  // URLs are appended to what the collection holds; if an append fails, those before it remain.
  for (const mime::Link& link : m->message->links)
    if (const tERROR err = urls->Urls.Append(host::Utf8ToUtf16(link.url)); ts::Failed(err))
      return err;
  return ts::kOk;
}

constexpr tMimeInfoMethods kMimeInfoMethods = {&PartCount, &PartType, &PartByIndex, &TextPart,
                                               &Urls};

}  // namespace

void RegisterHostObjectClasses(host::Host& host) {
  host.RegisterHostClass(kMimeInfoIid, kEnginePid,
                         std::make_shared<CountedClass<MimeInfoImpl>>(&kMimeInfoMethods));
  host.RegisterHostClass(ts::IID_IO, kEnginePid,
                         std::make_shared<CountedClass<StreamImpl>>(&kStreamMethods));
}

tERROR NewMimeInfo(host::Host& host, std::shared_ptr<const mime::Message> message,
                   const LiveCount& live, hOBJECT* out) {
  return NewObject<MimeInfoImpl>(host, kMimeInfoIid, live, out,
                                 [&](MimeInfoImpl& m) { m.message = std::move(message); });
}

// Accepts a stream or an object that can give one through GetIO. A longer message is cut to
// max_bytes without an error. After a failure the contents of bytes are not meaningful, as the
// buffer is sized before it is filled.
tERROR ReadMessageBytes(hOBJECT message, size_t max_bytes, std::string& bytes) {
  bytes.clear();
  if (!message) return ts::errParameterInvalid;
  hOBJECT io = message;
  const tDWORD iid = message->sys->GetNumber(message, ts::pgINTERFACE_ID);
  if (iid == ts::IID_OS) {
    io = nullptr;
    const tERROR err = ts::MethodsOf<tOSMethods>(message)->GetIO(message, &io, 0);
    if (ts::Failed(err)) return err;
    if (!io) return ts::errObjectBadType;
  } else if (iid != ts::IID_IO) {
    return ts::errObjectBadType;
  }
  const tIOMethods& methods = *ts::MethodsOf<tIOMethods>(io);
  tQWORD size = 0;
  if (const tERROR err = methods.GetSize(io, &size); ts::Failed(err)) return err;
  bytes.resize(static_cast<size_t>(std::min<tQWORD>(size, max_bytes)));
  size_t done = 0;
  while (done < bytes.size()) {
    // A message of 2621440 bytes is asked for in steps of 1048576, 1048576 and 524288; a short
    // read just makes the loop ask again from where it stopped.
    const auto want = static_cast<tDWORD>(std::min<size_t>(bytes.size() - done, kReadChunk));
    tDWORD read = 0;
    const tERROR err = methods.SeekRead(io, &read, done, bytes.data() + done, want);
    if (ts::Failed(err)) return err;
    // The stream ended before the size it reported; without this the loop would never finish.
    if (read == 0) break;
    // Capped at want, so a stream that reports more than was asked cannot push done past the
    // buffer.
    done += std::min<size_t>(read, want);
  }
  // Drops the zero bytes left at the end when the stream was shorter than its stated size.
  bytes.resize(done);
  return ts::kOk;
}

}  // namespace engine::service
