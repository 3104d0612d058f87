// The services as a host application starts them in one call: what they register, how they
// refuse lists they cannot compile, how they take a user's new lists, how a host keeps them,
// and where a program finds its bases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/runtime/host.h"
#include "host/yra/service_locator.h"
#include "sdk/tessel/result_codes.h"
#include "sdk/yra/mail_session.h"
#include "sdk/yra/tbul.h"
#include "services/embedded/embedded_services.h"
#include "tests/support/list_folder.h"

namespace embedded_test {
namespace {

namespace fs = std::filesystem;

// Starts the bundled services on a host of the test's own and judges them from outside: by which
// interfaces the host's locator gives out, what URL lookups answer, and which objects hang below
// the host's root. User lists go into a folder before the services start, or before Recompile,
// which reads them again. The last test needs no services and checks only the search for the bases
// folder.
const fs::path kBases = fs::path(AS_SOURCE_DIR) / "bases";

class Bundle : public ::testing::Test {
 protected:
  bool Registered(yra::iid_t iid) {
    void* object = nullptr;
    // A successful call that gives no object counts as not registered. The reference obtained is
    // released at once, so asking leaves no count behind.
    if (ts::Failed(host.Locator().GetInterface(iid, 0, &object)) || !object) return false;
    static_cast<yra::IObject*>(object)->Release();
    return true;
  }
  bool AllRegistered() {
    return Registered(yra::IID_TBUL) && Registered(yra::IID_PROXY_FACTORY) &&
           Registered(yra::IID_MAIL_SESSION_FACTORY);
  }
  // This is stricter than the negation of AllRegistered: with one or two of the three interfaces
  // registered, both functions return false.
  bool NoneRegistered() {
    return !Registered(yra::IID_TBUL) && !Registered(yra::IID_PROXY_FACTORY) &&
           !Registered(yra::IID_MAIL_SESSION_FACTORY);
  }
  // The TBUL answer for `url`: detected and category.
  std::pair<int, int> Lookup(const std::string& url) {
    // Call this only while the services are registered, since an EXPECT that fails does not stop
    // the function before the pointer is used. Each lookup makes its own checker, so the answers
    // after a Recompile are those of a new checker, not of one opened earlier.
    void* object = nullptr;
    EXPECT_EQ(host.Locator().GetInterface(yra::IID_TBUL, 0, &object), ts::kOk);
    auto* service = static_cast<yra::ITbulService*>(object);
    yra::ITbulChecker* checker = nullptr;
    EXPECT_EQ(service->CreateChecker({}, &checker), ts::kOk);
    yra::TbulLookupResult result;
    EXPECT_EQ(checker->CheckUrl(url.c_str(), &result), ts::kOk);
    checker->Release();
    service->Release();
    return {result.detected, result.category};
  }
  std::vector<hOBJECT> Keepers() const {
    std::vector<hOBJECT> keepers;
    for (hOBJECT child : host.ChildrenOf(host.Root()))
      if (child->sys->GetNumber(child, ts::pgINTERFACE_ID) == embedded::kKeeperIid)
        keepers.push_back(child);
    return keepers;
  }

  // Outlives an EmbeddedServices that a test holds as a local, which is destroyed when its block
  // or the test body ends.
  host::Host host;
  ListFolder data;
};

TEST_F(Bundle, RegistersEveryServiceForItsLifeWithTheUsersListsBesideOurs) {
  data.Write("urls/malicious.list", "downloads.example.com\n");
  data.Write("phishing/brands.list", "Example Bank | examplebank.com\n");
  {
    embedded::EmbeddedServices services(host, kBases, data.path());
    EXPECT_TRUE(AllRegistered());
    // The category has to be read together with the detected flag: {1, 1} is a malicious URL, but
    // {0, 1} a known good one. This host comes from the user's list, where the bare name also
    // covers the path /a.exe; the phishing and Debian answers come from `kBases`.
    EXPECT_EQ(Lookup("http://downloads.example.com/a.exe"), std::make_pair(1, 1));
    EXPECT_EQ(Lookup("http://phishing.url-test.invalid/"), std::make_pair(1, 2));
    EXPECT_EQ(Lookup("https://www.debian.org/"), std::make_pair(0, 1));
    EXPECT_EQ(Lookup("http://unknown.example.net/"), std::make_pair(0, 0));
  }
  EXPECT_TRUE(NoneRegistered());
}

TEST_F(Bundle, ListsThatCannotBeCompiledLeaveNothingRegistered) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    const char* named;  // in the problem
  };
  const Case cases[] = {
      {"an unknown URL list", "urls/mallicious.list", "a.example\n", "mallicious.list"},
      {"a public suffix held safe", "urls/known_good.list", "co.uk\n", "known_good.list"},
      {"a brand without domains", "phishing/brands.list", "Example Bank |\n", "brands.list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a bad list from the case before cannot be what makes
    // this one fail.
    ListFolder broken;
    broken.Write(c.file, c.text);
    try {
      embedded::EmbeddedServices services(host, kBases, broken.path());
      ADD_FAILURE() << "compiled";
    } catch (const url_reputation::CompileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    // A constructor that throws gets no destructor call, so whatever it had registered by then
    // must already be gone here.
    EXPECT_TRUE(NoneRegistered());

    std::string error;
    // The same lists through the installing call, which reports by a null result and the error
    // text instead of an exception.
    EXPECT_EQ(embedded::InstallEmbeddedServices(host, kBases, broken.path(), error), nullptr);
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_TRUE(NoneRegistered());
    EXPECT_TRUE(Keepers().empty());
  }
}

TEST_F(Bundle, RecompileTakesTheUsersNewListsAndKeepsTheOldOnAProblem) {
  embedded::EmbeddedServices services(host, kBases, data.path());
  EXPECT_EQ(Lookup("http://fresh.example.com/"), std::make_pair(0, 0));

  data.Write("urls/phishing.list", "fresh.example.com\n");
  EXPECT_EQ(services.Recompile(), std::vector<std::string>{});
  EXPECT_EQ(Lookup("http://fresh.example.com/"), std::make_pair(1, 2));

  data.Write("urls/phishing.list", "fresh.example.com\nhttp://[broken/\n");
  // This list is valid by itself. Its host must still stay unknown after the failed Recompile,
  // which shows that lists are taken all together or not at all.
  data.Write("urls/malicious.list", "later.example.com\n");
  const std::vector<std::string> problems = services.Recompile();
  ASSERT_FALSE(problems.empty());
  // Problems name the file and the line: the first line of the list is good, the second has the
  // broken host.
  EXPECT_NE(problems[0].find("phishing.list:2"), std::string::npos) << problems[0];
  EXPECT_EQ(Lookup("http://later.example.com/"), std::make_pair(0, 0));
  EXPECT_EQ(Lookup("http://fresh.example.com/"), std::make_pair(1, 2));
}

TEST_F(Bundle, AnInstalledBundleLivesAsLongAsItsHostObject) {
  std::string error;
  embedded::EmbeddedServices* services =
      embedded::InstallEmbeddedServices(host, kBases, data.path(), error);
  ASSERT_NE(services, nullptr) << error;
  EXPECT_TRUE(AllRegistered());
  data.Write("urls/malicious.list", "later.example.com\n");
  EXPECT_EQ(services->Recompile(), std::vector<std::string>{});
  EXPECT_EQ(Lookup("http://later.example.com/"), std::make_pair(1, 1));
  const std::vector<hOBJECT> keepers = Keepers();
  ASSERT_EQ(keepers.size(), 1u);
  // Closing the keeper ends the services it holds, so `services` must not be used after this.
  ASSERT_EQ(host.Root()->sys->CloseObject(keepers[0]), 0);
  EXPECT_TRUE(NoneRegistered());
}

TEST_F(Bundle, BasesAreFoundBesideTheProgramInAnInstallationOrInTheSourceTree) {
  ListFolder program;
  program.MakeFolder("bin");
  program.MakeFolder("share/spamflt/bases/urls");
  program.MakeFolder("share/spamflt/bases/phishing");
  program.MakeFolder("deep/half/bases/urls");  // no phishing folder: not a bases folder
  program.MakeFolder("beside/bases/urls");
  program.MakeFolder("beside/bases/phishing");
  struct Case {
    const char* name;
    fs::path program_dir;
    fs::path found;
  };
  // A program in P gets P/bases, else share/spamflt/bases beside P, so "bin" leads to
  // "share/spamflt/bases" under the same parent. When neither has both subfolders, or P is empty,
  // the source tree's bases are the answer.
  const Case cases[] = {
      {"beside", program.path() / "beside", program.path() / "beside" / "bases"},
      {"installed", program.path() / "bin", program.path() / "share" / "spamflt" / "bases"},
      {"half a folder", program.path() / "deep" / "half", kBases},
      {"no program folder", fs::path(), kBases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<fs::path> found = embedded::FindBases(c.program_dir);
    ASSERT_TRUE(found.has_value());
    // Both sides are made canonical, so a path that goes through ".." or a symbolic link still
    // compares equal.
    EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(c.found));
  }
}

}  // namespace
}  // namespace embedded_test
