/*
 * Translates between message properties and the header fields of a MailDocument shared with the
 * parent stream. Reads go through GetText, which keeps each computed text with the document
 * revision it belongs to and computes it anew once the revision moves on. Writes are cleaned to
 * one line, laid out by WriteHeaderField and put into the document, where the stream sees them at
 * once. The view's mutex guards just the kept texts and the mark flag.
 */
#include "host/components/message_view.h"

#include <algorithm>

#include "host/base/unicode.h"
#include "host/components/ascii.h"
#include "host/components/encoded_words.h"
#include "host/components/message_stream.h"
#include "sdk/tessel/io.h"

namespace host {
namespace {

std::u16string WithoutNul(std::u16string text) {
  for (char16_t& c : text)
    if (c == u'\0') c = kReplacementChar;
  return text;
}

// Line breaks inside a value would end the field early or start a new one.
std::u16string OneLine(std::u16string_view text) {
  // Sized once, since no character gives more than one. In "a", CR, LF, "b" the CR is skipped and
  // the LF becomes the space of "a b"; two bare LFs give two spaces.
  std::u16string out(text.size(), u' ');
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out[n++] = text[i] == u'\r' || text[i] == u'\n' ? u' ' : text[i];
  }
  out.resize(n);
  return out;
}

struct XField {
  std::string name;
  std::u16string value;
};

// "Name: value": the name up to the colon, the value after it without its leading blanks.
std::optional<XField> ParseXField(std::u16string_view text) {
  const size_t colon = text.find(u':');
  if (colon == 0 || colon == std::u16string_view::npos) return std::nullopt;
  XField f;
  for (char16_t c : text.substr(0, colon)) {
    // The range is tested before the cast: U+0141 would otherwise narrow to 0x41 and pass as "A".
    if (c > 0x7E || !ascii::IsFieldNameChar(static_cast<char>(c))) return std::nullopt;
    f.name.push_back(static_cast<char>(c));
  }
  size_t start = colon + 1;
  while (start < text.size() && (text[start] == u' ' || text[start] == u'\t')) ++start;
  // A value may be empty: for "X-A:" `start` is 4, the text's size, and substr gives an empty
  // view.
  f.value = OneLine(text.substr(start));
  return f;
}

const char* FieldOf(tPROPID id) {
  switch (id) {
    case ts::pgMESSAGE_SUBJECT:
      return "Subject";
    case ts::pgMESSAGE_FROM:
      return "From";
    case ts::pgMESSAGE_TO:
      return "To";
    case ts::pgMESSAGE_CC:
      return "Cc";
    case ts::pgMESSAGE_SENDER:
      return "Sender";
    default:
      return nullptr;
  }
}

// Lets SetText tell a read-only id (errAccessDenied) from one it does not handle (nullopt). The
// plain subject is not listed because SetText takes it earlier.
bool IsComputed(tPROPID id) {
  return id == ts::pgMESSAGE_FROM || id == ts::pgMESSAGE_TO || id == ts::pgMESSAGE_CC ||
         id == ts::pgMESSAGE_SENDER || id == ts::pgMESSAGE_ID || id == ts::pgMESSAGE_HEADERS ||
         id == ts::pgOBJECT_NAME || id == ts::pgMESSAGE_INFO;
}

tERROR TS_CALL GetIOMethod(hOBJECT obj, hOBJECT* io, tDWORD flags) {
  Host* h = Host::Current();
  const MessageView* view = h ? h->ImplAs<MessageView>(obj) : nullptr;
  if (!view || !io || flags != 0) return ts::errParameterInvalid;
  *io = view->Stream();
  return ts::kOk;
}

constexpr tOSMethods kOSMethods = {&GetIOMethod};

}  // namespace

std::u16string MessageView::Decoded(std::string_view field) const {
  std::optional<std::string> value = document_->Field(field);
  return value ? DecodeHeaderText(*value) : std::u16string();
}

std::optional<std::u16string> MessageView::Computed(tPROPID id) const {
  if (const char* field = FieldOf(id)) return WithoutNul(Decoded(field));
  if (id == ts::pgMESSAGE_ID)
    return WithoutNul(Utf8ToUtf16(document_->Field("Message-ID").value_or(std::string())));
  if (id == ts::pgMESSAGE_HEADERS) return WithoutNul(Utf8ToUtf16(document_->HeaderBlock()));
  if (id == ts::pgOBJECT_NAME) return WithoutNul(Decoded("Subject"));
  if (id == ts::pgMESSAGE_INFO) {
    std::u16string out;
    for (const char* name : {"From", "Subject", "Date"}) {
      // Decoded gives an empty text for a missing field and for an empty one, so presence is asked
      // first. Without a Subject the result is "From: ...; Date: ...".
      if (!document_->Field(name)) continue;
      if (!out.empty()) out += u"; ";
      out += Utf8ToUtf16(name) + u": " + Decoded(name);
    }
    return WithoutNul(std::move(out));
  }
  return std::nullopt;
}

std::optional<tERROR> MessageView::GetText(tPROPID id, std::u16string& out) {
  if (id == ts::pgMESSAGE_X_PROP_SET || id == ts::pgMESSAGE_X_PROP_APP) return ts::errAccessDenied;
  // Read before the text is computed: a change made meanwhile leaves the text kept under an
  // older revision, which no later read takes.
  const uint64_t revision = document_->Revision();
  {
    std::lock_guard lock(mutex_);
    for (const Kept& k : kept_) {
      if (k.id == id && k.revision == revision) {
        out = k.text;
        return ts::kOk;
      }
    }
  }
  // Computed without the mutex, so two threads may do the same work; the update below settles
  // which text stays.
  std::optional<std::u16string> text = Computed(id);
  if (!text) return std::nullopt;
  out = *text;
  std::lock_guard lock(mutex_);
  // There is one entry per id. Another thread may have stored a newer text meanwhile: with
  // revision 5 kept and 4 computed here, the kept one stays, though this caller still gets its
  // own.
  const auto it =
      std::find_if(kept_.begin(), kept_.end(), [id](const Kept& k) { return k.id == id; });
  if (it == kept_.end()) {
    kept_.push_back({id, revision, std::move(*text)});
  } else if (it->revision <= revision) {
    it->revision = revision;
    it->text = std::move(*text);
  }
  return ts::kOk;
}

// Writes go straight to the document, whose revision grows with them, so the kept texts need no
// clearing here.
std::optional<tERROR> MessageView::SetText(tPROPID id, std::u16string_view text) {
  if (id == ts::pgMESSAGE_SUBJECT) {
    document_->SetField("Subject", WriteHeaderField("Subject", OneLine(text)));
    return ts::kOk;
  }
  if (id == ts::pgMESSAGE_X_PROP_SET || id == ts::pgMESSAGE_X_PROP_APP) {
    std::optional<XField> f = ParseXField(text);
    if (!f) return ts::errParameterInvalid;
    std::vector<std::string> lines = WriteHeaderField(f->name, f->value);
    if (id == ts::pgMESSAGE_X_PROP_SET) {
      document_->SetField(f->name, std::move(lines));
    } else {
      document_->AddField(f->name, std::move(lines));
    }
    return ts::kOk;
  }
  if (IsComputed(id)) return ts::errAccessDenied;
  return std::nullopt;
}

std::optional<uint64_t> MessageView::GetScalar(tPROPID id) {
  if (id == ts::pgMESSAGE_IO) return reinterpret_cast<uintptr_t>(stream_);
  if (id == ts::pgMESSAGE_MARK_DETECTED_ONLY) {
    {
      std::lock_guard lock(mutex_);
      if (mark_detected_only_) return *mark_detected_only_ ? 1 : 0;
    }
    // Asked outside the lock and not stored, so a later change on the stream still shows until the
    // view gets its own value.
    return stream_->sys->GetBool(stream_, id) ? 1 : 0;
  }
  return std::nullopt;
}

std::optional<tERROR> MessageView::SetScalar(tPROPID id, uint64_t value) {
  if (id == ts::pgMESSAGE_IO) return ts::errAccessDenied;
  if (id == ts::pgMESSAGE_MARK_DETECTED_ONLY) {
    std::lock_guard lock(mutex_);
    // Only the low 32 bits count: 2 reads back as 1, and 0x100000000 as 0.
    mark_detected_only_ = (value & 0xFFFFFFFF) != 0;
    return ts::kOk;
  }
  return std::nullopt;
}

const void* MessageViewClass::Methods() const {
  return &kOSMethods;
}

std::unique_ptr<HostClass::Impl> MessageViewClass::Create(hOBJECT obj) {
  Host* h = Host::Current();
  const hOBJECT parent = h ? h->ParentOf(obj) : nullptr;
  const MessageStream* stream = parent ? MessageStream::Of(parent) : nullptr;
  if (!stream) return nullptr;
  // The view is bound to the document the stream has now. A later load gives the stream another
  // document, which this view does not follow, so the message has to be loaded first.
  return std::make_unique<MessageView>(parent, stream->Document());
}

}  // namespace host
