#include "plugin/mailtext/content_dumper.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "plugin/frame/host_string_property.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/dump_file.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/io.h"
#include "sdk/tessel/object.h"
#include "sdk/tessel/result_codes.h"
#include "win32.h"

namespace antispam_impl {
namespace {

// One counter for all dumpers of the library. Dumpers of concurrent checks make their names at
// the same moment; a shared number would give them one file, which the second opening empties.
std::atomic<int> g_sequence{0};

as::HostFunction<tStrCopyOut> g_copy_out(ts::kHfStringInterface, ts::kHfStringCopyOut, 0);

constexpr std::u16string_view kNamePrefix = u"cont_";
constexpr std::string_view kLineEnd = "\r\n";

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

// At most `units` code units of `text`, never ending between the halves of a surrogate pair.
std::u16string_view CutAt(std::u16string_view text, size_t units) {
  if (units >= text.size()) return text;
  if (units > 0 && IsHighSurrogate(text[units - 1])) --units;
  return text.substr(0, units);
}

// The text in the host's narrow page for dumps, as the host converts it, up to its first zero
// (where a formatted "%s" would end too). Empty when the host cannot convert it.
std::string ToDumpText(std::u16string_view text) {
  if (text.empty()) return {};
  tStrCopyOut copy_out = g_copy_out.Get();
  if (!copy_out) return {};
  const auto bytes = static_cast<tDWORD>(
      std::min<uint64_t>(uint64_t{text.size()} * sizeof(char16_t), UINT32_MAX - 1));
  tDWORD needed = 0;
  copy_out(nullptr, 0, ts::cpOem, text.data(), bytes, ts::cpUnicode, 0, &needed);
  if (needed == 0) return {};
  std::string out(needed, '\0');
  tDWORD written = 0;
  if (ts::Failed(
          copy_out(out.data(), needed, ts::cpOem, text.data(), bytes, ts::cpUnicode, 0, &written)))
    return {};
  out.resize(std::min<size_t>(written, needed));
  out.resize(std::min(out.size(), out.find('\0')));
  return out;
}

// The dump text of the longest start of `text` that takes at most `limit` bytes. Cutting the
// UTF-16 text rather than the bytes keeps every character whole in any narrow page.
std::string DumpTextWithin(std::u16string_view text, size_t limit) {
  std::string whole = ToDumpText(text);
  if (whole.size() <= limit) return whole;
  // Every code unit gives at least one byte, so more than `limit` units never fit.
  size_t fits = 0;
  size_t too_long = std::min(text.size(), limit + 1);
  std::string best;
  while (too_long - fits > 1) {
    const size_t mid = fits + (too_long - fits) / 2;
    std::string part = ToDumpText(CutAt(text, mid));
    if (part.size() <= limit) {
      fits = mid;
      best = std::move(part);
    } else {
      too_long = mid;
    }
  }
  return best;
}

// Characters that would let a name reach outside the dump folder or that no file system
// takes in a name; the component name is the caller's, but a file name is no place for them.
bool IsSafeNameChar(char16_t c) {
  if (c < 0x20) return false;
  switch (c) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
      return false;
    default:
      return true;
  }
}

// "cont_<component>_<sequence>_<dd>-<mm>-<yyyy>-<hh>.<mm>.<ss>.<mmm>.txt", at most
// kFileNameBuffer - 1 characters: a long component name is cut, the rest always fits.
std::u16string MakeFileName(std::u16string_view component_name) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int sequence = g_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  char tail[CContentDumper::kFileNameBuffer];
  const int n = std::snprintf(tail, sizeof tail, "_%d_%02u-%02u-%04u-%02u.%02u.%02u.%03u.txt",
                              sequence, unsigned{now.wDay}, unsigned{now.wMonth},
                              unsigned{now.wYear}, unsigned{now.wHour}, unsigned{now.wMinute},
                              unsigned{now.wSecond}, unsigned{now.wMilliseconds});
  const size_t tail_length = n > 0 ? static_cast<size_t>(n) : 0;
  std::u16string name(kNamePrefix);
  const size_t room = CContentDumper::kFileNameBuffer - 1 - kNamePrefix.size() - tail_length;
  for (char16_t c : CutAt(component_name, room)) name += IsSafeNameChar(c) ? c : u'_';
  name.append(tail, tail + tail_length);  // ASCII: each byte is its own character
  return name;
}

// The folder text with the host's variables replaced, through a host string object. Whatever
// the host cannot do leaves the text as it was.
std::u16string ExpandFolder(std::u16string_view folder) {
  std::u16string text(folder);
  hOBJECT root = as::Root();
  if (!root) return text;
  hOBJECT str = nullptr;
  if (ts::Failed(root->sys->CreateObjectQuick(root, &str, ts::IID_STRINGOBJ, 0, 0)) || !str)
    return text;
  str->sys->SetString(str, nullptr, ts::pgSTRINGOBJ_TEXT, text.c_str(),
                      static_cast<tDWORD>(text.size() * sizeof(char16_t)), ts::cpUnicode);
  root->sys->SendMsg(root, ts::kMsgClassStringObject, ts::kMsgExpandVariables, str, nullptr,
                     nullptr);
  as::HostString expanded;
  if (ts::Succeeded(as::ReadStringProperty(str, expanded, ts::pgSTRINGOBJ_TEXT)))
    text.assign(expanded.view());
  str->sys->CloseObject(str);
  return text;
}

}  // namespace

tERROR Win32ErrorToResult(uint32_t win32_error) {
  switch (win32_error) {
    case 0:
      return ts::kOk;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ts::errPlatformAlreadyExists;
    default:
      return ts::errPlatformUnspecified;
  }
}

void ResetDumpSequenceForTesting() {
  g_sequence.store(0);
}

CContentDumper::CContentDumper(const tHostString& folder, const tHostString& component_name,
                               tBOOL enabled)
    : CContentDumper(folder, as::StrView(component_name), enabled) {}

CContentDumper::CContentDumper(const tHostString& folder, std::u16string_view component_name,
                               tBOOL enabled)
    : enabled_(enabled) {
  // The copy is only ever read to make the file, so a dumper that is off makes none: switched
  // off, the dumper costs no host call at all.
  if (!enabled_) return;
  as::StrCopy(folder_, folder);
  Open(component_name);
}

CContentDumper::~CContentDumper() {
  if (file_) std::fclose(file_);
}

void CContentDumper::Open(std::u16string_view component_name) {
  std::u16string folder = ExpandFolder(folder_.view());
  // The directory call reads the text up to its first zero; the file path must agree.
  folder.resize(std::min(folder.size(), folder.find(u'\0')));
  if (!CreateDirectoryW(reinterpret_cast<LPCWSTR>(folder.c_str()), nullptr)) {
    const tERROR err = Win32ErrorToResult(GetLastError());
    if (ts::Failed(err) && err != ts::errPlatformAlreadyExists) {
      enabled_ = 0;
      return;
    }
  }
  // No separator goes in between: the folder text brings its own.
  file_ = OpenDumpFile(folder + MakeFileName(component_name));
  if (!file_) enabled_ = 0;
}

void CContentDumper::WriteBytes(std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

bool CContentDumper::WriteSection(const tHostString& name) {
  if (!IsOn()) return false;
  constexpr std::string_view kOpen = "[", kClose = "]\r\n";
  std::string line(kOpen);
  line += DumpTextWithin(as::StrView(name), kLineBuffer - 1 - kOpen.size() - kClose.size());
  line += kClose;
  WriteBytes(line);
  return true;
}

bool CContentDumper::WriteValue(const char* key, const tHostString& value) {
  if (!IsOn()) return false;
  constexpr std::string_view kEquals = " = ";
  constexpr size_t kRoom = kLineBuffer - 1 - kEquals.size() - kLineEnd.size();
  const std::string_view key_text = std::string_view(key ? key : "").substr(0, kRoom);
  std::string line(key_text);
  line += kEquals;
  line += DumpTextWithin(as::StrView(value), kRoom - key_text.size());
  line += kLineEnd;
  WriteBytes(line);
  return true;
}

template <class ReadAt>
void CContentDumper::WriteContentRecord(uint64_t size, ReadAt read_at) {
  WriteBytes("[IO data, size = " + std::to_string(size) + "]\r\n");
  uint8_t chunk[kContentChunk];
  for (uint64_t offset = 0; offset < size;) {
    uint32_t read = read_at(offset, chunk, kContentChunk);
    if (read == 0) break;  // a stream shorter than it said: end the record, do not spin
    read = std::min(read, kContentChunk);
    WriteBytes({reinterpret_cast<const char*>(chunk), read});
    offset += read;
  }
  WriteBytes(kLineEnd);
}

bool CContentDumper::WriteContent(hOBJECT content) {
  if (!content || !IsOn()) return false;
  const auto* io = ts::MethodsOf<tIOMethods>(content);
  if (!io || !io->GetSize || !io->SeekRead) return false;  // not a data stream
  tQWORD size = 0;
  io->GetSize(content, &size);
  WriteContentRecord(size, [&](uint64_t offset, void* buffer, uint32_t count) {
    tDWORD read = 0;
    io->SeekRead(content, &read, offset, buffer, count);
    return read;
  });
  return true;
}

bool CContentDumper::WriteContent(yra::IIO* content) {
  if (!content || !IsOn()) return false;
  uint64_t size = 0;
  content->GetSize(&size);
  WriteContentRecord(size, [&](uint64_t offset, void* buffer, uint32_t count) {
    uint32_t read = 0;
    content->ReadAt(offset, buffer, count, &read);
    return read;
  });
  return true;
}

}  // namespace antispam_impl
