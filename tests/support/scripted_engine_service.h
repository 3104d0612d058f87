// A scripted engine service for the tests: a host object registered with the host's service
// broker under "QIVFltService" that answers each message as the test tells it (status, lists,
// MIME flags, status texts, MIME parts, URLs) and records every call it gets, so that tests
// can assert the calls the pipeline makes. It keeps a local database in memory: a ban gives a
// fresh id, an unban takes it out again, and an id not in it is refused with errNotFound. Its MIME
// information objects and part streams are host objects too, closed by whoever received them; the
// service counts the ones alive.
//
// One service per host at a time: destroy the old one before making the next. Calls may come from
// several threads; everything recorded is guarded.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/host.h"

namespace test_support {

struct MimePart {
  tDWORD type = 0;  // 0 text, 3 image
  std::string bytes;
};

// What the service answers for one message.
struct EngineAnswer {
  tERROR process_code = ts::kOk;  // a failure leaves the result untouched
  int32_t status = 0;
  std::vector<std::u16string> status_texts;
  std::vector<std::u16string> white_addresses;
  std::vector<std::u16string> black_addresses;
  std::vector<std::u16string> white_phrases;
  std::vector<std::u16string> black_phrases;
  std::vector<tDWORD> mime_flags;
  std::vector<MimePart> parts;
  std::vector<std::u16string> urls;
  // The parts are the message's own: its first text part, decoded to UTF-8 (parts is ignored).
  bool own_text = false;
  // The URLs are the message's own: those UrlsInText finds in its first text part (urls is
  // ignored).
  bool own_urls = false;
  // Part streams report on a short read how many bytes the whole remainder would need.
  bool report_needed_size = false;
};

// One call the service got.
struct ServiceCall {
  std::string op;
  std::u16string user;
  tDWORD session = 0;
  hOBJECT message = nullptr;
  tDWORD message_iid = 0;  // the interface id of `message` during the call
};

// The user parameters as the service received them.
struct ReceivedUserParams {
  tDWORD option0 = 0, option1 = 0;
  std::vector<tDWORD> option_values;  // options 10-15, 24-28, 16-20, in record order
  tDWORD spam_level_low = 0, spam_level_high = 0;
  std::vector<std::u16string> white_addresses, white_phrases, black_addresses, black_phrases;
  std::vector<tDWORD> black_phrase_weights;
  tDWORD use_white_addresses = 0, use_white_phrases = 0, use_black_addresses = 0,
         use_black_phrases = 0;
  tDWORD tail[4] = {};
};

class ScriptedEngineService {
 public:
  explicit ScriptedEngineService(host::Host& host);
  ~ScriptedEngineService();  // unregisters and closes the service object
  ScriptedEngineService(const ScriptedEngineService&) = delete;
  ScriptedEngineService& operator=(const ScriptedEngineService&) = delete;

  hOBJECT Object() const { return object_; }

  // The answer for every message without one of its own.
  void SetDefaultAnswer(EngineAnswer answer);
  // The answer for `message`: a stream the test made (its parsed view is matched through its
  // parent) or a view.
  void SetAnswer(hOBJECT message, EngineAnswer answer);
  // The named operation ("OpenSession", "ClearUserParameters", ...) answers `code` and does
  // nothing else; kOk switches it back.
  void Fail(const std::string& op, tERROR code);
  // GetMimeInfoForObject answers success without an object.
  void DeliverNoMimeForObject(bool on);
  // The service holds parameters for these users before the first call.
  void HoldParametersFor(const std::u16string& user);
  // The local database's next identifier (the next free one from there on).
  void SetNextBanId(tQWORD id);

  std::vector<ServiceCall> Calls() const;
  std::vector<std::string> Ops() const;
  size_t Count(const std::string& op) const;
  std::optional<ReceivedUserParams> ParamsOf(const std::u16string& user) const;
  size_t OpenSessions() const;
  size_t LiveObjects() const;            // MIME information objects and streams not closed yet
  std::vector<tQWORD> Unbanned() const;  // ids taken out of the local database, in order
  std::vector<tQWORD> Banned() const;    // ids in the local database, ascending

  // Implementation, for the service's method table.
  struct State;

 private:
  host::Host& host_;
  hOBJECT object_ = nullptr;
  std::unique_ptr<State> state_;
};

// The first text part of a message (text/plain before text/html), with its transfer encoding
// removed and its charset converted to UTF-8. Empty when there is none.
std::string FirstTextPart(const std::string& message);

// The web, FTP and mail addresses written in a text, in order, duplicates kept: each begins
// with a scheme or "www." at the start of a word and ends before white space, a control
// character, quotes, brackets or trailing punctuation.
std::vector<std::u16string> UrlsInText(std::string_view text);

}  // namespace test_support
