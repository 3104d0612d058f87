// The embedded URL-reputation service as a host application starts it: the lists compiled from
// the bases folder and the user's data folder, the service registered in the host's component
// service locator, and a way to recompile the lists while it runs.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/url_reputation/compile.h"
#include "services/url_reputation/tbul_service.h"

namespace host {
class Host;
}

namespace url_reputation {

// Lists that cannot be compiled; what() names the first problem, problems() all of them.
class CompileError : public std::runtime_error {
 public:
  explicit CompileError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

class UrlReputation {
 public:
  // Compiles the lists and registers the service; throws CompileError when a list is wrong,
  // so that a host never runs with lists it only half read.
  UrlReputation(host::Host& host, CompileOptions options);

  // Compiles the lists again and swaps the new base in whole. On a problem the base in use
  // stays and the problems are answered; checkers made before keep the base they had.
  std::vector<std::string> Recompile();

  const std::shared_ptr<UrlBaseSource>& Source() const { return source_; }
  TbulService& Service() { return service_; }
  const CompileOptions& Options() const { return options_; }

 private:
  CompileOptions options_;
  std::shared_ptr<UrlBaseSource> source_;
  TbulService service_;
};

// The registration a command-line host calls: our lists from `bases_dir`, the user's from
// `data_dir` (may be empty), the Public Suffix List from Debian's package.
std::unique_ptr<UrlReputation> RegisterUrlReputation(host::Host& host,
                                                     const std::filesystem::path& bases_dir,
                                                     const std::filesystem::path& data_dir);

}  // namespace url_reputation
