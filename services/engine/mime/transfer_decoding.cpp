#include "services/engine/mime/transfer_decoding.h"

#include <gmime/gmime.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "host/components/ascii.h"

namespace engine::mime {
namespace {

constexpr uint8_t kNotBase64 = 0xFF;
constexpr uint8_t kPad = 0xFE;

constexpr std::array<uint8_t, 256> MakeBase64Table() {
  std::array<uint8_t, 256> t{};
  t.fill(kNotBase64);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  t['='] = kPad;
  return t;
}
constexpr std::array<uint8_t, 256> kBase64 = MakeBase64Table();

// Appends at most `room` bytes of `bytes`; false when some did not fit.
bool Append(std::string& out, const char* bytes, size_t size, size_t max_bytes) {
  const size_t room = max_bytes > out.size() ? max_bytes - out.size() : 0;
  out.append(bytes, size < room ? size : room);
  return size <= room;
}

// Input is fed to the library's decoders in pieces of this size, so the output buffer stays
// small and a cut stops the work early.
constexpr size_t kChunk = 16u << 10;

bool DecodeWithLibrary(std::string_view encoded, GMimeContentEncoding encoding, size_t max_bytes,
                       std::string& out) {
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, encoding);
  if (encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    // The decoder starts after the "begin mode name" line; without one there is no data.
    size_t line = 0;
    while (line < encoded.size() && encoded.compare(line, 6, "begin ") != 0) {
      const size_t next = encoded.find('\n', line);
      line = next == std::string_view::npos ? encoded.size() : next + 1;
    }
    const size_t next = encoded.find('\n', line);
    if (line >= encoded.size() || next == std::string_view::npos) return true;
    encoded.remove_prefix(next + 1);
    state.state |= GMIME_UUDECODE_STATE_BEGIN;
  }
  std::string buffer;
  for (size_t at = 0;;) {
    const size_t size = encoded.size() - at < kChunk ? encoded.size() - at : kChunk;
    const bool last = at + size == encoded.size();
    buffer.resize(g_mime_encoding_outlen(&state, size) + 4);
    const size_t n = last ? g_mime_encoding_flush(&state, encoded.data() + at, size, buffer.data())
                          : g_mime_encoding_step(&state, encoded.data() + at, size, buffer.data());
    if (!Append(out, buffer.data(), n, max_bytes)) return false;
    if (last) return true;
    at += size;
  }
}

}  // namespace

bool DecodeQuotedPrintable(std::string_view encoded, size_t max_bytes, std::string& out) {
  // Read as the MIME library's decoder reads it: "=" and two hex digits (any case) is a byte,
  // "=" before a line break (LF or CR LF) is a soft break, "=" before anything else stays as
  // written with the two bytes after it, and an "=" cut off by the end is dropped.
  const size_t n = encoded.size();
  size_t i = 0;
  while (i < n) {
    const void* found = std::memchr(encoded.data() + i, '=', n - i);
    const size_t at =
        found ? static_cast<size_t>(static_cast<const char*>(found) - encoded.data()) : n;
    if (!Append(out, encoded.data() + i, at - i, max_bytes)) return false;
    if (at + 1 >= n) break;
    const char first = encoded[at + 1];
    if (first == '\n') {
      i = at + 2;
      continue;
    }
    if (at + 2 >= n) break;
    const char second = encoded[at + 2];
    const int high = host::ascii::HexValue(first);
    const int low = host::ascii::HexValue(second);
    if (high >= 0 && low >= 0) {
      const char byte = static_cast<char>(high << 4 | low);
      if (!Append(out, &byte, 1, max_bytes)) return false;
    } else if (first != '\r' || second != '\n') {
      const char kept[3] = {'=', first, second};
      if (!Append(out, kept, 3, max_bytes)) return false;
    }
    i = at + 3;
  }
  return true;
}

bool DecodeBase64(std::string_view encoded, size_t max_bytes, std::string& out) {
  uint32_t group = 0;
  int sextets = 0;
  char bytes[3];
  for (const char c : encoded) {
    const uint8_t v = kBase64[static_cast<uint8_t>(c)];
    if (v == kNotBase64) continue;
    if (v == kPad) {
      // A group of two or three letters ends here and gives one or two bytes; padding of a
      // group already complete (or a lone letter) gives nothing.
      if (sextets >= 2) {
        group <<= 6 * (4 - sextets);
        bytes[0] = static_cast<char>(group >> 16);
        bytes[1] = static_cast<char>(group >> 8);
        if (!Append(out, bytes, sextets - 1, max_bytes)) return false;
      }
      group = 0;
      sextets = 0;
      continue;
    }
    group = group << 6 | v;
    if (++sextets == 4) {
      bytes[0] = static_cast<char>(group >> 16);
      bytes[1] = static_cast<char>(group >> 8);
      bytes[2] = static_cast<char>(group);
      if (!Append(out, bytes, 3, max_bytes)) return false;
      group = 0;
      sextets = 0;
    }
  }
  if (sextets >= 2) {
    group <<= 6 * (4 - sextets);
    bytes[0] = static_cast<char>(group >> 16);
    bytes[1] = static_cast<char>(group >> 8);
    if (!Append(out, bytes, sextets - 1, max_bytes)) return false;
  }
  return true;
}

bool DecodeTransfer(std::string_view encoded, Encoding encoding, size_t max_bytes,
                    std::string& out) {
  switch (encoding) {
    case Encoding::kBase64:
      return DecodeBase64(encoded, max_bytes, out);
    case Encoding::kQuotedPrintable:
      return DecodeQuotedPrintable(encoded, max_bytes, out);
    case Encoding::kUuencode:
      return DecodeWithLibrary(encoded, GMIME_CONTENT_ENCODING_UUENCODE, max_bytes, out);
    case Encoding::kIdentity:
      break;
  }
  return Append(out, encoded.data(), encoded.size(), max_bytes);
}

}  // namespace engine::mime
