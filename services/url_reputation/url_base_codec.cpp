// A built base as bytes, little-endian throughout:
//   u32 form | u64 max rule labels | u64 suffix rules
//   u64 slot count, per slot: u64 hash, u32 key offset, u16 key length, u8 kind, u8 flags,
//                             u32 listing
//   str keys | u64 listing count, per listing: u8 category, u8 dangerous, u32 file, u32 line
//   u64 file count, per file: str name
//   str: u64 length, bytes
// The hashes are those of this program's key hashing: change kForm with it.

#include "host/base/byte_codec.h"
#include "services/url_reputation/url_base.h"

namespace url_reputation {
namespace {

constexpr uint32_t kForm = 1;
constexpr int kLengthBytes = 8;  // of a str

}  // namespace

std::string UrlBase::Serialize() const {
  host::ByteWriter out(kLengthBytes);
  out.Unsigned(kForm, 4);
  out.Unsigned(max_rule_labels_, 8);
  out.Unsigned(suffix_rule_count_, 8);
  out.Unsigned(slots_.size(), 8);
  for (const Slot& slot : slots_) {
    out.Unsigned(slot.hash, 8);
    out.Unsigned(slot.key_offset, 4);
    out.Unsigned(slot.key_length, 2);
    out.Unsigned(slot.kind, 1);
    out.Unsigned(slot.flags, 1);
    out.Unsigned(slot.listing, 4);
  }
  out.Str(keys_);
  out.Unsigned(listings_.size(), 8);
  for (const Listing& listing : listings_) {
    out.Unsigned(listing.category, 1);
    out.Unsigned(listing.dangerous ? 1 : 0, 1);
    out.Unsigned(listing.origin.file, 4);
    out.Unsigned(listing.origin.line, 4);
  }
  out.Unsigned(files_.size(), 8);
  for (const std::string& file : files_) out.Str(file);
  return std::move(out.bytes());
}

std::shared_ptr<const UrlBase> UrlBase::Deserialize(std::string_view bytes) {
  constexpr size_t kSlotBytes = 20, kListingBytes = 10;
  host::ByteReader in(bytes, kLengthBytes);
  if (in.Unsigned(4) != kForm) return nullptr;
  auto base = std::make_shared<UrlBase>();
  base->max_rule_labels_ = in.Unsigned(8);
  base->suffix_rule_count_ = in.Unsigned(8);
  const uint64_t slots = in.Unsigned(8);
  // A probe walks the table until an empty slot, by a mask: a power of two with room left.
  if (!in.ok() || slots > in.left() / kSlotBytes || (slots != 0 && !std::has_single_bit(slots)))
    return nullptr;
  base->slots_.resize(slots);
  size_t taken = 0;
  for (Slot& slot : base->slots_) {
    slot.hash = in.Unsigned(8);
    slot.key_offset = static_cast<uint32_t>(in.Unsigned(4));
    slot.key_length = static_cast<uint16_t>(in.Unsigned(2));
    slot.kind = static_cast<uint8_t>(in.Unsigned(1));
    slot.flags = static_cast<uint8_t>(in.Unsigned(1));
    slot.listing = static_cast<uint32_t>(in.Unsigned(4));
    taken += slot.kind != 0;
  }
  if (slots != 0 && taken == slots) return nullptr;
  base->keys_ = std::string(in.Str());
  const uint64_t listings = in.Unsigned(8);
  if (!in.ok() || listings > in.left() / kListingBytes) return nullptr;
  base->listings_.resize(listings);
  for (Listing& listing : base->listings_) {
    listing.category = static_cast<uint8_t>(in.Unsigned(1));
    listing.dangerous = in.Unsigned(1) != 0;
    listing.origin.file = static_cast<uint32_t>(in.Unsigned(4));
    listing.origin.line = static_cast<uint32_t>(in.Unsigned(4));
  }
  const uint64_t files = in.Unsigned(8);
  if (!in.ok() || files > in.left() / 8) return nullptr;
  for (uint64_t i = 0; i < files; ++i) base->files_.emplace_back(in.Str());
  if (!in.ok() || !in.AtEnd()) return nullptr;
  // Every reference inside the base must land inside it.
  for (const Slot& slot : base->slots_) {
    if (slot.kind == 0) continue;
    if (uint64_t{slot.key_offset} + slot.key_length > base->keys_.size() || slot.listing > listings)
      return nullptr;
  }
  for (const Listing& listing : base->listings_)
    if (listing.origin.file >= files) return nullptr;
  base->listing_count_ = listings;
  return base;
}

}  // namespace url_reputation
