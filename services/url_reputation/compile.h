// Compiling the URL lists: our shipped lists under <bases>/urls/, the user's own under
// <data>/urls/, and the Public Suffix List, into one UrlBase. The list files and their forms
// are described in bases/README.md.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/url_reputation/url_base.h"

namespace url_reputation {

// Debian's `publicsuffix` package puts the list here.
inline constexpr std::string_view kPublicSuffixFile =
    "/usr/share/publicsuffix/public_suffix_list.dat";

// A list line longer than a URL we would read is not one we could ever match.
constexpr size_t kMaxListLineBytes = kMaxUrlBytes;
// Keys are addressed with 32-bit offsets; far more than any list of ours or a user's.
constexpr size_t kMaxListEntries = size_t{1} << 24;

// The list files a folder may hold, and what an entry of each says.
struct ListFileKind {
  std::string_view file;  // under urls/
  uint8_t category;       // yra::kTbulCategory*, 0 for the redirectors
  bool dangerous;
  bool redirectors;  // not a reputation: shorteners and click trackers, for the phishing checks
};
extern const ListFileKind kListFiles[5];

struct CompileOptions {
  std::filesystem::path bases_dir;  // must hold urls/
  std::filesystem::path data_dir;   // may be empty, or hold no urls/
  std::filesystem::path public_suffix_file{std::string(kPublicSuffixFile)};
  size_t max_entries = kMaxListEntries;  // at most kMaxListEntries; lower only to test the cap
};

struct CompileResult {
  std::shared_ptr<const UrlBase> base;  // null when anything was wrong
  // "<file>:<line>: <what is wrong>: <entry>", or a whole file that could not be read; every
  // problem of every file, so that one compile shows them all.
  std::vector<std::string> problems;
  bool kept = false;  // read back from the data folder (kKeptFile) rather than compiled
};

// With a data folder, the base is kept there (kKeptFile) and read back by the next compile of
// the same inputs: the same list files with the same bytes, the same Public Suffix List.
inline constexpr std::string_view kKeptFile = "urls.compiled";
CompileResult CompileUrlBase(const CompileOptions& options);

}  // namespace url_reputation
