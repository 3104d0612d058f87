#include "cli/spamflt/session.h"
#include "services/engine/service/bases_folder.h"
#include "services/engine/service/engine_service.h"

namespace spamflt {
namespace {

// The URL-reputation and anti-phishing services join the engine here as they land.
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
  services = std::move(installed);
  return true;
}

}  // namespace spamflt
