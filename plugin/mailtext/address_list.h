// The per-user white and black address lists as training changes them. A CAddressList belongs
// to one filter (which uses it from one thread at a time): it holds the filter's settings,
// changes the lists of the users in them, and remembers that it did, so that the filter can
// tell the task to take the changed settings.
#pragma once

#include <memory>
#include <string_view>

#include "plugin/records/antispam_settings.h"
#include "sdk/tessel/object.h"

namespace antispam_impl {

// Which list RemoveAddress takes an address off.
constexpr tDWORD kWhiteAddressList = 0;
constexpr tDWORD kBlackAddressList = 1;

// A message names only a few senders and recipients; a header that lists more than this many
// addresses is not trained on past them, since every address costs a pass over the user's
// lists.
constexpr size_t kMaxAddressesPerTraining = 256;

class CAddressList {
 public:
  CAddressList() = default;
  virtual ~CAddressList() = default;
  CAddressList(const CAddressList&) = delete;
  CAddressList& operator=(const CAddressList&) = delete;

  // Takes the settings whose per-user lists the operations change, and the object the filter
  // traces through. Once only: a second call answers errAlreadyExists and drops the settings
  // it was given, keeping the first ones.
  tERROR Init(hOBJECT tracer, std::shared_ptr<cAntispamSettings> settings);

  // 1 once an add or remove went through, until the filter resets it.
  tDWORD Changed() const { return changed_; }
  void ResetChanged() { changed_ = 0; }

  bool Initialised() const { return initialised_ != 0; }
  hOBJECT Tracer() const { return tracer_; }
  const std::shared_ptr<cAntispamSettings>& Settings() const { return settings_; }

 private:
  friend tERROR AddWhiteAddress(CAddressList& list, const char* address, const char* user);
  friend tERROR RemoveAddress(CAddressList& list, const char* address, const char* user,
                              tDWORD which);

  std::shared_ptr<cAntispamSettings> settings_;
  hOBJECT tracer_ = nullptr;
  tDWORD initialised_ = 0;
  tDWORD changed_ = 0;
};

// Training over an address list (narrow text; tokens separated by ',' or ';', see
// SplitAddressList): each token is normalised (NormaliseAddressToken) and, when that leaves an
// address a list can hold (IsTrainableAddress), added to the white list of `user` (an empty
// name selects the default user) or taken off the list `which`. The per-address results are
// not looked at. A null list changes nothing.
void AddWhiteAddresses(std::string_view addresses, const tHostString& user, CAddressList* list);
void RemoveAddresses(std::string_view addresses, const tHostString& user, tDWORD which,
                     CAddressList* list);

// Puts `address` on the user's white list (enabling the rules it already has there, else
// appending one) and takes it off the black list. errUnspecified when the user's settings
// cannot be had, errParameterInvalid for an empty address; the changed flag is set only when
// the lists were worked on.
tERROR AddWhiteAddress(CAddressList& list, const char* address, const char* user);

// Disables the user's white rules for `address` (kWhiteAddressList) or deletes the black ones
// (kBlackAddressList). A user whose settings cannot be had has nothing to remove: 0, and the
// changed flag is set all the same. errParameterInvalid for an empty address or another list.
tERROR RemoveAddress(CAddressList& list, const char* address, const char* user, tDWORD which);

}  // namespace antispam_impl
