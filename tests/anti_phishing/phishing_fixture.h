// The lists the anti-phishing tests judge against: a few brands, lures and URL lists of the
// tests' own, compiled with the real Public Suffix List.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "services/anti_phishing/brands.h"
#include "services/url_reputation/compile.h"
#include "tests/support/list_folder.h"

// Writes a small set of URL, brand and lure lists to a folder before each test and compiles them
// into the two objects that tests use. The URL lists compile first, because the brand set is
// compiled against the resulting base. Both results are held as shared pointers to const, so tests
// can read them or pass them on but not change them.
class PhishingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bases.Write("urls/phishing.list",
                "listed-phish.example\nhttp://cdn.example.org/kit/login.html\n");
    bases.Write("urls/known_good.list", "trusted.example\n");
    bases.Write("urls/redirectors.list", "short.example\n");
    bases.Write("phishing/brands.list",
                "PayPal | paypal.com paypal.me\n"
                "Bank of America, BofA | bankofamerica.com bofa.com\n"
                "Amazon | amazon.com amazon.co.uk\n"
                "UPS | ups.com\n"
                "Microsoft | microsoft.com ~outlook.com\n");
    bases.Write("phishing/lures.list", "verify your account\nunusual activity\n");
    url_reputation::CompileOptions options;
    options.bases_dir = bases.path();
    auto urls = url_reputation::CompileUrlBase(options);
    // A fatal failure in SetUp keeps the test body from running, so tests can use `base` and
    // `brands` without checking for null.
    ASSERT_TRUE(urls.base) << testing::PrintToString(urls.problems);
    base = urls.base;
    auto set = anti_phishing::BrandSet::Compile({bases.path(), {}}, *base);
    ASSERT_TRUE(set.set) << testing::PrintToString(set.problems);
    brands = set.set;
  }

  ListFolder bases;
  std::shared_ptr<const url_reputation::UrlBase> base;
  std::shared_ptr<const anti_phishing::BrandSet> brands;
};
