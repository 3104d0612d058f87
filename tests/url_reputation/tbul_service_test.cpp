// The URL-reputation service as the plug-in reaches it: through the host's service locator,
// one checker per message, lookups answered from the base the checker was made with.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <variant>

#include "host/runtime/host.h"
#include "host/yra/scripted_tbul.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"
#include "services/url_reputation/registration.h"
#include "tests/support/list_folder.h"

namespace {

using url_reputation::UrlReputation;

// Registers the service in a host of its own, with lists in temporary folders, and reaches it only
// through the locator, as a plug-in would. Service() hands out a reference and Checker() trades
// one for a checker; the test that receives either must release it. Members are destroyed in
// reverse order, so the reputation goes before the folders and the host it was registered with.
class TbulServiceTest : public ::testing::Test {
 protected:
  // Only our folder gets lists here. The user's stays empty until a test writes to it.
  void SetUp() override {
    bases.Write("urls/phishing.list", "phish.example\n");
    bases.Write("urls/known_good.list", "good.example\n");
    reputation = url_reputation::RegisterUrlReputation(host, bases.path(), data.path());
  }

  yra::ITbulService* Service() {
    void* object = nullptr;
    EXPECT_EQ(host.Locator().GetInterface(yra::IID_TBUL, 0, &object), ts::kOk);
    return static_cast<yra::ITbulService*>(object);
  }
  // The parameters' defaults must be acceptable to the service, since most tests pass none. The
  // service reference is released at once, and the checker goes on working without it.
  yra::ITbulChecker* Checker(yra::TbulCheckerParams params = {}) {
    yra::ITbulService* service = Service();
    yra::ITbulChecker* checker = nullptr;
    EXPECT_EQ(service->CreateChecker(params, &checker), ts::kOk);
    service->Release();
    return checker;
  }
  static yra::TbulLookupResult Look(yra::ITbulChecker* checker, const char* url) {
    // Starts from values no test expects, so a field the lookup failed to write shows up in the
    // comparison.
    yra::TbulLookupResult result{9, 9};
    EXPECT_EQ(checker->CheckUrl(url, &result), ts::kOk);
    return result;
  }

  host::Host host;
  ListFolder bases, data;
  std::unique_ptr<UrlReputation> reputation;
};

TEST_F(TbulServiceTest, AnswersEachUrlThroughACheckerAndGivesBackEveryReference) {
  yra::ITbulChecker* checker = Checker({2, 2000});
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(reputation->Service().References(), 0u);  // the checker outlives the service's

  struct Case {
    const char* url;
    uint8_t detected, category;
  };
  // Text that is no URL is not an error: the call still succeeds and the answer is 0/0, the same
  // as for an unlisted host.
  for (const Case& c :
       {Case{"http://phish.example/login", 1, 2}, Case{"https://www.good.example/", 0, 1},
        Case{"http://unknown.example/", 0, 0}, Case{"not a url at all", 0, 0}}) {
    SCOPED_TRACE(c.url);
    const yra::TbulLookupResult result = Look(checker, c.url);
    EXPECT_EQ(result.detected, c.detected);
    EXPECT_EQ(result.category, c.category);
  }
  // A refused call must leave the caller's result alone, which the 7 shows.
  yra::TbulLookupResult untouched{7, 7};
  EXPECT_EQ(checker->CheckUrl(nullptr, &untouched), ts::errParameterInvalid);
  EXPECT_EQ(untouched.detected, 7);
  EXPECT_EQ(checker->CheckUrl("http://phish.example/", nullptr), ts::errParameterInvalid);
  // Zero means that this was the last reference, so the lookups above kept none.
  EXPECT_EQ(checker->Release(), 0u);
}

TEST_F(TbulServiceTest, RefusesModesItDoesNotKnowAndNoTime) {
  yra::ITbulService* service = Service();
  struct Case {
    yra::TbulCheckerParams params;
    yra::result_t result;
  };
  // Of the modes 1, 2 and 3 only 2 is taken, and a timeout of 1 ms is enough while 0 is refused.
  for (const Case& c :
       {Case{{2, 1}, ts::kOk}, Case{{2, 0}, ts::errParameterInvalid},
        Case{{1, 2000}, ts::errParameterInvalid}, Case{{3, 2000}, ts::errParameterInvalid}}) {
    SCOPED_TRACE(testing::Message() << int(c.params.mode) << "/" << c.params.timeout_ms);
    // A pointer that is neither null nor usable: the null expected after a refusal can then only
    // have been written by the call. It is never followed.
    yra::ITbulChecker* checker = reinterpret_cast<yra::ITbulChecker*>(1);
    EXPECT_EQ(service->CreateChecker(c.params, &checker), c.result);
    if (ts::Succeeded(c.result)) {
      ASSERT_NE(checker, nullptr);
      checker->Release();
    } else {
      EXPECT_EQ(checker, nullptr);
    }
  }
  EXPECT_EQ(service->CreateChecker({}, nullptr), ts::errParameterInvalid);
  service->Release();
  EXPECT_EQ(reputation->Service().References(), 0u);
}

TEST_F(TbulServiceTest, RecompilingSwapsTheListsForNewCheckersOnlyAndKeepsThemOnAProblem) {
  // Made before the user's list exists, this checker must go on answering from the base it was
  // given, so new.example stays unknown to it.
  yra::ITbulChecker* before = Checker();
  data.Write("urls/phishing.list", "new.example\n");
  EXPECT_TRUE(reputation->Recompile().empty());
  yra::ITbulChecker* after = Checker();
  EXPECT_EQ(Look(before, "http://new.example/").detected, 0);
  EXPECT_EQ(Look(after, "http://new.example/").detected, 1);

  // The second line holds a space and cannot be read, so the whole compile is refused and the base
  // of the previous one stays in use for new checkers.
  data.Write("urls/phishing.list", "new.example\nbroken entry\n");
  const std::vector<std::string> problems = reputation->Recompile();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("phishing.list:2: one entry per line"), std::string::npos);
  yra::ITbulChecker* kept = Checker();
  EXPECT_EQ(Look(kept, "http://new.example/").detected, 1);
  for (yra::ITbulChecker* checker : {before, after, kept}) checker->Release();
}

TEST_F(TbulServiceTest, CheckersOfSeveralThreadsLookUpWhileTheListsAreRecompiled) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // 4 threads make 50 checkers each. phish.example is listed in every base the recompiles
    // produce, so whichever base a checker gets, the answer must be 1.
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        yra::ITbulChecker* checker = Checker();
        yra::TbulLookupResult result;
        // The order matters: the result is read only after a checker was made and the lookup
        // succeeded.
        if (!checker || checker->CheckUrl("http://phish.example/", &result) != ts::kOk ||
            result.detected != 1)
          failed = true;
        if (checker) checker->Release();
      }
    });
  }
  for (int round = 0; round < 5; ++round) EXPECT_TRUE(reputation->Recompile().empty());
  // The threads use locals of this test by reference, so they must end before the flag is read and
  // the test returns.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
}

TEST(TbulRegistration, ThrowsWithEveryProblemOfTheLists) {
  host::Host host;
  ListFolder bases;
  // Both lines are broken, and both must be reported: the compile does not stop at the first.
  bases.Write("urls/phishing.list", "bad entry\nalso bad\n");
  try {
    url_reputation::RegisterUrlReputation(host, bases.path(), {});
    // Reached only if nothing was thrown, which would otherwise pass unnoticed.
    FAIL() << "registered on broken lists";
  } catch (const url_reputation::CompileError& error) {
    EXPECT_EQ(error.problems().size(), 2u);
    EXPECT_NE(std::string(error.what()).find("phishing.list:1:"), std::string::npos);
  }
  void* object = nullptr;
  // A failed registration must leave nothing behind that the locator could hand out.
  EXPECT_TRUE(ts::Failed(host.Locator().GetInterface(yra::IID_TBUL, 0, &object)));
}

// A host or a test picks the scripted stand-in or the embedded service; the plug-in reaches
// either the same way.
TEST(TbulChoice, TheStandInAndTheEmbeddedServiceAnswerThroughTheSameLocator) {
  ListFolder bases;
  bases.Write("urls/phishing.list", "phish.example\n");
  for (bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "scripted");
    // A new host for each round, so the service of one round cannot answer for the other.
    host::Host host;
    // Owns whichever service the round uses and keeps it alive through the lookups. Declared after
    // the host, it is destroyed before it; the monostate lets it start out empty.
    std::variant<std::monostate, std::unique_ptr<host::ScriptedTbul>,
                 std::unique_ptr<UrlReputation>>
        service;
    if (embedded) {
      service = url_reputation::RegisterUrlReputation(host, bases.path(), {});
    } else {
      auto scripted = std::make_unique<host::ScriptedTbul>(host.Locator());
      scripted->Script("http://phish.example/", {1, yra::kTbulCategoryPhishing, 0});
      service = std::move(scripted);
    }
    void* object = nullptr;
    ASSERT_EQ(host.Locator().GetInterface(yra::IID_TBUL, 0, &object), ts::kOk);
    auto* tbul = static_cast<yra::ITbulService*>(object);
    yra::ITbulChecker* checker = nullptr;
    ASSERT_EQ(tbul->CreateChecker({}, &checker), ts::kOk);
    yra::TbulLookupResult result;
    EXPECT_EQ(checker->CheckUrl("http://phish.example/", &result), ts::kOk);
    EXPECT_EQ(result.detected, 1);
    EXPECT_EQ(result.category, yra::kTbulCategoryPhishing);
    // Both references go back before the end of the round destroys the service.
    checker->Release();
    tbul->Release();
  }
}

}  // namespace
