/*
 * Returns a pattern database for a list of literals, either read back from a kept file or compiled
 * afresh. The literals, their flags and the matcher's version are first written out as a key, and
 * the kept file is used only if it starts with the expected header, holds that key and passes its
 * length and checksum tests. Failing any of these, the literals are compiled and the result is
 * written to the file. Trouble with the file is never reported: only a failed compile gives the
 * caller null and an error text.
 */
#include "services/anti_phishing/literal_matcher.h"

#include <hs/hs.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace anti_phishing {
namespace {

namespace fs = std::filesystem;

// Begins the kept file. After it come the key's size, the key, the database's size, its checksum
// and the database bytes; Keep and Kept must agree on that order.
constexpr std::string_view kMagic = "spamflt literal set 1\n";

// FNV-1a: a form damaged on disk is not taken for a database the matcher would then run.
uint64_t Checksum(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the sum
    // would differ between machines.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Eight bytes, lowest first, whatever the machine's byte order: 258 is written as 02 01 and six
// zeros.
void AppendNumber(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::optional<uint64_t> TakeNumber(std::string_view& in) {
  // A short input is left untouched; otherwise the number's bytes are consumed.
  if (in.size() < 8) return std::nullopt;
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  in.remove_prefix(8);
  return value;
}

// What the database is made from, written out whole: a kept form is taken only for the very
// same text, so no digest can collide.
std::string KeyOf(const std::vector<std::string>& literals, const std::vector<unsigned>& flags) {
  std::string key = hs_version();
  key.push_back('\n');
  AppendNumber(key, literals.size());
  for (size_t i = 0; i < literals.size(); ++i) {
    AppendNumber(key, flags[i]);
    // The size before each literal keeps the boundaries apart: "ab", "c" and "a", "bc" would
    // otherwise give the same key.
    AppendNumber(key, literals[i].size());
    key += literals[i];
  }
  return key;
}

hs_database* Compile(const std::vector<std::string>& literals, const std::vector<unsigned>& flags,
                     std::string& error) {
  std::vector<const char*> texts;
  std::vector<size_t> lengths;
  std::vector<unsigned> ids;
  for (size_t i = 0; i < literals.size(); ++i) {
    texts.push_back(literals[i].c_str());
    // Lengths are passed explicitly, so a literal may contain a zero byte.
    lengths.push_back(literals[i].size());
    ids.push_back(static_cast<unsigned>(i));
  }
  hs_database* database = nullptr;
  hs_compile_error_t* compile_error = nullptr;
  if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &database,
                           &compile_error) != HS_SUCCESS) {
    error = compile_error ? compile_error->message : "unknown error";
    hs_free_compile_error(compile_error);
    return nullptr;
  }
  return database;
}

// The kept database, when the file holds one made from `key`.
hs_database* Kept(const fs::path& file, const std::string& key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string_view rest(bytes);
  if (!rest.starts_with(kMagic)) return nullptr;
  rest.remove_prefix(kMagic.size());
  const std::optional<uint64_t> key_size = TakeNumber(rest);
  // The size comes from the file, so it is held against what is left before the key is cut out.
  if (!key_size || *key_size > rest.size() || rest.substr(0, *key_size) != key) return nullptr;
  rest.remove_prefix(*key_size);
  const std::optional<uint64_t> size = TakeNumber(rest);
  const std::optional<uint64_t> checksum = TakeNumber(rest);
  // The size must match the remainder exactly, which refuses a file cut short as well as one with
  // extra bytes.
  if (!size || !checksum || *size != rest.size() || Checksum(rest) != *checksum) return nullptr;
  // The matcher checks that the form is its own version's, for a machine of this kind.
  hs_database* database = nullptr;
  if (hs_deserialize_database(rest.data(), rest.size(), &database) != HS_SUCCESS) return nullptr;
  return database;
}

// Written beside the file and renamed over it, so that a reader sees a whole form or the old.
void Keep(const fs::path& file, const std::string& key, const hs_database* database) {
  char* serialized = nullptr;
  size_t size = 0;
  if (hs_serialize_database(database, &serialized, &size) != HS_SUCCESS) return;
  const std::unique_ptr<char, decltype(&std::free)> owned(serialized, &std::free);
  std::string out(kMagic);
  AppendNumber(out, key.size());
  out += key;
  AppendNumber(out, size);
  AppendNumber(out, Checksum(std::string_view(serialized, size)));
  out.append(serialized, size);
  static std::atomic<unsigned> written{0};
  // Process id and counter give concurrent writers separate names, and staying in the same folder
  // lets the rename replace the file in one step.
  const fs::path temp =
      file.string() + "." + std::to_string(::getpid()) + "." + std::to_string(written++) + ".tmp";
  {
    std::ofstream of(temp, std::ios::binary | std::ios::trunc);
    of.write(out.data(), static_cast<std::streamsize>(out.size()));
    // Flushing brings out a write error while the old form is still in place.
    if (!of.flush()) {
      std::error_code ec;
      fs::remove(temp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace

hs_database* LiteralDatabase(const std::vector<std::string>& literals,
                             const std::vector<unsigned>& flags, const fs::path& kept_file,
                             std::string& error) {
  if (kept_file.empty()) return Compile(literals, flags, error);
  const std::string key = KeyOf(literals, flags);
  if (hs_database* kept = Kept(kept_file, key)) return kept;
  hs_database* database = Compile(literals, flags, error);
  if (database) Keep(kept_file, key, database);
  return database;
}

}  // namespace anti_phishing
