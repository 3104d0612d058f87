// URL parsing beside libcurl's URL API, and Punycode decoding beside libidn2's decoder, on the
// same inputs in one run.
//
//   bench_url [benchmark flags] [mail files or folders...]
//
// The URLs are the http and https URLs found in the given mail (by default the public corpus
// beside the checkout); the Punycode labels are the sample strings of RFC 3492 section 7.1
// and the "xn--" labels of those URLs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/mailtext/punycode.h"
#include "plugin/mailtext/url_parser.h"

namespace {

namespace fs = std::filesystem;
namespace punycode = antispam_impl::punycode;
using antispam_impl::CUrlParser;

// Enough for a stable figure without reading the whole corpus.
constexpr size_t kMaxUrls = 5000;
constexpr size_t kMaxFiles = 2000;

struct Urls {
  std::vector<std::string> narrow;
  std::vector<std::u16string> wide;
  size_t bytes = 0;

  void Add(std::string_view url) {
    narrow.emplace_back(url);
    wide.emplace_back(url.begin(), url.end());  // ASCII only, see below
    bytes += url.size();
  }
};

bool EndsUrl(unsigned char c) {
  return c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' ||
         c == ')' || c == '\\' || c == '{' || c == '}' || c == '|' || c == '^' || c == '`';
}

// A simple scan of raw mail: "http://" or "https://" up to the first character that cannot be
// part of a URL written in text or HTML, less trailing punctuation.
void CollectUrls(std::string_view mail, Urls& urls) {
  for (size_t at = mail.find("http"); at != std::string_view::npos && urls.narrow.size() < kMaxUrls;
       at = mail.find("http", at + 1)) {
    const std::string_view rest = mail.substr(at);
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) continue;
    size_t end = 0;
    while (end < rest.size() && !EndsUrl(static_cast<unsigned char>(rest[end]))) ++end;
    while (end > 0 && std::string_view(".,;:!=").find(rest[end - 1]) != std::string_view::npos) {
      --end;
    }
    if (end > 8) urls.Add(rest.substr(0, end));
  }
}

void CollectFromPath(const fs::path& path, Urls& urls, size_t& files) {
  std::error_code error;
  if (fs::is_directory(path, error)) {
    for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
      if (files >= kMaxFiles || urls.narrow.size() >= kMaxUrls) return;
      if (entry.is_regular_file(error)) CollectFromPath(entry.path(), urls, files);
    }
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string mail{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ++files;
  CollectUrls(mail, urls);
}

// When no mail is at hand: URLs of the kinds mail carries.
constexpr const char* kFallbackUrls[] = {
    "http://www.example.com/",
    "https://secure.example.net/login?session=8f14e45fceea167a5a36dedd4bea2543&next=%2Faccount",
    "http://click.example.org/track/redirect.php?id=12345&url=http%3A%2F%2Fshop.example.com%2F",
    "http://user:secret@mail.example.com:8080/webmail/index.cgi?folder=INBOX#msg-42",
    "https://images.example.com/newsletter/2003/08/header_logo.gif",
    "http://192.0.2.17/cgi-bin/unsubscribe.pl?email=someone@example.com",
    "http://www.example.biz/~offers/index.html#top",
    "https://example.com/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z.html",
    "http://[2001:db8::7]:8443/status",
    "ftp://ftp.example.org/pub/linux/kernel/v2.4/patch-2.4.22.bz2",
};

// The sample strings of RFC 3492, section 7.1.
constexpr const char* kRfcSamples[] = {
    "egbpdaj6bu4bxfgehfvwxn",
    "ihqwcrb4cv8a8dqg056pqjye",
    "ihqwctvzc91f659drss3x8bo0yb",
    "Proprostnemluvesky-uyb24dma41a",
    "4dbcagdahymbxekheh6e0a7fei0b",
    "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd",
    "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa",
    "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c",
    "b1abfaaepdrnnbgefbaDotcwatmq2g4l",
    "PorqunopuedensimplementehablarenEspaol-fmd56a",
    "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g",
    "3B-ww4c5e180e575a65lsy2b",
    "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n",
    "Hello-Another-Way--fc4qua05auwb3674vfr0b",
    "2-u9tlzr9756bt3uc0v",
    "MajiKoi5-783gue6qz075azm5e",
    "de-jg4avhby1noc0d",
    "d9juau41awczczp",
    "-> $1.00 <--",
};

// libidn2 2.3 keeps its Punycode decoder out of its header and exports it only under this
// versioned name, with the argument order of RFC 3492's reference decoder.
using Idn2Decode = int (*)(size_t input_length, const char input[], size_t* output_length,
                           uint32_t output[], unsigned char case_flags[]);

Idn2Decode FindIdn2Decode() {
  // Naming a public function keeps libidn2 linked in.
  if (!idn2_check_version(nullptr)) return nullptr;
  return reinterpret_cast<Idn2Decode>(dlvsym(RTLD_DEFAULT, "_idn2_punycode_decode", "IDN2_0.0.0"));
}

void ParseWithCUrlParser(benchmark::State& state, const Urls& urls) {
  CUrlParser parser;
  size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const std::u16string& url : urls.wide) accepted += parser.Parse(url.data(), url.size());
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.wide.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * urls.bytes));
  state.counters["accepted"] = static_cast<double>(accepted);
}

void ParseWithCurl(benchmark::State& state, const Urls& urls) {
  // One handle for every URL, the cheapest way to use the API; any scheme is allowed, as the
  // parser allows any.
  CURLU* handle = curl_url();
  size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const std::string& url : urls.narrow) {
      accepted +=
          curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    benchmark::DoNotOptimize(accepted);
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.narrow.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * urls.bytes));
  state.counters["accepted"] = static_cast<double>(accepted);
}

void DecodeWithPunycode(benchmark::State& state, const std::vector<std::string>& labels) {
  char32_t output[punycode::kWorkAreaSize];
  size_t total = 0;
  for (auto _ : state) {
    for (const std::string& label : labels) {
      size_t length = 0;
      benchmark::DoNotOptimize(punycode::Decode(label, output, length));
      total += length;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * labels.size()));
}

void DecodeLabelsToUtf16(benchmark::State& state, const std::vector<std::u16string>& labels) {
  char16_t output[2 * punycode::kWorkAreaSize];
  size_t total = 0;
  for (auto _ : state) {
    for (const std::u16string& label : labels) {
      size_t written = 0;
      benchmark::DoNotOptimize(punycode::DecodeLabel(label, output, written));
      total += written;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * labels.size()));
}

void DecodeWithIdn2(benchmark::State& state, const std::vector<std::string>& labels,
                    Idn2Decode decode) {
  if (!decode) {
    state.SkipWithError("libidn2 exports no Punycode decoder");
    return;
  }
  uint32_t output[punycode::kWorkAreaSize];
  size_t total = 0;
  for (auto _ : state) {
    for (const std::string& label : labels) {
      size_t length = punycode::kWorkAreaSize;
      benchmark::DoNotOptimize(decode(label.size(), label.data(), &length, output, nullptr));
      total += length;
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * labels.size()));
}

// The labels both decoders read alike, so that both race over the same work. libidn2 refuses
// basic code points outside letters, digits and '-', which RFC 3492 allows (sample S).
std::vector<std::string> LabelsBothDecode(const std::vector<std::string>& labels,
                                          Idn2Decode decode) {
  std::vector<std::string> common;
  for (const std::string& label : labels) {
    char32_t ours[punycode::kWorkAreaSize];
    uint32_t theirs[punycode::kWorkAreaSize];
    size_t our_length = 0;
    size_t their_length = punycode::kWorkAreaSize;
    if (punycode::Decode(label, ours, our_length) != punycode::Status::kSuccess) continue;
    if (decode(label.size(), label.data(), &their_length, theirs, nullptr) != 0) continue;
    if (std::equal(ours, ours + our_length, theirs, theirs + their_length)) common.push_back(label);
  }
  return common;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<fs::path> paths(argv + 1, argv + argc);
  if (paths.empty()) paths.emplace_back(fs::path(AS_SOURCE_DIR) / ".." / "shared" / "corpus");

  Urls urls;
  size_t files = 0;
  for (const fs::path& path : paths) CollectFromPath(path, urls, files);
  if (urls.narrow.empty()) {
    for (const char* url : kFallbackUrls) urls.Add(url);
  }

  // The "xn--" labels of the URLs' hosts, and URLs whose hosts are all Punycode.
  std::vector<std::string> labels(std::begin(kRfcSamples), std::end(kRfcSamples));
  for (const std::string& url : urls.narrow) {
    for (size_t at = url.find("xn--"); at != std::string::npos; at = url.find("xn--", at + 4)) {
      const size_t end = url.find_first_of(".:/?#", at);
      labels.push_back(url.substr(at + 4, end == std::string::npos ? end : end - at - 4));
    }
  }
  Urls idn_urls;
  for (const char* sample : kRfcSamples) {
    const std::string_view label(sample);
    if (label.find_first_of(" $<>") != std::string_view::npos) continue;  // not a host label
    idn_urls.Add("http://www.xn--" + std::string(label) + ".example/index.html?lang=1");
  }
  const Idn2Decode idn2_decode = FindIdn2Decode();
  const size_t found_labels = labels.size();
  if (idn2_decode) labels = LabelsBothDecode(labels, idn2_decode);
  std::vector<std::u16string> wide_labels;
  for (const std::string& label : labels) wide_labels.emplace_back(label.begin(), label.end());
  std::fprintf(stderr, "%zu URLs (%zu bytes) from %zu files; %zu of %zu Punycode labels\n",
               urls.narrow.size(), urls.bytes, files, labels.size(), found_labels);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RegisterBenchmark("url/CUrlParser", ParseWithCUrlParser, urls);
  benchmark::RegisterBenchmark("url/libcurl", ParseWithCurl, urls);
  benchmark::RegisterBenchmark("idn_url/CUrlParser", ParseWithCUrlParser, idn_urls);
  benchmark::RegisterBenchmark("idn_url/libcurl", ParseWithCurl, idn_urls);
  benchmark::RegisterBenchmark("punycode/Decode", DecodeWithPunycode, labels);
  benchmark::RegisterBenchmark("punycode/libidn2", DecodeWithIdn2, labels, idn2_decode);
  benchmark::RegisterBenchmark("punycode/DecodeLabel_utf16", DecodeLabelsToUtf16, wide_labels);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
