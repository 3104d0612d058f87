#include "services/url_reputation/compile.h"

#include <fstream>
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

}  // namespace

CompileResult CompileUrlBase(const CompileOptions& options) {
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

}  // namespace url_reputation
