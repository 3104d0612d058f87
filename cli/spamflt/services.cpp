#include "cli/spamflt/session.h"
#include "services/embedded/embedded_services.h"
#include "services/engine/service/bases_folder.h"
#include "services/engine/service/engine_service.h"

namespace spamflt {
namespace {

// The engine; the URL-reputation and anti-phishing bundle lives under a host object of its own.
class Services : public EmbeddedServices {
 public:
  std::unique_ptr<engine::service::EngineService> engine;
};

}  // namespace

bool InstallServices(host::Host& host, const std::filesystem::path& home,
                     std::unique_ptr<EmbeddedServices>& services, std::string& error) {
  auto installed = std::make_unique<Services>();
  // The engine keeps its model, its local database and its compiled rules in the data folder.
  installed->engine =
      engine::service::InstallEngineService(host, engine::service::LocateBases(), home, error);
  if (!installed->engine) {
    error = "the engine service cannot start: " + error;
    return false;
  }
  const std::optional<std::filesystem::path> bases = embedded::FindBases();
  if (!bases) {
    error =
        "no bases folder (with urls/ and phishing/) beside the program, in ../share/spamflt/ "
        "or in the source tree";
    return false;
  }
  if (!embedded::InstallEmbeddedServices(host, *bases, home, error)) {
    error = "the URL-reputation and anti-phishing services cannot start: " + error;
    return false;
  }
  services = std::move(installed);
  return true;
}

}  // namespace spamflt
