/*
 * Saves a token table as one binary file, a fixed header followed by the raw slots, and loads it
 * back. WriteSnapshot fills the header from the state and the table, adds the checksum and hands
 * the whole image to the atomic writer. ReadSnapshot goes from cheap checks to costly ones:
 * header, state, size, then the slots, their checksum and their shape. The caller's table is
 * touched only by the last step, Adopt, so each earlier return leaves it as it was.
 */
#include "services/engine/learning/model_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "services/engine/rules/atomic_file.h"
#include "services/engine/rules/descriptor.h"

namespace engine::learning {
namespace {

// The closing CR LF is altered by any copy that converts line ends, so such a file fails at the
// first check.
constexpr char kMagic[8] = {'T', 'O', 'K', 'E', 'N', 'S', '\r', '\n'};
constexpr uint32_t kFormat = 1;
// Written as the machine lays it out: a file from a machine of the other byte order reads
// back as another number.
constexpr uint64_t kByteOrder = 0x0102030405060708ull;

// The fields fall on their natural alignment and leave no padding: 16 bytes, six 4-byte fields and
// six 8-byte ones make 88. The checksum has to stay last, because the hash covers everything up to
// its offset.
struct Header {
  char magic[8];
  uint64_t byte_order;
  uint32_t format;
  uint32_t layout;
  uint32_t slot_bytes;
  // The table holds the counts of hash 0 outside its slots, so they travel in the header.
  uint32_t has_zero;
  uint32_t zero_spam;
  uint32_t zero_ham;
  uint64_t tag;
  uint64_t sequence;
  uint64_t spam_messages;
  uint64_t ham_messages;
  uint64_t slot_count;
  uint64_t checksum;  // of the bytes above and of every slot
};
static_assert(std::is_trivially_copyable_v<Header> && sizeof(Header) == 88);
static_assert(std::is_trivially_copyable_v<TokenTable::Slot> && sizeof(TokenTable::Slot) == 16);

// Hashes the header up to its checksum field and then the slots, as one run of bytes. All other
// header fields must be set before the call; what the checksum field holds does not matter.
uint64_t Checksum(const Header& header, const void* slots, size_t bytes) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  XXH3_64bits_update(state, &header, offsetof(Header, checksum));
  XXH3_64bits_update(state, slots, bytes);
  const uint64_t sum = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return sum;
}

// Reads exactly `size` bytes, going on after a short read or an interrupting signal. The file
// ending early counts as failure, and a size of 0 succeeds without touching `data`.
bool ReadAll(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

using as::engine::rules::Descriptor;

}  // namespace

std::filesystem::path SnapshotFile(const std::filesystem::path& model_file) {
  std::filesystem::path file = model_file;
  file.replace_extension(".snapshot");
  // A model itself named "model.snapshot" would get its own path back, and the copy would
  // overwrite the database; it gets "model.snapshot.snapshot" instead.
  if (file == model_file) file += ".snapshot";
  return file;
}

bool WriteSnapshot(const std::filesystem::path& file, const ModelState& state,
                   const TokenTable& table, std::string& error) {
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.byte_order = kByteOrder;
  header.format = kFormat;
  header.layout = TokenTable::kLayout;
  header.slot_bytes = sizeof(TokenTable::Slot);
  header.has_zero = table.has_zero() ? 1 : 0;
  header.zero_spam = table.zero().spam;
  header.zero_ham = table.zero().ham;
  header.tag = state.tag;
  header.sequence = state.sequence;
  header.spam_messages = state.spam_messages;
  header.ham_messages = state.ham_messages;
  const std::span<const TokenTable::Slot> slots = table.slots();
  header.slot_count = slots.size();
  header.checksum = Checksum(header, slots.data(), slots.size_bytes());

  // The image is built in memory beside the table, so writing needs room for a second copy of the
  // slots.
  std::string bytes(sizeof header + slots.size_bytes(), '\0');
  std::memcpy(bytes.data(), &header, sizeof header);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!slots.empty()) std::memcpy(bytes.data() + sizeof header, slots.data(), slots.size_bytes());
  return as::engine::rules::WriteFileAtomically(file, bytes, error);
}

SnapshotRead ReadSnapshot(const std::filesystem::path& file, const ModelState& state,
                          TokenTable& table, std::string& why) {
  const std::string name = file.string();
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    why = name + ": " + std::strerror(errno);
    return errno == ENOENT ? SnapshotRead::kMissing : SnapshotRead::kCorrupt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    why = name + ": " + std::strerror(errno);
    return SnapshotRead::kCorrupt;
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  Header header{};
  if (size < sizeof header || !ReadAll(fd.get(), &header, sizeof header)) {
    why = name + ": cut short";
    return SnapshotRead::kCorrupt;
  }
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
    why = name + ": not a model snapshot";
    return SnapshotRead::kCorrupt;
  }
  // Tested before the checksum, so that a sound file from another build or machine is reported as
  // stale and not as corrupt.
  if (header.byte_order != kByteOrder || header.format != kFormat ||
      header.layout != TokenTable::kLayout || header.slot_bytes != sizeof(TokenTable::Slot)) {
    why = name + ": written by another version or machine";
    return SnapshotRead::kStale;
  }
  const ModelState taken{header.tag, header.sequence, header.spam_messages, header.ham_messages};
  // Compared before the slots are read, so a stale file costs only its header. The step numbers in
  // the message can be equal, when only the tag or the totals differ.
  if (!(taken == state)) {
    why = name + ": taken at learning step " + std::to_string(header.sequence) +
          ", the model is at step " + std::to_string(state.sequence) + " (or was replaced)";
    return SnapshotRead::kStale;
  }
  const uint64_t payload = size - sizeof header;
  // Checked against the real file size before the resize below, so a damaged count cannot ask for
  // a huge allocation. Dividing avoids the overflow a multiplication could have: 1024 slots need
  // 16384 bytes, and 16390 also divide to 1024 but leave 6 over and are refused.
  if (header.slot_count != payload / sizeof(TokenTable::Slot) ||
      payload % sizeof(TokenTable::Slot) != 0) {
    why = name + ": its size does not match its table";
    return SnapshotRead::kCorrupt;
  }
  TokenTable::Image image;
  image.slots.resize(header.slot_count);
  if (!ReadAll(fd.get(), image.slots.data(), payload)) {
    why = name + ": cut short";
    return SnapshotRead::kCorrupt;
  }
  if (Checksum(header, image.slots.data(), payload) != header.checksum) {
    why = name + ": checksum mismatch";
    return SnapshotRead::kCorrupt;
  }
  image.has_zero = header.has_zero != 0;
  image.zero = {header.zero_spam, header.zero_ham};
  // A matching checksum says nothing about the table's shape. Adopt takes either no slots or a
  // power of two from 1024 up, at most half of them used, and refuses before it changes the table.
  if (!table.Adopt(std::move(image))) {
    why = name + ": not a table of counts";
    return SnapshotRead::kCorrupt;
  }
  return SnapshotRead::kLoaded;
}

}  // namespace engine::learning
