/*
 * Builds the URL-reputation and anti-phishing services together and ties their lifetime to a host
 * object under the root. Installation constructs the services first, then creates the keeper
 * object and moves ownership into it, so a failure at either stage destroys whatever was built and
 * answers null with an error. The folder search is separate: its result can serve as the bases
 * folder that installation compiles from.
 */
#include "services/embedded/embedded_services.h"

#include <system_error>

#include "host/runtime/host.h"
#include "services/embedded/mime_evidence.h"

namespace embedded {

namespace fs = std::filesystem;

// The proxy factory registers first, so the anti-phishing constructor finds one and makes none of
// its own. If a later initialiser throws, the members already built are destroyed, which
// unregisters them.
EmbeddedServices::EmbeddedServices(host::Host& host, const fs::path& bases_dir,
                                   const fs::path& data_dir)
    : proxies_(host.Locator()),
      urls_(url_reputation::RegisterUrlReputation(host, bases_dir, data_dir)),
      phishing_(anti_phishing::RegisterAntiPhishing(host, *urls_, bases_dir, data_dir)) {
  phishing_->SetEvidenceProvider(MimeEvidenceProvider());
}

EmbeddedServices::~EmbeddedServices() = default;

std::vector<std::string> EmbeddedServices::Recompile() {
  std::vector<std::string> problems = urls_->Recompile();
  if (!problems.empty()) return problems;
  // If only the brand lists fail here, the new URL lists are already in use beside the old brand
  // set.
  return phishing_->Recompile();
}

namespace {

// A host object that owns the services: the host closes the objects of its root before it
// takes its service locator down, so the services unregister while there is one.
class Keeper final : public host::HostClass::Impl {
 public:
  std::unique_ptr<EmbeddedServices> services;
};

class KeeperClass final : public host::HostClass {
 public:
  const void* Methods() const override { return nullptr; }  // nothing to call; it only owns
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<Keeper>(); }
};

}  // namespace

EmbeddedServices* InstallEmbeddedServices(host::Host& host, const fs::path& bases_dir,
                                          const fs::path& data_dir, std::string& error) {
  std::unique_ptr<EmbeddedServices> services;
  try {
    services = std::make_unique<EmbeddedServices>(host, bases_dir, data_dir);
  } catch (const url_reputation::CompileError& e) {
    error = "the URL and phishing lists cannot be compiled: " + std::string(e.what());
    return nullptr;
  } catch (const std::exception& e) {
    error = "the URL-reputation and anti-phishing services cannot start: " + std::string(e.what());
    return nullptr;
  }
  host.RegisterHostClass(kKeeperIid, kKeeperPid, std::make_shared<KeeperClass>());
  hOBJECT keeper = nullptr;
  const hOBJECT root = host.Root();
  // The implementation is checked as well as the result, because the keeper is dereferenced below
  // to take the services.
  if (ts::Failed(root->sys->CreateObjectQuick(root, &keeper, kKeeperIid, kKeeperPid, 0)) ||
      !host.ImplAs<Keeper>(keeper)) {
    error = "the host cannot keep the URL-reputation and anti-phishing services";
    return nullptr;
  }
  // Taken before the move, which leaves the local pointer null.
  EmbeddedServices* const kept = services.get();
  host.ImplAs<Keeper>(keeper)->services = std::move(services);
  return kept;
}

std::optional<fs::path> FindBases(const fs::path& program_dir) {
  std::vector<fs::path> candidates;
  // An empty folder would turn "bases" into a path relative to the working directory, so both
  // candidates are skipped.
  if (!program_dir.empty()) {
    candidates.push_back(program_dir / "bases");
    // For a program in /usr/bin this gives /usr/bin/../share/spamflt/bases, answered in normal
    // form as /usr/share/spamflt/bases.
    candidates.push_back(program_dir / ".." / "share" / "spamflt" / "bases");
  }
  candidates.emplace_back(AS_BASES_SOURCE_DIR);
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_directory(candidate / "urls", ec) && fs::is_directory(candidate / "phishing", ec))
      return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<fs::path> FindBases() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the empty path leaves just the source tree to try.
  return FindBases(ec ? fs::path() : program.parent_path());
}

}  // namespace embedded
