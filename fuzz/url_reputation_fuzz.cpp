// The URL lookups and the phishing judgement on arbitrary text. The input is one URL, or a
// link's visible text, a newline and its target; both read an exact-size copy, so a read past
// the end is caught. The lists are our shipped ones with the Public Suffix List.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "services/anti_phishing/judgement.h"
#include "services/url_reputation/compile.h"
#include "services/url_reputation/tbul_service.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Lists {
  std::shared_ptr<const url_reputation::UrlBase> base;
  std::shared_ptr<const anti_phishing::BrandSet> brands;
};

const Lists& Shipped() {
  static const Lists lists = [] {
    url_reputation::CompileOptions options;
    options.bases_dir = AS_SOURCE_DIR "/bases";
    Lists made;
    made.base = url_reputation::CompileUrlBase(options).base;
    Check(made.base != nullptr);
    made.brands = anti_phishing::BrandSet::Compile({options.bases_dir, {}}, *made.base).set;
    Check(made.brands != nullptr);
    return made;
  }();
  return lists;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Lists& lists = Shipped();
  const std::unique_ptr<char[]> exact(new char[size]);
  std::copy(data, data + size, exact.get());
  const std::string_view text(exact.get(), size);

  if (const auto facts = lists.base->Examine(text)) {
    Check(facts->host.ascii.size() <= url_reputation::kMaxHostBytes);
    const std::string_view registered = facts->RegisteredDomain();
    Check(registered.empty() || facts->host.ascii.ends_with(registered));
  }
  const yra::TbulLookupResult answer = url_reputation::Judge(*lists.base, text);
  Check(answer.category <= yra::kTbulCategoryUnwanted && answer.detected <= 1);

  const size_t newline = text.find('\n');
  const std::vector<std::string> urls = {std::string(text.substr(0, newline))};
  anti_phishing::MessageEvidence evidence;
  if (newline != std::string_view::npos)
    evidence.links.push_back(
        {std::string(text.substr(0, newline)), std::string(text.substr(newline + 1))});
  const anti_phishing::MessageCase message{urls, &evidence, text, text, text};
  const anti_phishing::Judgement judgement =
      anti_phishing::JudgeMessage(message, *lists.base, *lists.brands, {1, true});
  Check(judgement.urls.size() <= 2);
  Check(!judgement.phishing || judgement.detect_type == 1 || judgement.detect_type == 2);
  return 0;
}
