// Loads the plug-in library and calls its entry with the load reason and the root object, the
// way the host framework starts a plug-in.
#pragma once

#include <string>

#include "sdk/tessel/types.h"

namespace host {

class Host;

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Loads the library and calls its entry with reason 100. Answers false with error() set
  // when the library cannot be loaded or has no entry; a loaded library whose entry answered
  // 0 stays loaded (the answer and the result slot tell why).
  bool Load(const std::string& path, Host& host);
  void Unload();

  bool loaded() const { return module_ != nullptr; }
  int entry_answer() const { return entry_answer_; }
  tERROR result_slot() const { return result_slot_; }
  const std::string& error() const { return error_; }
  void* module() const { return module_; }

 private:
  void* module_ = nullptr;
  int entry_answer_ = 0;
  tERROR result_slot_ = 0;
  std::string error_;
};

}  // namespace host
