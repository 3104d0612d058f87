/*
 * Replaces a file in one step and reads a file of limited size back whole. The writer fills a
 * temporary file in the target's own folder, flushes and closes it, and only then renames it over
 * the target, so the content is on the disk before the name points to it. Both directions hold
 * their descriptors in a Descriptor, which closes them on early returns, and report a failure as a
 * return value plus a message naming the path.
 */
#include "services/engine/rules/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "services/engine/rules/descriptor.h"

namespace as::engine::rules {
namespace {

std::string Describe(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// write() may take fewer bytes than offered, so the rest is offered again until none is left; a
// call interrupted by a signal is repeated.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string& error) {
  // A name of our own per writer, so two processes compiling at once do not share a file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  // The first write of "a.bin" by process 71 goes to "a.bin.new.71.0".
  temporary += ".new." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));

  // O_EXCL makes an existing file of that name an error instead of writing into it.
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    error = Describe("cannot create", temporary, errno);
    return false;
  }
  const auto fail = [&](std::string_view what) {
    // The message is built before unlink(), which may change errno.
    error = Describe(what, temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  };
  if (!WriteAll(fd.get(), bytes)) return fail("cannot write");
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (fd.Close() != 0) return fail("cannot close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename");

  // The rename itself lasts only once the folder's entry is on the disk.
  std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path; its folder is the working directory.
  if (folder.empty()) folder = ".";
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
    error = Describe("cannot flush the folder", folder, errno);
    return false;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes,
                                         std::string& error) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = Describe("cannot open", path, errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = Describe("cannot read", path, errno);
    return std::nullopt;
  }
  // Checked before the buffer is allocated, so `max_bytes` also bounds the memory taken.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    error =
        path.string() + " is not a regular file of at most " + std::to_string(max_bytes) + " bytes";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // A read may return less than asked for. End of file before the size fstat() gave is an error,
  // while bytes appended since then are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? Describe("cannot read", path, errno) : path.string() + " shrank while read";
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace as::engine::rules
