#include "services/url_reputation/compile.h"

#include <idn2.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "sdk/yra/tbul.h"

namespace url_reputation {

const ListFileKind kListFiles[5] = {
    {"phishing.list", yra::kTbulCategoryPhishing, true, false},
    {"malicious.list", yra::kTbulCategoryMalicious, true, false},
    {"unwanted.list", yra::kTbulCategoryUnwanted, true, false},
    {"known_good.list", yra::kTbulCategoryMalicious, false, false},
    {"redirectors.list", 0, false, true},
};

namespace {

namespace fs = std::filesystem;

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Calls `line(number, text)` for every line of a file; false when it cannot be read.
template <class Line>
bool ForEachLine(const fs::path& path, const Line& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text;
  for (uint32_t number = 1; std::getline(in, text); ++number) {
    if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    line(number, text);
  }
  return !in.bad();
}

void ReadPublicSuffixList(const fs::path& path, UrlBase::Builder& builder,
                          std::vector<std::string>& problems) {
  const bool read = ForEachLine(path, [&](uint32_t number, const std::string& text) {
    std::string_view rule = TrimBlanks(text);
    if (rule.empty() || rule.starts_with("//")) return;
    rule = rule.substr(0, rule.find_first_of(" \t"));
    if (std::string what = builder.AddSuffixRule(rule); !what.empty())
      problems.push_back(path.string() + ":" + std::to_string(number) + ": " + what + ": " +
                         std::string(rule));
  });
  if (!read)
    problems.push_back(path.string() +
                       ": the Public Suffix List cannot be read (package publicsuffix)");
}

void ReadListFile(const fs::path& path, const ListFileKind& kind, UrlBase::Builder& builder,
                  size_t max_entries, size_t& entries, std::vector<std::string>& problems) {
  const uint32_t file = builder.AddFile(path.string());
  const bool read = ForEachLine(path, [&](uint32_t number, const std::string& text) {
    const std::string where = path.string() + ":" + std::to_string(number) + ": ";
    if (text.size() > kMaxListLineBytes) {
      problems.push_back(where + "the line is longer than " + std::to_string(kMaxListLineBytes) +
                         " bytes");
      return;
    }
    std::string_view entry = TrimBlanks(text);
    if (entry.empty() || entry.starts_with("#")) return;
    // A comment may follow an entry after a blank; a '#' inside a URL is its fragment.
    if (const size_t blank = entry.find_first_of(" \t"); blank != std::string_view::npos) {
      const std::string_view after = TrimBlanks(entry.substr(blank));
      if (!after.starts_with("#")) {
        problems.push_back(where + "one entry per line: " + std::string(entry));
        return;
      }
      entry = entry.substr(0, blank);
    }
    if (++entries > max_entries) {
      if (entries == max_entries + 1)
        problems.push_back(where + "more than " + std::to_string(max_entries) +
                           " entries in all lists");
      return;
    }
    const std::string what =
        kind.redirectors
            ? builder.AddRedirector(entry)
            : builder.AddListing(entry, Listing{kind.category, kind.dangerous, {file, number}});
    if (!what.empty()) problems.push_back(where + what + ": " + std::string(entry));
  });
  if (!read) problems.push_back(path.string() + ": cannot be read");
}

// Every list of one folder's urls/; a file there that is no list of ours is a mistake the
// user should hear of (a misspelt name would otherwise be ignored for good).
void ReadListFolder(const fs::path& folder, bool required, UrlBase::Builder& builder,
                    size_t max_entries, size_t& entries, std::vector<std::string>& problems) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    if (required) problems.push_back(folder.string() + ": the URL lists folder is missing");
    return;
  }
  std::set<std::string> known;
  for (const ListFileKind& kind : kListFiles) {
    known.emplace(kind.file);
    const fs::path path = folder / kind.file;
    if (fs::exists(path, error)) ReadListFile(path, kind, builder, max_entries, entries, problems);
  }
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".list" && !known.count(name))
      problems.push_back(it->path().string() +
                         ": not a list of ours (phishing, malicious, unwanted, known_good, "
                         "redirectors)");
  }
}

// ---- the base kept in the data folder ------------------------------------------------------
// Compiling the lists costs a process milliseconds on every start, nearly all of it for the
// Public Suffix List; the base compiled from the same inputs is kept and read back instead.

constexpr char kKeptMagic[8] = {'U', 'R', 'L', 'B', 'A', 'S', 'E', '\n'};
constexpr uint64_t kKeptHeaderBytes = sizeof kKeptMagic + 8 + 8;

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0 || !in.seekg(0)) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

// What a compile reads, as one number: every input file's name and bytes, the names of the
// list files each folder holds (a stray one is a problem to report), the entry cap, and the
// version of the library that normalises host names. Equal numbers compile to equal bases.
class InputKey {
 public:
  InputKey() : state_(XXH3_createState()) { XXH3_64bits_reset(state_); }
  ~InputKey() { XXH3_freeState(state_); }
  InputKey(const InputKey&) = delete;
  InputKey& operator=(const InputKey&) = delete;

  void Add(std::string_view text) {
    const uint64_t size = text.size();
    XXH3_64bits_update(state_, &size, sizeof size);
    XXH3_64bits_update(state_, text.data(), text.size());
  }
  void AddFile(const fs::path& path) {
    Add(path.string());
    const std::optional<std::string> bytes = ReadFile(path);
    Add(bytes ? "read" : "unread");
    if (bytes) Add(*bytes);
  }
  void AddFolder(const fs::path& folder) {
    Add(folder.string());
    std::error_code error;
    if (!fs::is_directory(folder, error)) return Add("no folder");
    std::vector<std::string> lists;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->path().extension() == ".list") lists.push_back(it->path().filename().string());
    std::sort(lists.begin(), lists.end());
    for (const std::string& name : lists) Add(name);
    Add(error ? "unlisted" : "listed");
    for (const ListFileKind& kind : kListFiles) AddFile(folder / kind.file);
  }
  uint64_t Digest() const { return XXH3_64bits_digest(state_); }

 private:
  XXH3_state_t* state_;
};

uint64_t KeyOf(const CompileOptions& options) {
  InputKey key;
  key.Add("url base 1");
  key.Add(idn2_check_version(nullptr));
  key.Add(std::to_string(options.max_entries));
  key.AddFile(options.public_suffix_file);
  key.AddFolder(options.bases_dir / "urls");
  if (!options.data_dir.empty()) key.AddFolder(options.data_dir / "urls");
  return key.Digest();
}

uint64_t Checksum(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

std::shared_ptr<const UrlBase> KeptBase(const fs::path& file, uint64_t key) {
  const std::optional<std::string> bytes = ReadFile(file);
  if (!bytes || bytes->size() < kKeptHeaderBytes ||
      std::memcmp(bytes->data(), kKeptMagic, sizeof kKeptMagic) != 0)
    return nullptr;
  uint64_t kept_key = 0, checksum = 0;
  std::memcpy(&kept_key, bytes->data() + sizeof kKeptMagic, 8);
  std::memcpy(&checksum, bytes->data() + sizeof kKeptMagic + 8, 8);
  const std::string_view body = std::string_view(*bytes).substr(kKeptHeaderBytes);
  if (kept_key != key || Checksum(body) != checksum) return nullptr;
  return UrlBase::Deserialize(body);
}

// Written beside the file and renamed over it, so that a reader sees a whole base or the old
// one; a base that cannot be kept is compiled again by the next process, nothing more.
void KeepBase(const fs::path& file, uint64_t key, const UrlBase& base) {
  const std::string body = base.Serialize();
  const uint64_t checksum = Checksum(body);
  std::string bytes(kKeptMagic, sizeof kKeptMagic);
  bytes.append(reinterpret_cast<const char*>(&key), 8);
  bytes.append(reinterpret_cast<const char*>(&checksum), 8);
  bytes += body;
  static std::atomic<unsigned> written{0};
  const fs::path temp =
      file.string() + "." + std::to_string(::getpid()) + "." + std::to_string(written++) + ".tmp";
  std::error_code error;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      fs::remove(temp, error);
      return;
    }
  }
  fs::rename(temp, file, error);
  if (error) fs::remove(temp, error);
}

CompileResult CompileLists(const CompileOptions& options) {
  CompileResult result;
  UrlBase::Builder builder;
  // The suffix rules first: listings are checked against them as they come.
  ReadPublicSuffixList(options.public_suffix_file, builder, result.problems);
  size_t entries = 0;
  ReadListFolder(options.bases_dir / "urls", true, builder, options.max_entries, entries,
                 result.problems);
  if (!options.data_dir.empty())
    ReadListFolder(options.data_dir / "urls", false, builder, options.max_entries, entries,
                   result.problems);
  if (result.problems.empty()) result.base = builder.Build();
  return result;
}

}  // namespace

CompileResult CompileUrlBase(const CompileOptions& options) {
  if (options.data_dir.empty()) return CompileLists(options);
  const fs::path kept = options.data_dir / kKeptFile;
  const uint64_t key = KeyOf(options);
  if (std::shared_ptr<const UrlBase> base = KeptBase(kept, key)) return {std::move(base), {}, true};
  CompileResult result = CompileLists(options);
  std::error_code error;
  if (result.base && fs::is_directory(options.data_dir, error)) KeepBase(kept, key, *result.base);
  return result;
}

}  // namespace url_reputation
