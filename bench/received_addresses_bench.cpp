// Received parsing and address extraction on real mail. The messages are read at run time from
// the shared corpus (AS_CORPUS_DIR, by default the corpus folder beside the clone); nothing of
// them is kept in the repository. The To and CC fields of every message are unfolded and fed
// to ParseAddressesToList as the recipient check would; the same fields, cut at commas, are
// the tokens for the training normalisation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

#include "host/base/unicode.h"
#include "host/runtime/host.h"
#include "host/yra/io.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/addresses.h"
#include "plugin/mailtext/mail_header_parser.h"

namespace {

constexpr uintmax_t kMaxMessageBytes = 4 * 1024 * 1024;

struct Corpus {
  std::vector<std::string> messages;
  std::vector<std::u16string> recipient_fields;  // unfolded To and CC values
  std::vector<std::string> tokens;               // the same, cut at ','
};

host::Host& TheHost() {
  static host::Host* const the_host = [] {
    auto* h = new host::Host();
    as::SetRoot(h->Root());
    return h;
  }();
  return *the_host;
}

// The unfolded values of the header fields named `name` (any case) in the header block.
std::vector<std::string> FieldValues(std::string_view message, std::string_view name) {
  std::vector<std::string> values;
  const size_t header_end = message.find("\r\n\r\n");
  const size_t lf_end = message.find("\n\n");
  const std::string_view header = message.substr(0, std::min(header_end, lf_end));
  std::string* current = nullptr;
  size_t from = 0;
  while (from < header.size()) {
    size_t end = header.find('\n', from);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    from = end + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (current) current->append(line);
      continue;
    }
    current = nullptr;
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      current = &values.emplace_back(line.substr(name.size() + 1));
    }
  }
  return values;
}

const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    const char* dir = std::getenv("AS_CORPUS_DIR");
    const std::filesystem::path root = dir ? dir : AS_SOURCE_DIR "/../shared/corpus";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec || !it->is_regular_file() || it->file_size() > kMaxMessageBytes) continue;
      const std::string name = it->path().filename().string();
      if (name.ends_with(".md") || name.ends_with(".tsv") || name == "MISSING.txt") continue;
      std::ifstream file(it->path(), std::ios::binary);
      c.messages.emplace_back(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
    }
    for (const std::string& message : c.messages) {
      for (const char* field : {"To", "Cc"}) {
        for (const std::string& value : FieldValues(message, field)) {
          c.recipient_fields.push_back(host::Utf8ToUtf16(value));
          size_t from = 0;
          for (size_t comma; (comma = value.find(',', from)) != std::string::npos; from = comma + 1)
            c.tokens.push_back(value.substr(from, comma - from));
          c.tokens.push_back(value.substr(from));
        }
      }
    }
    return c;
  }();
  return corpus;
}

bool CorpusMissing(benchmark::State& state, size_t count) {
  if (count != 0) return false;
  state.SkipWithError("no corpus: set AS_CORPUS_DIR to a folder of messages");
  return true;
}

void BM_ReceivedFirstMailer(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  if (CorpusMissing(state, corpus.messages.size())) return;
  host::Host& h = TheHost();
  std::vector<host::Ref<host::MemoryIO>> streams;
  for (const std::string& message : corpus.messages)
    streams.push_back(host::MemoryIO::Create(message));
  size_t found = 0;
  for (auto _ : state) {
    for (const auto& stream : streams) {
      anti_phishing_facade::MailerAddress result;
      found += anti_phishing_facade::MailHeaderParser::GetFirstInternetMailerAddress(
          stream.get(), h.Root(), result);
    }
    h.ClearTraces();
  }
  state.SetItemsProcessed(state.iterations() * streams.size());
  state.counters["found_per_pass"] = static_cast<double>(found) / state.iterations();
  state.SetLabel(std::to_string(streams.size()) + " messages");
}

void BM_ParseAddressesToList(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  if (CorpusMissing(state, corpus.recipient_fields.size())) return;
  host::Host& h = TheHost();
  size_t addresses = 0;
  for (auto _ : state) {
    for (const std::u16string& field : corpus.recipient_fields) {
      as::records::StringVector list;
      antispam_impl::ParseAddressesToList(h.Root(), field.c_str(), list);
      addresses += list.Count();
    }
  }
  state.SetItemsProcessed(state.iterations() * corpus.recipient_fields.size());
  state.counters["addresses_per_pass"] = static_cast<double>(addresses) / state.iterations();
  state.SetLabel(std::to_string(corpus.recipient_fields.size()) + " To/CC fields");
}

// What compiling the address expression costs: once per process now, it used to be paid on
// every call (BM_ParseAddressesToList per field against this).
void BM_AddressPatternCompile(benchmark::State& state) {
  for (auto _ : state) {
    const boost::wregex pattern(L"\\b[A-Z0-9\\._%+-]+@[A-Z0-9\\.-]+\\.[A-Z]{2,63}\\b",
                                boost::regex::perl | boost::regex::icase);
    benchmark::DoNotOptimize(pattern.mark_count());
  }
}

void BM_NormaliseAddressToken(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  if (CorpusMissing(state, corpus.tokens.size())) return;
  for (auto _ : state) {
    for (const std::string& token : corpus.tokens)
      benchmark::DoNotOptimize(antispam_impl::NormaliseAddressToken(token));
  }
  state.SetItemsProcessed(state.iterations() * corpus.tokens.size());
  state.SetLabel(std::to_string(corpus.tokens.size()) + " tokens");
}

BENCHMARK(BM_ReceivedFirstMailer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAddressesToList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddressPatternCompile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormaliseAddressToken)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
