// One service for every thread: checks with their MIME requests on several threads while
// other threads compile the bases, ban and unban, learn and replace the user parameters.
#include <fstream>
#include <thread>

#include "plugin/records/engine_records.h"
#include "sdk/qivflt/engine_options.h"
#include "sdk/qivflt/mime_info.h"
#include "sdk/qivflt/qivflt_service.h"
#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

using Concurrency = EngineServiceTest;

TEST_F(Concurrency, OneEnginePerDataFolder) {
  std::string error;
  // The path names the running service's folder in another spelling, with "." and an empty last
  // part. Open must see that it is the same folder and hand out the existing engine.
  const std::shared_ptr<engine::service::Engine> same =
      engine::service::Engine::Open(Bases(), data / "." / "", error);
  ASSERT_TRUE(same) << error;
  EXPECT_EQ(same.get(), &service->engine());
}

TEST_F(Concurrency, ChecksRunWhileTheBasesAndStoresChange) {
  // A small base, so that compiles come round often.
  const std::filesystem::path bases = Scratch("bases");
  std::filesystem::create_directories(bases / "rules");
  std::ofstream(bases / "rules" / "a.rules")
      << "rule ZEBRA_CROSSING\n  target body\n  pattern /zebra crossing/i\n  score 2.0\n"
         "  describe The text mentions a zebra crossing\n";
  Reinstall(bases);

  // Taken after Reinstall, so the object belongs to the service on the small base. All threads
  // share it and its method table.
  const hOBJECT s = service->Object();
  const tQivFltServiceMethods& svc = *ts::MethodsOf<tQivFltServiceMethods>(s);
  const std::vector<std::string> messages = {
      PlainLetter(), Mail({}, "Mind the zebra crossing."),
      Mail({"Subject: Sale"}, std::string(qivflt::kSpamTestString)),
      Mail(
          {"Content-Type: multipart/mixed; boundary=\"b\""},
          "--b\nContent-Type: text/html\n\n<p>Look <a href=\"http://x.example/\">here</a>\n--b--")};
  // Made once and shared, so several threads may check one message while another bans or learns
  // it.
  std::vector<hOBJECT> objects;
  for (const std::string& m : messages) objects.push_back(NewMessage(m));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Each check has a session of its own, because the MIME request below asks for the last
        // message processed in that session.
        qivflt::CQivFltSession session;
        if (svc.OpenSession(s, &session) != 0) ++failures;
        qivflt::CQivFltResult result;
        // Each thread starts at a different message: thread 3 in round 2 takes (3 + 2) % 4 = 1.
        const hOBJECT message = objects[(t + i) % objects.size()];
        if (svc.Process(s, u"Default", &session, message, &result) != 0 || result.Status < 0 ||
            result.StatusTexts.empty())
          ++failures;
        hOBJECT info = nullptr;
        if (svc.GetMimeInfoLastProcess(s, &session, &info) != 0 || !info) {
          ++failures;
        } else {
          tDWORD count = 0;
          ts::MethodsOf<tMimeInfoMethods>(info)->GetMimePartCount(info, &count);
          if (count == 0) ++failures;
          // The caller owns the MIME object and must close it after use.
          info->sys->CloseObject(info);
        }
        if (svc.CloseSession(s, &session) != 0) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    // Runs until told to stop, so compiles go on for as long as there are checks.
    while (!stop) {
      if (svc.CompileBases(s) != 0) ++failures;
    }
  });
  threads.emplace_back([&] {
    qivflt::CQivFltUserParams params;
    while (!stop) {
      tQWORD id = 0;
      if (svc.BanMessageToLocalDb(s, objects[0], &id) != 0) ++failures;
      // The 64-bit id is passed as its low half, then its high half: 0x500000007 becomes 7 and 5.
      if (svc.UnbanMessageFromLocalDb(s, static_cast<tDWORD>(id), static_cast<tDWORD>(id >> 32)))
        ++failures;
      if (qivflt::LearnMessageOf(s)(s, objects[1], 1) != 0) ++failures;
      svc.InitUserParameters(s, u"Default", &params);
      svc.ClearUserParameters(s);
    }
  });
  // The first four threads are the checkers, which end by themselves. The others loop until stop
  // is set, so joining them earlier would wait forever.
  for (size_t i = 0; i < 4; ++i) threads[i].join();
  stop = true;
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace engine_service_test
