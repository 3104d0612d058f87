// The filter object through the real host, with a scripted engine in place of the verdict
// engine: the engine answers what the test tells it (a rating, status texts, result codes,
// whether the address lists changed, local-database ids) and keeps what it was handed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/components/message_stream.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_engine.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/train_params.h"
#include "tests/support/plugin_fixture.h"

namespace filter_test {

// What the scripted engines answer, and what they were given. Engines may run on several
// threads; everything they record is guarded by `mutex`.
struct EngineScript {
  // Answers.
  bool refuse_to_make = false;  // the factory answers null
  tERROR init_result = ts::kOk;
  tERROR process_result = ts::kOk;
  double rating = 0.0;
  std::vector<std::u16string> status_texts;

  // Given.
  std::mutex mutex;
  int made = 0;
  int alive = 0;
  int init_calls = 0;
  tDWORD init_reserved = 0xFFFFFFFF;
  std::weak_ptr<cAntispamSettings> init_settings;
  hOBJECT init_parent = nullptr;
  int process_calls = 0;
  tDWORD process_mode = 0;
  cAntispamStatisticsEx* process_statistics = nullptr;
  hOBJECT process_message = nullptr;  // the message the view wraps
  hOBJECT process_os = nullptr;       // the view, found by down-casting
  tDWORD process_os_iid = 0;          // the view's interface id during the call

  // Training and the local database: answers.
  tERROR train_result = ts::kOk;
  tDWORD lists_changed = 0;  // what AddressListsChanged answers until it is reset
  tERROR ban_result = ts::kOk;
  tQWORD ban_id = 0x0000000500000007ull;
  tERROR unban_result = ts::kOk;
  // Given.
  std::vector<int32_t> trained;  // the action of each Train
  int resets = 0;
  int ban_calls = 0;
  hOBJECT ban_os = nullptr;
  std::vector<tQWORD> unbanned;  // the halves of each unban, put together

  std::vector<int32_t> Trained() {
    std::lock_guard lock(mutex);
    return trained;
  }
};

// Tests install theirs through the factory override; one fixture at a time.
class FilterTest : public frame_test::FrameTest {
 protected:
  static constexpr tDWORD kRunning = kFilterStateRunning;

  FilterTest();
  ~FilterTest() override;
  void SetUp() override;
  void TearDown() override;

  // A new filter object under `parent` (the root when null), closing the one before.
  void OpenFilter(hOBJECT parent = nullptr);
  void CloseFilter();
  CAntispamFilter& Impl() const { return *as::cObjectImpl::FromHandle<CAntispamFilter>(filter); }

  // The methods, through the class's method table.
  tERROR Process(hOBJECT message, cAntispamStatisticsEx* statistics, tDWORD* flags = nullptr,
                 tDWORD* found = nullptr, tBOOL use_header = 0, tDWORD mode = 0);
  tERROR SetState(tDWORD state);
  tERROR GetStatistics(cSerializable* target);
  tERROR SetSettings(const cSerializable* settings);
  tERROR GetSettings(cSerializable* target);
  tERROR Init();
  tERROR Train(TrainParams_t* request, hOBJECT message, cAntispamStatisticsEx* statistics,
               tDWORD mode = 0);
  tERROR Train(int32_t action, hOBJECT message, cAntispamStatisticsEx* statistics = nullptr);
  tERROR Ban(hOBJECT message, tQWORD* id);
  tERROR Unban(tDWORD id_low, tDWORD id_high);
  tERROR UnbanByObject(hOBJECT message);
  // Settings, then the running state.
  void Start(const cAntispamSettings& settings);
  void Start() { Start(cAntispamSettings()); }

  // A message stream over `bytes` under the root; closed at the end of the test.
  hOBJECT NewMessage(const std::string& bytes = kMessage);
  host::MessageStream& Stream(hOBJECT message) const { return *host::MessageStream::Of(message); }
  // The parsed view of a stream, owned by the test.
  hOBJECT NewView(hOBJECT stream);
  void Close(hOBJECT obj);

  // A message whose subject is `subject`.
  hOBJECT NewMessageWithSubject(const std::string& subject);
  // The messages sent on `object` of class `msg_class`.
  size_t MessagesSent(hOBJECT object, tDWORD msg_class) const;

  // Lines traced on behalf of the filter object.
  std::vector<std::string> FilterLines(tDWORD level = 0) const;
  bool Traced(const std::string& text) const;

  static constexpr char kMessage[] =
      "From: Alice <alice@example.com>\r\n"
      "To: bob@example.com\r\n"
      "Subject: Lunch on Friday\r\n"
      "Message-ID: <lunch.1@example.com>\r\n"
      "\r\n"
      "Shall we meet at noon?\r\n";

  EngineScript script;
  hOBJECT filter = nullptr;

 private:
  antispam_impl::ScopedEngineFactoryOverride factory_;
  std::vector<hOBJECT> opened_;
};

}  // namespace filter_test
