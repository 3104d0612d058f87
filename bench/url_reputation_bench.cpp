// One URL-reputation lookup: split, normalise, Public Suffix List walk and every probe of the
// compiled base, on our shipped lists and on the same with a user's list of 200,000 entries.
// The goal is at most 1 us per lookup.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/url_reputation/compile.h"
#include "services/url_reputation/tbul_service.h"

namespace {

namespace fs = std::filesystem;

// Times url_reputation::Judge on three inputs: a fixed mix of twelve URLs, URLs cut out of a mail
// corpus, and the mix one URL at a time. Base() compiles the lists before the timed loop starts,
// so only lookups are measured, and the loops over several URLs wrap round to the first one. Both
// URL collections are function-local statics, built on first use and shared by later runs.
const std::vector<std::string>& Urls() {
  static const std::vector<std::string> urls = {
      "http://www.example.com/",
      "https://mail.google.com/mail/u/0/#inbox",
      "http://click.news.example.co.uk/track/a1b2c3d4e5?u=https%3A%2F%2Fshop.example%2F",
      "https://www.paypal.com.account-verify.example.net/webscr/cmd/login.php",
      "http://192.0.2.44/~user/index.html",
      "http://3232235777/login",
      "https://bücher.example.de/kategorie/romane/seite/2?sort=preis",
      "http://xn--pypal-4ve.com/signin",
      "https://sub.domain.under.a.deep.host.example.org/a/b/c/d/e/f/g/h/i/j/k.html",
      "http://user.github.io/project/",
      "https://www.w3.org/TR/html52/",
      "http://phishing.url-test.invalid/",
  };
  return urls;
}

std::shared_ptr<const url_reputation::UrlBase> Base(bool large) {
  url_reputation::CompileOptions options;
  options.bases_dir = fs::path(AS_SOURCE_DIR) / "bases";
  std::string folder;
  if (large) {
    folder = (fs::temp_directory_path() / "as-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `folder` holds the real name from here on. The null
    // returned on failure becomes a skipped run in BM_Lookup.
    if (!mkdtemp(folder.data())) return nullptr;
    fs::create_directories(fs::path(folder) / "urls");
    // The stream ends with this block, which flushes and closes the list before CompileUrlBase
    // reads it.
    std::ofstream out(fs::path(folder) / "urls/unwanted.list");
    // The hosts spread over 97 parent domains: i = 100 gives host100.listed3.example.
    for (int i = 0; i < 100000; ++i) out << "host" << i << ".listed" << (i % 97) << ".example\n";
    for (int i = 0; i < 100000; ++i) out << "site" << i << ".example.net/path/" << i << "/\n";
    options.data_dir = folder;
  }
  auto result = url_reputation::CompileUrlBase(options);
  // The folder is gone before the first lookup, so the base must not need to open its list files
  // again.
  if (large) fs::remove_all(folder);
  return result.base;
}

void BM_Lookup(benchmark::State& state) {
  // Not static, unlike the bases below: each call compiles for its own argument, 0 for the shipped
  // lists alone and 1 for the added user list.
  const auto base = Base(state.range(0) != 0);
  if (!base) {
    state.SkipWithError("the lists do not compile");
    return;
  }
  const auto& urls = Urls();
  size_t i = 0, listed = 0;
  for (auto _ : state) {
    const yra::TbulLookupResult result = url_reputation::Judge(*base, urls[i]);
    // Summing the categories and handing the sum to DoNotOptimize keeps the lookups from being
    // optimised away.
    listed += result.category;
    if (++i == urls.size()) i = 0;
  }
  benchmark::DoNotOptimize(listed);
  state.counters["listings"] = static_cast<double>(base->ListingCount());
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->ArgName("large");

// The http and https URLs of the shared corpus, as they come.
const std::vector<std::string>& CorpusUrls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> found;
    const fs::path corpus = fs::path(AS_SOURCE_DIR).parent_path() / "shared/corpus";
    // With an error code a missing corpus folder yields an empty list instead of an exception, and
    // BM_LookupCorpus then skips.
    std::error_code error;
    for (fs::recursive_directory_iterator it(corpus, error), last; !error && it != last;
         it.increment(error)) {
      // The limit is tested per file, so the file that crosses 20,000 is still read to its end.
      if (!it->is_regular_file() || found.size() >= 20000) continue;
      std::ifstream in(it->path(), std::ios::binary);
      const std::string mail((std::istreambuf_iterator<char>(in)), {});
      for (size_t at = mail.find("http"); at != std::string::npos; at = mail.find("http", at + 1)) {
        if (mail.compare(at, 7, "http://") != 0 && mail.compare(at, 8, "https://") != 0) continue;
        size_t end = at;
        // The cast keeps UTF-8 bytes of 0x80 and above inside the URL; as signed chars they would
        // compare below the space and end it.
        while (end < mail.size() && static_cast<unsigned char>(mail[end]) > ' ' &&
               std::string_view("\"'<>()").find(mail[end]) == std::string_view::npos)
          ++end;
        found.push_back(mail.substr(at, end - at));
      }
    }
    return found;
  }();
  return urls;
}

void BM_LookupCorpus(benchmark::State& state) {
  static const auto base = Base(false);
  const auto& urls = CorpusUrls();
  if (urls.empty()) {
    state.SkipWithError("no corpus beside the checkout");
    return;
  }
  size_t i = 0, listed = 0;
  for (auto _ : state) {
    listed += url_reputation::Judge(*base, urls[i]).category;
    if (++i == urls.size()) i = 0;
  }
  benchmark::DoNotOptimize(listed);
  state.counters["urls"] = static_cast<double>(urls.size());
}
BENCHMARK(BM_LookupCorpus);

// Each URL of the mix on its own, to see which steps cost what.
void BM_LookupOne(benchmark::State& state) {
  static const auto base = Base(false);
  const std::string& url = Urls()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(url_reputation::Judge(*base, url));
  state.SetLabel(url.substr(0, 40));
}
// The range indexes Urls() directly, so its upper bound must stay at the list's size minus one.
BENCHMARK(BM_LookupOne)->DenseRange(0, 11);

}  // namespace

BENCHMARK_MAIN();
