// The address lists training splits and puts on the white list, on arbitrary bytes.
//
// The split must cut the text into consecutive views at ',' and ';' only, and cut at every one
// of them when the text has no quotes, comments or brackets. Training the whole text must put
// only addresses and directory names on the list, upper-cased, no more of them than tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/host.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/frame/mem_chunk.h"
#include "plugin/frame/root.h"
#include "plugin/mailtext/address_list.h"
#include "plugin/mailtext/addresses.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"

namespace {

host::Host* g_host = nullptr;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSeparator(char c) {
  return c == ',' || c == ';';
}

void CheckSplit(std::string_view text) {
  const std::vector<std::string_view> tokens = antispam_impl::SplitAddressList(text);
  Check(!tokens.empty());
  // Consecutive views of the text, one separator between two of them.
  Check(tokens.front().data() == text.data());
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const char* after = tokens[i].data() + tokens[i].size();
    Check(after < text.data() + text.size() && IsSeparator(*after));
    Check(tokens[i + 1].data() == after + 1);
  }
  Check(tokens.back().data() + tokens.back().size() == text.data() + text.size());

  if (text.find_first_of("\"(<") == std::string_view::npos) {
    size_t separators = 0;
    for (char c : text) separators += IsSeparator(c);
    Check(tokens.size() == separators + 1);
  }
}

void CheckTraining(std::string_view text) {
  cAntispamSettings settings;
  antispam_impl::CAddressList list;
  // The list only borrows the settings here: they outlive it.
  Check(list.Init(g_host->Root(),
                  std::shared_ptr<cAntispamSettings>(std::shared_ptr<void>(), &settings)) == 0);
  as::HostString user;
  antispam_impl::AddWhiteAddresses(text, user, &list);

  cTaskSettingsPerUserItem* entry = FindUserSettings(settings, user, false);
  const cAsBwList* lists = entry ? entry->Settings.As<cAsBwList>() : nullptr;
  const size_t rules = lists ? lists->WhiteAddresses.Count() : 0;
  Check(rules <= antispam_impl::SplitAddressList(text).size());
  Check((rules != 0) == (list.Changed() != 0));
  for (size_t i = 0; i < rules; ++i) {
    const as::HostString& pattern = lists->WhiteAddresses[static_cast<tDWORD>(i)].Pattern;
    const as::cCharBuff narrow(pattern, ts::cpAnsi);
    Check(narrow.result() >= 0);
    const std::string_view address = narrow.c_str();
    Check(!address.empty() && antispam_impl::IsTrainableAddress(address));
    for (char c : address) Check(!(c >= 'a' && c <= 'z'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = new host::Host();
  as::SetRoot(g_host->Root());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the end is caught.
  const auto copy = std::make_unique<char[]>(size);
  std::copy(data, data + size, copy.get());
  const std::string_view text(copy.get(), size);
  CheckSplit(text);
  // Training text is short (a header field or two); a long input says nothing more.
  if (size <= 4096) CheckTraining(text);
  g_host->ClearTraces();
  return 0;
}
