// The compiled URL base: what each form of entry covers, which listing wins where several
// meet, the registered domains of the Public Suffix List, and the problems a compile reports.
#include <gtest/gtest.h>

#include <string>

#include "sdk/yra/tbul.h"
#include "services/url_reputation/compile.h"
#include "services/url_reputation/tbul_service.h"
#include "tests/support/list_folder.h"

namespace {

using url_reputation::CompileOptions;
using url_reputation::CompileUrlBase;
using url_reputation::UrlBase;

class UrlBaseTest : public ::testing::Test {
 protected:
  std::shared_ptr<const UrlBase> Compile() {
    CompileOptions options;
    options.bases_dir = bases.path();
    options.data_dir = data.path();
    auto result = CompileUrlBase(options);
    for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
    return result.base;
  }
  std::vector<std::string> Problems(CompileOptions options) {
    auto result = CompileUrlBase(options);
    EXPECT_EQ(result.base == nullptr, !result.problems.empty());
    return result.problems;
  }

  ListFolder bases, data;
};

struct LookupCase {
  const char* url;
  uint8_t detected;
  uint8_t category;
};

TEST_F(UrlBaseTest, EachFormOfEntryCoversWhatItSays) {
  bases.Write("urls/phishing.list",
              "# phishing\n"
              "bad.example\n"
              "login.example.net/account/   # a prefix\n"
              "http://shop.example.org/pay.php?id=7\n"
              "bücher-login.example\n"
              "192.0.2.7\n"
              "[2001:db8::7]\n");
  bases.Write("urls/malicious.list", "files.example.net/\n");
  bases.Write("urls/known_good.list", "example.net\nshop.example.org\n");
  data.Write("urls/unwanted.list", "*.pills.example\n");
  data.Write("urls/known_good.list", "bad.example\n");  // a dangerous listing outweighs it
  auto base = Compile();
  ASSERT_TRUE(base);

  const LookupCase cases[] = {
      // A domain entry: the domain and every host below it, however the host is written.
      {"http://bad.example/", 1, 2},
      {"https://WWW.Bad.Example./deep/path?q=1", 1, 2},
      {"http://a.b.c.bad.example:8080/", 1, 2},
      {"http://notbad.example/", 0, 0},
      {"http://bad.example.evil.test/", 0, 0},
      {"http://paypal.com@bad.example/", 1, 2},  // the host is what follows the at-sign
      {"http://bad.example@good.test/", 0, 0},
      {"www.bad.example/offer", 1, 2},
      // A prefix: that host, at segment boundaries only, after dot segments are resolved.
      {"http://login.example.net/account", 1, 2},
      {"http://login.example.net/account/reset?x", 1, 2},
      {"http://login.example.net/x/../account/", 1, 2},
      {"http://login.example.net/%2e/account/", 1, 2},
      {"http:\\\\login.example.net\\account\\", 1, 2},
      {"http://login.example.net/accounts", 0, 1},  // known good as part of example.net
      {"http://www.login.example.net/account/", 0, 1},
      // An exact URL: host, path and query; scheme, port and fragment do not matter.
      {"https://shop.example.org:443/pay.php?id=7#x", 1, 2},
      {"http://shop.example.org/pay.php?id=8", 0, 1},
      {"http://shop.example.org/pay.php", 0, 1},
      {"http://sub.shop.example.org/pay.php?id=7", 0, 1},
      // Internationalised names meet in their ASCII form.
      {"http://xn--bcher-login-thb.example/", 1, 2},
      {"http://BÜCHER-login.example/", 1, 2},
      // IP literals in every notation.
      {"http://192.0.2.7/", 1, 2},
      {"http://3221225991/", 1, 2},
      {"http://0xC0.0.02.7/", 1, 2},
      {"http://[2001:DB8:0::7]/", 1, 2},
      {"http://192.0.2.8/", 0, 0},
      // Other lists, ours and the user's.
      {"http://files.example.net/setup.exe", 1, 1},
      {"http://x.pills.example/", 1, 3},
      {"http://example.net/", 0, 1},
      {"http://www.example.net/news", 0, 1},
      // What has no host to judge.
      {"mailto:bad.example", 0, 0},
      {"http://exa mple.net/", 0, 0},
      {"", 0, 0},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.url);
    const yra::TbulLookupResult answer = url_reputation::Judge(*base, c.url);
    EXPECT_EQ(answer.detected, c.detected);
    EXPECT_EQ(answer.category, c.category);
  }
}

TEST_F(UrlBaseTest, TheMostSpecificDangerousListingNamesTheCategory) {
  bases.Write("urls/unwanted.list", "example.com\n");
  bases.Write("urls/malicious.list", "www.example.com/\n");
  bases.Write("urls/phishing.list", "www.example.com/login\nhttp://www.example.com/login/x\n");
  bases.Write("urls/known_good.list", "www.example.com/help/\n");
  auto base = Compile();
  ASSERT_TRUE(base);
  const LookupCase cases[] = {
      {"http://other.example.com/", 1, 3},       {"http://www.example.com/", 1, 1},
      {"http://www.example.com/login/y", 1, 2},  {"http://www.example.com/login/x", 1, 2},
      {"http://www.example.com/help/faq", 1, 1},  // dangerous at any level outweighs safe
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.url);
    const yra::TbulLookupResult answer = url_reputation::Judge(*base, c.url);
    EXPECT_EQ(answer.detected, c.detected);
    EXPECT_EQ(answer.category, c.category);
  }
}

TEST_F(UrlBaseTest, FindsPrefixesOnlyWithinTheFirstPathSegments) {
  std::string deep = "deep.example";
  for (size_t i = 1; i <= url_reputation::kMaxPathProbes; ++i) deep += "/" + std::to_string(i);
  // The probes are the host and then one per segment: the last one reached is segment
  // kMaxPathProbes - 1.
  const std::string reached = deep.substr(0, deep.rfind('/'));
  bases.Write("urls/phishing.list", reached + "\n");
  bases.Write("urls/malicious.list", deep + "\n");
  auto base = Compile();
  ASSERT_TRUE(base);
  const yra::TbulLookupResult answer = url_reputation::Judge(*base, "http://" + deep + "/x");
  EXPECT_EQ(answer.category, yra::kTbulCategoryPhishing);
  EXPECT_EQ(answer.detected, 1);
}

TEST_F(UrlBaseTest, LooksForDomainsOnlyAmongTheLastLabels) {
  bases.Write("urls/phishing.list", "example\n");
  auto base = Compile();
  ASSERT_TRUE(base);
  auto host = [](size_t labels) {
    std::string name = "example";
    for (size_t i = 1; i < labels; ++i) name = "a" + std::to_string(i) + "." + name;
    return "http://" + name + "/";
  };
  // The host itself and its parents make kMaxDomainProbes probes: a listing that many labels
  // up is found, one more label up is not.
  EXPECT_EQ(url_reputation::Judge(*base, host(url_reputation::kMaxDomainProbes)).category,
            yra::kTbulCategoryPhishing);
  EXPECT_EQ(url_reputation::Judge(*base, host(url_reputation::kMaxDomainProbes + 1)).category,
            yra::kTbulCategoryUnknown);
}

TEST_F(UrlBaseTest, RegisteredDomainsFollowThePublicSuffixList) {
  bases.MakeFolder("urls");
  auto base = Compile();
  ASSERT_TRUE(base);
  EXPECT_GT(base->SuffixRuleCount(), 5000u);
  struct Case {
    const char* host;
    const char* registered;
  };
  const Case cases[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"com", ""},
      {"a.b.example.co.uk", "example.co.uk"},
      {"co.uk", ""},
      {"user.github.io", "user.github.io"},  // a private suffix: each user's site is its own
      {"github.io", ""},
      {"www.city.kawasaki.jp", "city.kawasaki.jp"},  // "!city.kawasaki.jp" beside "*.kawasaki.jp"
      {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},
      {"b.kawasaki.jp", ""},
      {"shop.xn--p1ai", "shop.xn--p1ai"},
      {"x.y.unlisted-top", "y.unlisted-top"},  // no rule: the default "*"
      {"192.0.2.1", "192.0.2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto host = url_reputation::NormaliseHost(c.host);
    ASSERT_TRUE(host);
    EXPECT_EQ(base->RegisteredDomain(*host), c.registered);
  }
  // However many labels a host has, only as many as the longest rule are walked, and the
  // answer is that of its last labels.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "a.";
  many += "example.co.uk";
  EXPECT_EQ(base->RegisteredDomain(*url_reputation::NormaliseHost(many)), "example.co.uk");
}

TEST_F(UrlBaseTest, ReportsEveryProblemOfEveryListWithItsLine) {
  bases.Write("urls/phishing.list",
              "ok.example\n"
              "bad host.example\n"
              "ftp:/\n"
              "mailto://x.example/\n"
              "two.example entries.example\n");
  bases.Write("urls/known_good.list", "co.uk\nexample.co.uk\n*.github.io\n");
  bases.Write("urls/malicious.list", "host.example/path?query\n");
  bases.Write("urls/phishnig.list", "misspelt.example\n");
  bases.Write("urls/redirectors.list", "short.example/abc\n");
  // A line of exactly the longest length is read, one byte more is refused.
  data.Write("urls/unwanted.list",
             "x.test/" + std::string(url_reputation::kMaxListLineBytes - 7, 'a') + "\n" +
                 std::string(url_reputation::kMaxListLineBytes + 1, 'a') + "\n");
  CompileOptions options{bases.path(), data.path()};
  const std::vector<std::string> problems = Problems(options);
  const std::string phishing = (bases.path() / "urls/phishing.list").string();
  const std::string good = (bases.path() / "urls/known_good.list").string();
  const std::vector<std::string> expected_starts = {
      phishing + ":2: one entry per line",
      phishing + ":3: not a valid host name or address",
      phishing + ":4: a listed URL needs a web scheme",
      phishing + ":5: one entry per line",
      (bases.path() / "urls/malicious.list").string() + ":1: a path prefix holds no query",
      good + ":1: a public suffix cannot be held safe",
      good + ":3: a public suffix cannot be held safe",
      (bases.path() / "urls/redirectors.list").string() +
          ":1: a redirector is listed by its "
          "domain",
      (bases.path() / "urls/phishnig.list").string() + ": not a list of ours",
      (data.path() / "urls/unwanted.list").string() + ":2: the line is longer than",
  };
  ASSERT_EQ(problems.size(), expected_starts.size()) << testing::PrintToString(problems);
  for (const std::string& start : expected_starts) {
    const bool found = std::any_of(problems.begin(), problems.end(),
                                   [&](const std::string& p) { return p.starts_with(start); });
    EXPECT_TRUE(found) << start << "\n" << testing::PrintToString(problems);
  }
}

TEST_F(UrlBaseTest, NeedsOurListsAndThePublicSuffixList) {
  CompileOptions options{bases.path(), data.path()};
  EXPECT_EQ(Problems(options), std::vector<std::string>{(bases.path() / "urls").string() +
                                                        ": the URL lists folder is missing"});
  bases.MakeFolder("urls");
  options.public_suffix_file = bases.path() / "no-such-file.dat";
  const auto problems = Problems(options);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("the Public Suffix List cannot be read"), std::string::npos);
  // The user's folder may be missing or empty.
  options.public_suffix_file = std::string(url_reputation::kPublicSuffixFile);
  options.data_dir = bases.path() / "absent";
  EXPECT_TRUE(Problems(options).empty());
}

TEST_F(UrlBaseTest, TakesNoMoreEntriesThanTheCapOverAllLists) {
  bases.Write("urls/phishing.list", "a.example\nb.example\n");
  data.Write("urls/phishing.list", "# the user's\nc.example\n");
  CompileOptions options{bases.path(), data.path()};
  options.max_entries = 3;
  EXPECT_TRUE(Problems(options).empty());
  options.max_entries = 2;
  EXPECT_EQ(Problems(options),
            std::vector<std::string>{(data.path() / "urls/phishing.list").string() +
                                     ":2: more than 2 entries in all lists"});
}

TEST(ShippedBases, CompileAndAnswerTheirTestAddresses) {
  CompileOptions options;
  options.bases_dir = AS_SOURCE_DIR "/bases";
  auto result = CompileUrlBase(options);
  ASSERT_TRUE(result.base) << testing::PrintToString(result.problems);
  const LookupCase cases[] = {
      {"http://phishing.url-test.invalid/", 1, 2},
      {"http://url-test.invalid/phishing/x", 1, 2},
      {"http://url-test.invalid/phishing.html", 1, 2},
      {"http://malware.url-test.invalid/", 1, 1},
      {"http://url-test.invalid/unwanted/", 1, 3},
      {"http://known-good.url-test.invalid/", 0, 1},
      {"http://url-test.invalid/", 0, 0},
      {"https://www.w3.org/TR/", 0, 1},
      {"http://bit.ly/abc", 0, 0},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.url);
    const yra::TbulLookupResult answer = url_reputation::Judge(*result.base, c.url);
    EXPECT_EQ(answer.detected, c.detected);
    EXPECT_EQ(answer.category, c.category);
  }
  const auto bitly = url_reputation::NormaliseHost("bit.ly");
  EXPECT_TRUE(result.base->IsRedirector(*bitly));
}

}  // namespace
