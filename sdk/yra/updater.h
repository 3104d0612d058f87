// The updater's component interfaces: it installs engine bases as components and tells its
// subscribers about them.
#pragma once

#include <string>
#include <vector>

#include "sdk/yra/base.h"

namespace updater {

constexpr yra::iid_t IID_UPDATE_EVENTS = 0xBA5FAFC2;

// What the updater reports about one installed file.
struct FileInfo {
  std::u16string filename;
  std::u16string path;
  uint32_t status = 0;
  std::u16string apply_reaction;
  uint64_t apply_period = 0;
  uint32_t file_type = 0;
  std::u16string fix_name;
};

// What the updater reports about one component; subscribers read `component`.
struct UpdateInfo {
  std::vector<FileInfo> files;
  std::u16string component;
  uint64_t release_date = 0;
};

// [plug imp] Events a subscriber receives; answers are general result codes.
class IUpdateEvents : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  virtual yra::result_t Reserved() = 0;  // a third event, answered with 0
  virtual yra::result_t CheckInstalledComponent(const UpdateInfo& info) = 0;
  virtual yra::result_t ComponentInstalled(const std::u16string& component) = 0;

 protected:
  ~IUpdateEvents() = default;
};

// [host imp] The updater (interface 0xF0B820EC).
class IUpdater : public yra::IObject {
 public:
  virtual yra::result_t QueryInterface(yra::iid_t iid, void** object) = 0;
  virtual yra::result_t Subscribe(IUpdateEvents* events) = 0;
  virtual yra::result_t Unsubscribe(IUpdateEvents* events) = 0;

 protected:
  ~IUpdater() = default;
};

}  // namespace updater
