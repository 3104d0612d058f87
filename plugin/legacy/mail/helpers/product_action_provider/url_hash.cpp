#include "plugin/legacy/mail/helpers/product_action_provider/url_hash.h"

#include <bit>
#include <cstdint>

#include "plugin/frame/md5.h"

namespace ot::helpers {
namespace {

// Host text is UTF-16 in the machine's byte order; both targets store it little-endian, so
// the characters are hashed in place.
static_assert(std::endian::native == std::endian::little);

uint32_t LittleEndianWord(const as::Md5Digest& digest, size_t index) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(digest[index * 4 + i]) << (8 * i);
  return word;
}

}  // namespace

tQWORD UrlHash(std::u16string_view url) noexcept {
  const as::Md5Digest digest =
      as::Md5(reinterpret_cast<const uint8_t*>(url.data()), url.size() * sizeof(char16_t));
  const uint32_t w0 = LittleEndianWord(digest, 0), w1 = LittleEndianWord(digest, 1);
  const uint32_t w2 = LittleEndianWord(digest, 2), w3 = LittleEndianWord(digest, 3);
  return (static_cast<tQWORD>(w3 ^ w1) << 32) | (w2 ^ w0);
}

}  // namespace ot::helpers
