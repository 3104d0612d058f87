#include "services/engine/mime/charset.h"

#include <gmime/gmime.h>
#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "services/engine/mime/gmime_support.h"
#include "services/engine/mime/text_util.h"

namespace engine::mime {
namespace {

// Length of the ASCII run at the start of `bytes`, found eight bytes at a time.
size_t AsciiPrefix(std::string_view bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes looked at to guess a charset; more does not change the guess.
constexpr size_t kGuessBytes = 64u << 10;

// Labels whose bytes senders mean in a superset, as mail readers and browsers read them.
struct Superset {
  std::string_view label;
  std::string_view charset;
};
constexpr Superset kSupersets[] = {
    {"iso-8859-1", "windows-1252"}, {"iso-8859-9", "windows-1254"},
    {"iso-8859-11", "cp874"},       {"tis-620", "cp874"},
    {"gb2312", "gb18030"},          {"gbk", "gb18030"},
    {"shift_jis", "cp932"},         {"euc-kr", "cp949"},
    {"ks_c_5601-1987", "cp949"},
};

// Charsets in which ASCII bytes do not simply stand for themselves.
bool AsciiIsNotItself(std::string_view charset) {
  for (std::string_view prefix : {"utf-7", "utf-16", "utf-32", "ucs", "unicode", "iso-2022", "hz"})
    if (charset.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// Other names of the labels the code below tells apart; the converter knows the rest.
struct Alias {
  std::string_view alias;
  std::string_view label;
};
constexpr Alias kAliases[] = {
    {"utf8", "utf-8"},
    {"ascii", "us-ascii"},
    {"us", "us-ascii"},
    {"ansi_x3.4-1968", "us-ascii"},
    {"latin1", "iso-8859-1"},
    {"l1", "iso-8859-1"},
    {"iso8859-1", "iso-8859-1"},
    {"iso_8859-1", "iso-8859-1"},
    {"iso-8859-1:1987", "iso-8859-1"},
    {"cp819", "iso-8859-1"},
    {"ibm819", "iso-8859-1"},
    {"cp1252", "windows-1252"},
    {"latin5", "iso-8859-9"},
    {"iso8859-9", "iso-8859-9"},
    {"gb_2312-80", "gb2312"},
    {"x-gbk", "gbk"},
    {"sjis", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"ks_c_5601", "ks_c_5601-1987"},
};

// The lower-case label of a declared charset, aliases resolved ("latin1" -> "iso-8859-1").
std::string Canonical(std::string_view declared) {
  std::string label = ToLowerAscii(TrimAscii(declared));
  if (label.size() >= 2 && (label.front() == '"' || label.front() == '\''))
    label = label.substr(1, label.size() - 2);
  for (const Alias& a : kAliases)
    if (a.alias == label) return std::string(a.label);
  return label;
}

std::string_view SupersetOf(std::string_view charset) {
  for (const Superset& s : kSupersets)
    if (s.label == charset) return s.charset;
  return charset;
}

void CutUtf8(std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Converters stay open per thread: opening one costs more than converting a short text. A
// charset the converter does not know is remembered as such.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (Entry& e : entries_)
      if (e.cd != kNone) g_mime_iconv_close(e.cd);
  }
  // A converter from `charset` to UTF-8 in its initial state, or kNone when there is none.
  iconv_t Get(const std::string& charset) {
    for (Entry& e : entries_) {
      if (!e.used || e.charset != charset) continue;
      if (e.cd != kNone) iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
      return e.cd;
    }
    Entry& slot = entries_[next_++ % entries_.size()];
    if (slot.cd != kNone) g_mime_iconv_close(slot.cd);
    slot = Entry{charset, g_mime_iconv_open("UTF-8", charset.c_str()), true};
    return slot.cd;
  }
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

 private:
  struct Entry {
    std::string charset;
    iconv_t cd = kNone;
    bool used = false;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
};

// Charsets of one byte per character and no shift state, in which a text converts byte by
// byte; most 8-bit mail is in one of them.
constexpr std::string_view kSingleByteCharsets[] = {
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1256",
    "windows-1257", "iso-8859-1",   "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",
    "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-9",   "iso-8859-10",  "iso-8859-13",
    "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "koi8-r",       "koi8-u",
};

// The UTF-8 of every byte of a single-byte charset, read once from the converter itself, so
// that converting through the table gives what the converter gives.
struct ByteTable {
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<uint8_t, 256> size{};
};

// The table of `charset`, or null when it is not a single-byte charset the converter knows.
const ByteTable* ByteTableOf(const std::string& charset) {
  bool single = false;
  for (const std::string_view name : kSingleByteCharsets) single = single || name == charset;
  if (!single) return nullptr;
  struct Entry {
    std::string charset;
    std::unique_ptr<ByteTable> table;  // null when the converter cannot build one
  };
  thread_local std::vector<Entry> tables;
  for (const Entry& e : tables)
    if (e.charset == charset) return e.table.get();
  auto table = std::make_unique<ByteTable>();
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  bool ok = cd != ConverterCache::kNone;
  for (int b = 0; ok && b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char byte = static_cast<char>(b);
    char* in = &byte;
    size_t in_left = 1;
    char buffer[8];
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    const auto n = static_cast<size_t>(o - buffer);
    if (r == static_cast<size_t>(-1) && errno == EILSEQ && n == 0) {
      std::memcpy(table->utf8[b].data(), kReplacement.data(), kReplacement.size());
      table->size[b] = static_cast<uint8_t>(kReplacement.size());
    } else if (r != static_cast<size_t>(-1) && in_left == 0 && n >= 1 && n <= 4 &&
               IsUtf8(std::string_view(buffer, n))) {
      std::memcpy(table->utf8[b].data(), buffer, n);
      table->size[b] = static_cast<uint8_t>(n);
    } else {
      ok = false;
    }
  }
  if (cd != ConverterCache::kNone) g_mime_iconv_close(cd);
  if (!ok) table.reset();
  tables.push_back(Entry{charset, std::move(table)});
  return tables.back().table.get();
}

void CutUtf8Marked(Utf8Text& out, size_t max_bytes) {
  if (out.text.size() > max_bytes) {
    CutUtf8(out.text, max_bytes);
    out.truncated = true;
  }
}

// Converts with iconv; false when the converter does not know the charset.
bool Convert(std::string_view bytes, const std::string& charset, size_t max_bytes, Utf8Text& out) {
  if (const ByteTable* table = ByteTableOf(charset)) {
    out.text.reserve(std::min(bytes.size() + bytes.size() / 4, max_bytes + 4));
    for (size_t i = 0; i < bytes.size() && out.text.size() <= max_bytes;) {
      // ASCII stands for itself in all of them.
      const size_t ascii = AsciiPrefix(bytes.substr(i));
      out.text.append(bytes.data() + i, ascii);
      i += ascii;
      if (i == bytes.size()) break;
      const auto b = static_cast<unsigned char>(bytes[i++]);
      out.text.append(table->utf8[b].data(), table->size[b]);
    }
    out.charset = charset;
    CutUtf8Marked(out, max_bytes);
    return true;
  }
  thread_local ConverterCache cache;
  iconv_t cd = cache.Get(charset);
  if (cd == ConverterCache::kNone) return false;
  char buffer[8192];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (out.text.size() <= max_bytes) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const bool flushing = in_left == 0;  // the last call writes out a pending shift state
    const size_t r =
        flushing ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    out.text.append(buffer, static_cast<size_t>(o - buffer));
    if (error == E2BIG) continue;
    if (error == EILSEQ && in_left > 0) {  // a byte the charset does not map
      out.text.append(kReplacement);
      ++in;
      --in_left;
      continue;
    }
    if (error == EINVAL) {  // a character cut off at the end
      out.text.append(kReplacement);
      in_left = 0;
      continue;
    }
    if (flushing || error != 0) break;
  }
  // Some converters pass through what no UTF-8 reader accepts: glibc's UCS-4 decoder writes
  // values above U+10FFFF in the old five- and six-byte forms.
  if (!IsUtf8(out.text)) out.text = MakeValidUtf8(out.text);
  out.charset = charset;
  if (out.text.size() > max_bytes) {
    CutUtf8(out.text, max_bytes);
    out.truncated = true;
  }
  return true;
}

struct UchardetDelete {
  void operator()(uchardet_t d) const { uchardet_delete(d); }
};

}  // namespace

bool IsAscii(std::string_view bytes) {
  return AsciiPrefix(bytes) == bytes.size();
}

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
static size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return n;
}

bool IsUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bytes.remove_prefix(AsciiPrefix(bytes));
    if (bytes.empty()) break;
    const size_t n = Utf8SequenceLength(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string MakeValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t ascii = AsciiPrefix(bytes);
    out.append(bytes.data(), ascii);
    bytes.remove_prefix(ascii);
    if (bytes.empty()) break;
    const size_t n = Utf8SequenceLength(bytes);
    if (n == 0) {
      out.append(kReplacement);
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.data(), n);
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::string GuessCharset(std::string_view bytes) {
  thread_local std::unique_ptr<std::remove_pointer_t<uchardet_t>, UchardetDelete> detector(
      uchardet_new());
  if (!detector) return {};
  uchardet_reset(detector.get());
  const size_t size = bytes.size() < kGuessBytes ? bytes.size() : kGuessBytes;
  if (uchardet_handle_data(detector.get(), bytes.data(), size) != 0) return {};
  uchardet_data_end(detector.get());
  const char* guess = uchardet_get_charset(detector.get());
  return guess ? ToLowerAscii(guess) : std::string();
}

Utf8Text ToUtf8(std::string_view bytes, std::string_view declared, size_t max_bytes) {
  EnsureMimeLibrary();
  Utf8Text out;
  const std::string charset = Canonical(declared);
  if (IsAscii(bytes) && !AsciiIsNotItself(charset)) {
    out.text.assign(bytes.substr(0, max_bytes));
    out.truncated = bytes.size() > max_bytes;
    // ASCII reads the same in the declared charset, which stays the message's best hint.
    out.charset = charset.empty() ? "us-ascii" : charset;
    return out;
  }
  const bool declared_ascii = charset == "us-ascii" || charset == "ascii";
  if (charset == "utf-8") {
    out.text = IsUtf8(bytes) ? std::string(bytes) : MakeValidUtf8(bytes);
    out.charset = charset;
  } else if (!charset.empty() && !declared_ascii &&
             Convert(bytes, std::string(SupersetOf(charset)), max_bytes, out)) {
    return out;
  } else if (IsUtf8(bytes)) {
    out.text.assign(bytes);
    out.charset = "utf-8";
  } else {
    std::string guess = GuessCharset(bytes);
    if (guess == "ascii" || guess == "utf-8") guess.clear();  // not valid as either
    if (!guess.empty() && Convert(bytes, std::string(SupersetOf(guess)), max_bytes, out))
      return out;
    out = Utf8Text{};
    if (Convert(bytes, "windows-1252", max_bytes, out)) return out;
    out.text = MakeValidUtf8(bytes);
    out.charset = "utf-8";
  }
  if (out.text.size() > max_bytes) {
    CutUtf8(out.text, max_bytes);
    out.truncated = true;
  }
  return out;
}

}  // namespace engine::mime
