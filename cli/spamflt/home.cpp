/*
 * Finds the data folder and reads and replaces the small JSON files kept in it. Open stores the
 * folder in dir_, and the settings and totals methods build their paths from that, so Open has to
 * come first. Writes go through WriteFileAtomically, so a reader needs no lock to see a whole
 * file. Where a write depends on what was just read, as in UpdateSettings and AddTotals, both
 * steps run under one FolderLock.
 */
#include "cli/spamflt/home.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/spamflt/settings_file.h"

#include <nlohmann/json.hpp>

namespace spamflt {
namespace fs = std::filesystem;

namespace {

std::string Errno() {
  return std::strerror(errno);
}

// write may take fewer bytes than asked, so the loop resumes at `done`: if 4 of 10 bytes went out,
// the next call offers the 6 from offset 4. Empty input succeeds without a call.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const fs::path& path, const std::string& bytes, std::string& error) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // For totals.json the pattern is ".totals.json.XXXXXX", and mkstemp fills in the X's in place.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot write in " + dir.string() + ": " + Errno();
    return false;
  }
  // A replaced file keeps its mode; a new one stays private to its user (mkstemp's 0600).
  struct stat old {};
  // The mask drops the file type bits from st_mode: 0100644 becomes 0644.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  // The bytes must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // The reason is kept now because close may overwrite errno.
  const std::string why = written ? "" : Errno();
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path.string() + ": " + (written ? Errno() : why);
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself last through a crash; a failure here is not
  // reported.
  SyncFolder(dir);
  return true;
}

std::optional<fs::path> Home::Locate(const std::string& option, std::string& error) {
  if (!option.empty()) return fs::path(option);
  // A variable that is set but empty counts as unset, and the search moves on to the next.
  if (const char* home = std::getenv("SPAMFLT_HOME"); home && *home) return fs::path(home);
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return fs::path(data) / "spamflt";
  if (const char* user = std::getenv("HOME"); user && *user)
    return fs::path(user) / ".local" / "share" / "spamflt";
  error = "no data folder: give --home DIR or set SPAMFLT_HOME";
  return std::nullopt;
}

bool Home::Open(const fs::path& dir, std::string& error) {
  dir_ = dir;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directories(dir, ec)) {
      error = "cannot make the data folder " + dir.string() + ": " + ec.message();
      return false;
    }
    created_ = true;
  } else if (!fs::is_directory(dir, ec)) {
    error = "the data folder " + dir.string() + " is not a folder";
    return false;
  }
  // Making or renaming a file in a folder takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "the data folder " + dir.string() + " is not writable: " + Errno();
    return false;
  }
  return true;
}

bool Home::LoadSettings(cAntispamSettings& settings, std::string& error) const {
  const fs::path file = SettingsFile();
  std::error_code ec;
  if (!fs::exists(file, ec)) return true;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) {
    error = "cannot read " + file.string();
    return false;
  }
  // The file is parsed into a separate object, so a parse error leaves the caller's `settings`
  // untouched.
  cAntispamSettings read;
  SettingsError why;
  if (!ParseSettings(text.str(), read, why)) {
    error = file.string() + ":" + std::to_string(why.line) + ": " + why.message;
    return false;
  }
  if (ts::Failed(settings.CopyAll(read))) {
    error = "out of memory reading " + file.string();
    return false;
  }
  return true;
}

bool Home::SaveSettings(const cAntispamSettings& settings, std::string& error) const {
  return WriteFileAtomically(SettingsFile(), FormatSettings(settings), error);
}

namespace {

// An exclusive lock on a file of the data folder, for a read and the write that follows it.
class FolderLock {
 public:
  // The lock belongs to a file that is never renamed over. A lock on settings.json itself would
  // stay with the old file once a new one took its name.
  explicit FolderLock(const fs::path& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

bool Home::UpdateSettings(const cAntispamSettings& before, const cAntispamSettings& after,
                          std::string& error) const {
  const std::string wanted = FormatSettings(after);
  const std::string started = FormatSettings(before);
  // Settings are compared as formatted text, and an unchanged run returns before it takes the lock
  // or touches the disk.
  if (wanted == started) return true;
  FolderLock lock(dir_ / "settings.lock");
  // With no settings.json, `now` keeps its defaults, so a run that began from the defaults still
  // matches.
  cAntispamSettings now;
  if (!LoadSettings(now, error)) return false;
  if (FormatSettings(now) != started) {
    error = SettingsFile().string() +
            " was changed by another run meanwhile; the changes of this "
            "run are not written over it";
    return false;
  }
  return WriteFileAtomically(SettingsFile(), wanted, error);
}

namespace {
// The counters of totals.json, by name.
constexpr std::pair<const char*, uint64_t Totals::*> kTotals[] = {
    {"MessagesProcessed", &Totals::processed},
    {"SpamDetected", &Totals::spam},
    {"UrlsLookedUp", &Totals::urls_looked_up},
    {"UrlsFound", &Totals::urls_found},
    {"PhishingUrlsLookedUp", &Totals::phishing_looked_up},
    {"PhishingUrlsFound", &Totals::phishing_found},
};
}  // namespace

Totals Home::LoadTotals() const {
  Totals totals;
  std::ifstream in(dir_ / "totals.json", std::ios::binary);
  if (!in) return totals;
  // With exceptions turned off, broken JSON yields a discarded value, which is no object, so the
  // totals stay zero.
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return totals;
  // A counter that is missing, negative or not an integer stays at zero without affecting the
  // others.
  for (const auto& [name, field] : kTotals)
    if (auto it = json.find(name); it != json.end() && it->is_number_unsigned())
      totals.*field = it->get<uint64_t>();
  return totals;
}

bool Home::AddTotals(const Totals& run, std::string& error) const {
  // Two runs ending at once must not lose each other's counts: the read and the write happen
  // under a lock of the folder's own.
  FolderLock lock(dir_ / "totals.lock");
  Totals totals = LoadTotals();
  nlohmann::json json = nlohmann::json::object();
  // With 120 messages on file and 5 in this run, 125 is written. The object is built afresh, so
  // names outside kTotals are not carried over.
  for (const auto& [name, field] : kTotals) json[name] = totals.*field + run.*field;
  return WriteFileAtomically(dir_ / "totals.json", json.dump(2) + "\n", error);
}

}  // namespace spamflt
