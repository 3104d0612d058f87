// The compiled set's file format, little-endian throughout:
//
//   "ASRULES" 0x00 | u32 format version | u64 body length | u64 XXH3-64 of the body | body
//   body: u32 rule count, the rules, u32 database count, the databases
//   rule: str name, u8 target, str header, str pattern, u32 flags, u8 test, f64 params...,
//         str expr, f64 score, str description, str file, u32 line, u32 matcher line
//   database: u8 target, str header, str matcher bytes
//   str: u32 length, bytes
//
// The matcher's own bytes carry its version and the machine they were compiled for; a file
// from another machine is refused by the matcher and compiled again from the rule files.
#include <hs/hs.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>

#include "host/base/byte_codec.h"
#include "services/engine/rules/builtin_tests.h"
#include "services/engine/rules/rule_set.h"

namespace as::engine::rules {
namespace {

constexpr char kMagic[8] = {'A', 'S', 'R', 'U', 'L', 'E', 'S', '\0'};
// 2: the body's checksum is XXH3 (a byte-at-a-time hash over megabytes of matcher bytes took
// most of a process's rule loading).
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 8 + 8;
constexpr int kLengthBytes = 4;  // of a str

std::uint64_t Checksum(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

constexpr auto kLastBuiltin = static_cast<std::uint8_t>(Builtin::UrlHosts);

}  // namespace

std::string RuleSet::Serialize() const {
  host::ByteWriter body(kLengthBytes);
  body.U32(static_cast<std::uint32_t>(rules_.size()));
  for (const Rule& r : rules_) {
    body.Str(r.name);
    body.U8(static_cast<std::uint8_t>(r.target));
    body.Str(r.header);
    body.Str(r.pattern);
    body.U32(r.flags);
    body.U8(static_cast<std::uint8_t>(r.test));
    for (const double p : r.params) body.F64(p);
    body.Str(r.expr);
    body.F64(r.score);
    body.Str(r.description);
    body.Str(r.file);
    body.U32(static_cast<std::uint32_t>(r.line));
    body.U32(static_cast<std::uint32_t>(r.matcher_line));
  }
  body.U32(static_cast<std::uint32_t>(dbs_.size()));
  for (const Database& d : dbs_) {
    char* bytes = nullptr;
    std::size_t size = 0;
    if (hs_serialize_database(d.db, &bytes, &size) != HS_SUCCESS) return {};
    body.U8(static_cast<std::uint8_t>(d.kind));
    body.Str(d.header);
    body.Str(std::string_view(bytes, size));
    std::free(bytes);  // the matcher's default allocator is malloc
  }

  host::ByteWriter file(kLengthBytes);
  file.bytes().append(kMagic, sizeof kMagic);
  file.U32(kFormatVersion);
  file.U64(body.bytes().size());
  file.U64(Checksum(body.bytes()));
  file.bytes().append(body.bytes());
  return std::move(file.bytes());
}

std::shared_ptr<const RuleSet> RuleSet::Deserialize(std::string_view bytes, std::string& error) {
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    error = "not a compiled rule set";
    return nullptr;
  }
  host::ByteReader header(bytes.substr(sizeof kMagic, kHeaderBytes - sizeof kMagic), kLengthBytes);
  const std::uint32_t version = header.U32();
  const std::uint64_t length = header.Unsigned(8);
  const std::uint64_t checksum = header.Unsigned(8);
  if (version != kFormatVersion) {
    error = "compiled rule set of format " + std::to_string(version) + ", expected " +
            std::to_string(kFormatVersion);
    return nullptr;
  }
  const std::string_view body = bytes.substr(kHeaderBytes);
  if (length != body.size() || Checksum(body) != checksum) {
    error = "compiled rule set is damaged (length or checksum)";
    return nullptr;
  }

  std::shared_ptr<RuleSet> set(new RuleSet());
  host::ByteReader in(body, kLengthBytes);
  const std::uint32_t rule_count = in.U32();
  if (rule_count > body.size()) {  // every rule takes more than one byte
    error = "compiled rule set is damaged (rule count)";
    return nullptr;
  }
  set->rules_.reserve(rule_count);
  for (std::uint32_t i = 0; i < rule_count && in.ok(); ++i) {
    Rule r;
    r.name = std::string(in.Str());
    const std::uint8_t target = in.U8();
    r.header = std::string(in.Str());
    r.pattern = std::string(in.Str());
    r.flags = in.U32();
    const std::uint8_t test = in.U8();
    for (double& p : r.params) p = in.F64();
    r.expr = std::string(in.Str());
    r.score = in.F64();
    r.description = std::string(in.Str());
    r.file = std::string(in.Str());
    r.line = static_cast<int>(in.U32());
    r.matcher_line = static_cast<int>(in.U32());
    if (target >= kTargetKinds || test > kLastBuiltin) {
      error = "compiled rule set is damaged (rule " + r.name + ")";
      return nullptr;
    }
    r.target = static_cast<TargetKind>(target);
    r.test = static_cast<Builtin>(test);
    set->rules_.push_back(std::move(r));
  }
  const std::uint32_t db_count = in.U32();
  for (std::uint32_t i = 0; i < db_count && in.ok(); ++i) {
    const std::uint8_t kind = in.U8();
    const std::string_view db_header = in.Str();
    const std::string_view db_bytes = in.Str();
    if (!in.ok()) break;
    hs_database_t* db = nullptr;
    if (kind >= kTargetKinds ||
        hs_deserialize_database(db_bytes.data(), db_bytes.size(), &db) != HS_SUCCESS) {
      error = "compiled matcher database does not load on this machine or is damaged";
      return nullptr;
    }
    set->dbs_.push_back({static_cast<TargetKind>(kind), std::string(db_header), db});
  }
  if (!in.ok() || !in.AtEnd()) {
    error = "compiled rule set is damaged (truncated body)";
    return nullptr;
  }
  if (!set->Index(error)) {
    error = "compiled rule set is inconsistent: " + error;
    return nullptr;
  }
  return set;
}

}  // namespace as::engine::rules
