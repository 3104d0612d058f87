// The engine as the host service "QIVFltService" (sdk/qivflt/qivflt_service.h): a host object
// registered with the host's service broker whose method table runs the checks, the MIME
// requests, the user parameters, the local database and the base compilation on the engine
// of one data folder (engine.h), plus the host-side learning of sdk/qivflt/engine_options.h.
//
// The user parameters and the sessions belong to the service object; the engine beneath is
// shared with every other service object on the same data folder. Every method may be called
// from any thread; a session is used by one thread at a time, as its owner does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/runtime/host.h"
#include "services/engine/service/engine.h"

namespace engine::service {

class EngineService {
 public:
  // Unregisters the service and closes its object. MIME information objects and streams
  // handed out stay valid until their owners close them.
  ~EngineService();
  EngineService(const EngineService&) = delete;
  EngineService& operator=(const EngineService&) = delete;

  hOBJECT Object() const { return object_; }
  Engine& engine() const;

  // For tests: sessions open, and MIME information objects and streams not closed yet.
  size_t OpenSessions() const;
  size_t LiveObjects() const;

  struct State;

 private:
  friend std::unique_ptr<EngineService> InstallEngineService(host::Host&,
                                                             const std::filesystem::path&,
                                                             const std::filesystem::path&,
                                                             std::string&, const EngineOptions&);
  EngineService(host::Host& host, std::shared_ptr<State> state);

  host::Host& host_;
  std::shared_ptr<State> state_;
  hOBJECT object_ = nullptr;
};

// Makes the service over the engine of `data_dir` with the rule files of `bases_dir` and
// registers it with the host's broker under "QIVFltService". Null, with `error`, when the
// engine cannot be opened or the host refuses the object.
std::unique_ptr<EngineService> InstallEngineService(host::Host& host,
                                                    const std::filesystem::path& bases_dir,
                                                    const std::filesystem::path& data_dir,
                                                    std::string& error,
                                                    const EngineOptions& options = {});

}  // namespace engine::service
