// The protected brands: who owns a domain, what imitates one, where a brand's name hides in a
// host, and what a text says of brands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>

#include "services/url_reputation/host_name.h"
#include "tests/anti_phishing/phishing_fixture.h"

namespace {

using anti_phishing::BrandSet;
using Resemblance = BrandSet::Resemblance;

constexpr size_t kPayPal = 0, kBankOfAmerica = 1, kAmazon = 2, kMicrosoft = 4;

class BrandsTest : public PhishingFixture {
 protected:
  BrandSet::Imitation Imitates(const char* host) {
    const auto normal = url_reputation::NormaliseHost(host);
    EXPECT_TRUE(normal);
    const std::string_view registered = base->RegisteredDomain(*normal);
    return brands->Imitates(url_reputation::UnicodeHost(registered), registered);
  }
};

TEST_F(BrandsTest, TellsTheBrandsOwnDomains) {
  EXPECT_EQ(brands->OwnerOf("paypal.me"), kPayPal);
  EXPECT_EQ(brands->OwnerOf("amazon.co.uk"), kAmazon);
  EXPECT_FALSE(brands->OwnerOf("paypal.net"));
  EXPECT_FALSE(brands->OwnerOf("www.paypal.com"));        // registered domains only
  EXPECT_EQ(brands->OwnerOf("outlook.com"), kMicrosoft);  // an ordinary word is owned all the same
}

TEST_F(BrandsTest, SeesDomainsThatLookLikeABrandsOwn) {
  struct Case {
    const char* host;
    Resemblance resemblance;
    size_t brand;
  };
  const Case cases[] = {
      {"paypa1.com", Resemblance::kConfusable, kPayPal},
      {"www.paypa1.com", Resemblance::kConfusable, kPayPal},
      {"xn--pypal-4ve.com", Resemblance::kConfusable, kPayPal},  // a Cyrillic "а"
      {"pаypal.com", Resemblance::kConfusable, kPayPal},
      {"bankofarnerica.com", Resemblance::kConfusable, kBankOfAmerica},  // "rn" for "m"
      {"paypa1.net", Resemblance::kConfusable, kPayPal},                 // another suffix too
      {"paypal.net", Resemblance::kSameName, kPayPal},
      {"amazon.co.jp", Resemblance::kSameName, kAmazon},
      {"paypal.com", Resemblance::kNone, 0},  // the brand's own
      {"example.com", Resemblance::kNone, 0},
      {"ups.net", Resemblance::kNone, 0},      // too short a name to count under another suffix
      {"outlook.net", Resemblance::kNone, 0},  // an ordinary word under another suffix
      {"0utlook.com", Resemblance::kConfusable, kMicrosoft},  // but the whole domain imitated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const BrandSet::Imitation imitation = Imitates(c.host);
    EXPECT_EQ(imitation.resemblance, c.resemblance);
    if (c.resemblance != Resemblance::kNone) {
      EXPECT_EQ(imitation.brand, c.brand);
    }
  }
}

TEST_F(BrandsTest, FindsABrandsNameAmongTheLabelsOfAnotherHost) {
  struct Case {
    const char* host;
    bool named;
    bool whole_domain = false;
    size_t brand = 0;
  };
  const Case cases[] = {
      {"paypal.com.secure-login.example.net", true, true, kPayPal},
      {"www.bankofamerica.com.example.org", true, true, kBankOfAmerica},
      {"paypal.example.net", true, false, kPayPal},
      {"login-paypal.example.net", true, false, kPayPal},
      {"paypal-login.example", true, false, kPayPal},
      {"secure.amazon-billing.example", true, false, kAmazon},
      {"paypalx.example.net", false},
      {"ups.example.net", false},      // too short to tell from an ordinary word
      {"outlook.example.net", false},  // an ordinary word
      {"microsoft-support.example", true, false, kMicrosoft},
      {"mypaypal.example", false},
      {"example.net", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto normal = url_reputation::NormaliseHost(c.host);
    const auto named = brands->NamedInHost(normal->ascii, base->RegisteredDomain(*normal));
    ASSERT_EQ(named.has_value(), c.named);
    if (!c.named) continue;
    EXPECT_EQ(named->whole_domain, c.whole_domain);
    EXPECT_EQ(named->brand, c.brand);
  }
}

TEST_F(BrandsTest, TellsMixedScriptsFromOneLanguagesNames) {
  EXPECT_TRUE(brands->MixesScripts("pаypal.com"));  // Latin with a Cyrillic letter
  EXPECT_FALSE(brands->MixesScripts("bücher.de"));
  EXPECT_FALSE(brands->MixesScripts("пример.рф"));
  EXPECT_FALSE(brands->MixesScripts("例え.テスト"));  // Han with Katakana is one language's
}

TEST_F(BrandsTest, ScansTextForBrandNamesAsWordsAndForLures) {
  struct Case {
    const char* text;
    std::vector<size_t> brands;
    bool lure;
  };
  const Case cases[] = {
      {"Your PayPal account", {kPayPal}, false},
      {"YOUR PAYPAL ACCOUNT", {kPayPal}, false},
      {"your paypal account", {}, false},  // not as the brand writes itself
      {"PayPalX and XPayPal", {}, false},
      {"(PayPal) and Amazon.", {kPayPal, kAmazon}, false},
      {"Bank of America: please Verify Your Account", {kBankOfAmerica}, true},
      {"We saw UNUSUAL ACTIVITY", {}, true},
      {"PayPal", {kPayPal}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const anti_phishing::TextFacts facts = brands->Scan(c.text);
    EXPECT_EQ(facts.brands_named, c.brands);
    EXPECT_EQ(facts.asks_for_account_action, c.lure);
  }
}

TEST_F(BrandsTest, ScansOnlyTheFirstBytesOfALongText) {
  const std::string filler(anti_phishing::kMaxScanBytes - 7, 'x');
  // The name ends exactly at the cap: found. One byte later it is cut and not found.
  EXPECT_EQ(brands->Scan(filler + " PayPal").brands_named, std::vector<size_t>{kPayPal});
  EXPECT_TRUE(brands->Scan(filler + "  PayPal").brands_named.empty());
}

// A set of one name and one lure is matched by the matcher's small-set vector code, which in a
// fork of the matcher, on 512-bit processors, has missed names that end in a text's last few
// dozen bytes, and only for some of the text's places in memory: the name is looked for at
// every distance from the end of texts that start at every offset of a cache line.
TEST_F(BrandsTest, FindsANameNearTheEndOfATextWhereverTheTextLies) {
  ListFolder small;
  small.Write("phishing/brands.list", "PayPal | paypal.com\n");
  small.Write("phishing/lures.list", "verify your account\n");
  const auto compiled = BrandSet::Compile({small.path(), {}}, *base);
  ASSERT_TRUE(compiled.set) << testing::PrintToString(compiled.problems);
  const std::string name = "PayPal";
  constexpr size_t kLine = 64;
  for (const size_t size : {size_t{40}, size_t{333}, anti_phishing::kMaxScanBytes}) {
    std::string memory(size + 2 * kLine, ' ');
    const size_t aligned = (kLine - reinterpret_cast<uintptr_t>(memory.data()) % kLine) % kLine;
    size_t missed = 0, first_offset = 0, first_tail = 0;
    for (size_t offset = 0; offset < kLine; ++offset)
      for (size_t tail = 0; tail <= kLine && tail + name.size() < size; ++tail) {
        char* const text = memory.data() + aligned + offset;
        std::fill(text, text + size, ' ');
        std::copy(name.begin(), name.end(), text + size - tail - name.size());
        if (compiled.set->Scan(std::string_view(text, size)).brands_named == std::vector<size_t>{0})
          continue;
        if (missed++ == 0) {
          first_offset = offset;
          first_tail = tail;
        }
      }
    EXPECT_EQ(missed, 0u) << "in a text of " << size << " bytes, first at offset " << first_offset
                          << " with " << first_tail << " bytes after the name";
  }
}

TEST_F(BrandsTest, ScansFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (brands->Scan("Dear PayPal user, verify your account").brands_named.size() == 1) ++found;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found, 400);
}

TEST(BrandLists, ReportProblemsWithTheirLines) {
  ListFolder bases;
  bases.MakeFolder("urls");
  bases.Write("phishing/brands.list",
              "PayPal | paypal.com\n"
              "no bar here\n"
              "Shop | www.shop.example\n"
              " | nameless.example\n"
              "Suffix | co.uk\n");
  url_reputation::CompileOptions options;
  options.bases_dir = bases.path();
  auto urls = url_reputation::CompileUrlBase(options);
  ASSERT_TRUE(urls.base);
  const auto result = BrandSet::Compile({bases.path(), {}}, *urls.base);
  EXPECT_FALSE(result.set);
  const std::string file = (bases.path() / "phishing/brands.list").string();
  ASSERT_EQ(result.problems.size(), 4u) << testing::PrintToString(result.problems);
  EXPECT_TRUE(result.problems[0].starts_with(file + ":2: a brand is written"));
  EXPECT_TRUE(result.problems[1].starts_with(file + ":3: not a registered domain"));
  EXPECT_TRUE(result.problems[2].starts_with(file + ":4: a brand needs a name and a domain"));
  EXPECT_TRUE(result.problems[3].starts_with(file + ":5: not a registered domain"));

  const auto missing = BrandSet::Compile({bases.path() / "absent", {}}, *urls.base);
  ASSERT_EQ(missing.problems.size(), 1u);
  EXPECT_NE(missing.problems[0].find("brands.list: cannot be read"), std::string::npos);
}

TEST(BrandLists, OurShippedListsCompile) {
  url_reputation::CompileOptions options;
  options.bases_dir = AS_SOURCE_DIR "/bases";
  auto urls = url_reputation::CompileUrlBase(options);
  ASSERT_TRUE(urls.base);
  const auto result = BrandSet::Compile({options.bases_dir, {}}, *urls.base);
  ASSERT_TRUE(result.set) << testing::PrintToString(result.problems);
  EXPECT_GT(result.set->Brands().size(), 20u);
}

// The compiled names and lures are kept in the data folder: a run with the same lists takes
// them as they are, a change of the lists or a damaged file makes them anew, and either way
// the set finds what its lists say.
TEST(BrandLists, TheCompiledFormIsKeptAndMadeAnewWhenItNoLongerFits) {
  ListFolder bases, data;
  bases.MakeFolder("urls");
  bases.Write("phishing/brands.list", "PayPal | paypal.com\n");
  bases.Write("phishing/lures.list", "verify your account\n");
  url_reputation::CompileOptions options;
  options.bases_dir = bases.path();
  auto urls = url_reputation::CompileUrlBase(options);
  ASSERT_TRUE(urls.base);
  const auto kept = data.path() / "brands.compiled";
  const auto identity = [&] {
    struct stat info {};
    return ::stat(kept.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  // Compiles (or takes the kept form) and checks what the set finds.
  const auto compile = [&](const char* lure) {
    const auto result = BrandSet::Compile({bases.path(), data.path()}, *urls.base);
    EXPECT_TRUE(result.set) << testing::PrintToString(result.problems);
    if (!result.set) return;
    EXPECT_EQ(result.set->Scan("Your PayPal login").brands_named, std::vector<size_t>{0});
    EXPECT_TRUE(result.set->Scan(std::string("please ") + lure).asks_for_account_action) << lure;
    EXPECT_FALSE(result.set->Scan("nothing to see").asks_for_account_action);
  };

  compile("verify your account");
  const ino_t first = identity();
  ASSERT_NE(first, ino_t{0});
  compile("verify your account");
  EXPECT_EQ(identity(), first);  // taken as it was, not written again

  data.Write("phishing/lures.list", "act now\n");  // the user's own lures join ours
  compile("act now");
  const ino_t changed = identity();
  EXPECT_NE(changed, first);

  const struct {
    const char* what;
    size_t keep;  // bytes of the file kept
    bool flip;    // and its last byte changed
  } damage[] = {
      {"last byte changed", SIZE_MAX, true}, {"cut short", 100, false}, {"empty", 0, false}};
  for (const auto& d : damage) {
    SCOPED_TRACE(d.what);
    std::string bytes;
    {
      std::ifstream in(kept, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 100u);
    bytes.resize(std::min(bytes.size(), d.keep));
    if (d.flip) bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << bytes;
    const ino_t damaged = identity();
    compile("act now");
    EXPECT_NE(identity(), damaged);  // made anew
  }
}

}  // namespace
