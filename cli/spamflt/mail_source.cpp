#include "cli/spamflt/mail_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <iterator>
#include <system_error>

namespace spamflt {
namespace fs = std::filesystem;

namespace {

// Messages bigger than this are refused rather than read whole into memory.
constexpr std::uintmax_t kMaxMessageFile = 256u * 1024 * 1024;

std::optional<std::string> ReadFile(const fs::path& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    why = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                     : std::errc::not_supported)
              .message();
    return std::nullopt;
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > kMaxMessageFile) {
    why = "file is larger than " + std::to_string(kMaxMessageFile >> 20) + " MiB";
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "read error";
      return std::nullopt;
    }
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool IsMaildir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / "cur", ec) && fs::is_directory(dir / "new", ec);
}

// Every regular file under `dir` in name order; Maildir "tmp" folders hold mail still being
// delivered and hidden files are not mail, so both are left out.
std::vector<fs::path> FilesUnder(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      if (name == "tmp" && IsMaildir(it->path().parent_path())) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Hands the messages of one file to `sink`; false when the file held none and nothing was
// said about it (an empty file in a folder).
bool Deliver(const std::string& path, const std::string& name, std::string&& bytes,
             bool from_folder, const std::function<void(MailItem&&)>& sink,
             const std::function<void(const SourceError&)>& error) {
  if (LooksLikeMbox(bytes)) {
    std::vector<std::string> messages = SplitMbox(bytes);
    for (size_t i = 0; i < messages.size(); ++i) sink({path, i, name, std::move(messages[i])});
    if (messages.empty()) error({path, "mbox file holds no message"});
    return true;
  }
  if (!LooksLikeMessage(bytes)) {
    // A folder may hold the odd index or lock file: skip it quietly only when it is empty.
    if (from_folder && bytes.empty()) return false;
    error({path, bytes.empty() ? "empty file" : "not a mail message (no header lines)"});
    return true;
  }
  sink({path, std::nullopt, name, std::move(bytes)});
  return true;
}

// The name a folder the user named goes by in MailItem::name: its own last component, also
// when it was named "inbox/" or ".".
std::string FolderName(const fs::path& dir) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) full = dir.lexically_normal();
  if (!full.has_filename()) full = full.parent_path();
  return full.filename().string();
}

}  // namespace

bool LooksLikeMbox(const std::string& head) {
  return head.rfind("From ", 0) == 0;
}

bool LooksLikeMessage(const std::string& bytes) {
  if (bytes.empty()) return false;
  const size_t end = std::min(bytes.find("\n\n"), std::min(bytes.size(), size_t{64 * 1024}));
  if (bytes.find('\0') < end) return false;
  // The first line must be a header field ("Name: value") or a continuation-free "Name:".
  const size_t line_end = std::min(bytes.find('\n'), bytes.size());
  const size_t colon = bytes.find(':');
  if (colon == std::string::npos || colon == 0 || colon > line_end) return false;
  return std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c > 32 && c < 127; });
}

std::vector<std::string> SplitMbox(const std::string& text) {
  std::vector<std::string> messages;
  std::string current;
  bool in_message = false;
  bool previous_empty = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + pos, end - pos);
    pos = end;
    if (previous_empty && line.rfind("From ", 0) == 0) {
      if (in_message) {
        // The empty line before a From line separates messages; it is not part of the mail.
        if (current.ends_with("\r\n\r\n"))
          current.resize(current.size() - 2);
        else if (current.ends_with("\n\n"))
          current.pop_back();
        messages.push_back(std::move(current));
        current.clear();
      }
      in_message = true;
      previous_empty = false;
      continue;
    }
    previous_empty = line == "\n" || line == "\r\n";
    if (!in_message) continue;
    // One level of quoting: ">From " and ">>From " lose one '>'.
    size_t quotes = 0;
    while (quotes < line.size() && line[quotes] == '>') ++quotes;
    if (quotes > 0 && line.substr(quotes).rfind("From ", 0) == 0) line.remove_prefix(1);
    current.append(line);
  }
  if (in_message) messages.push_back(std::move(current));
  return messages;
}

void ReadMail(const std::vector<std::string>& paths, const std::function<void(MailItem&&)>& sink,
              const std::function<void(const SourceError&)>& error) {
  bool stdin_read = false;
  for (const std::string& path : paths) {
    if (path == "-") {
      if (stdin_read) continue;
      stdin_read = true;
      std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      Deliver("-", "-", std::move(bytes), false, sink, error);
      continue;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      error({path, "no such file or directory"});
      continue;
    }
    if (fs::is_directory(status)) {
      std::vector<fs::path> files = FilesUnder(path, ec);
      if (ec) {
        error({path, ec.message()});
        continue;
      }
      // A folder of nothing but empty files holds no mail either; one whose files were each
      // refused has said so already, file by file.
      bool something = false;
      const fs::path folder_name = FolderName(path);
      for (const fs::path& file : files) {
        std::string why;
        std::optional<std::string> bytes = ReadFile(file, why);
        if (!bytes) {
          error({file.string(), why});
          something = true;
          continue;
        }
        const std::string name = (folder_name / file.lexically_relative(path)).string();
        something |= Deliver(file.string(), name, std::move(*bytes), true, sink, error);
      }
      if (!something) error({path, "folder holds no mail"});
      continue;
    }
    std::string why;
    std::optional<std::string> bytes = ReadFile(path, why);
    if (!bytes) {
      error({path, why});
      continue;
    }
    Deliver(path, fs::path(path).filename().string(), std::move(*bytes), false, sink, error);
  }
}

}  // namespace spamflt
