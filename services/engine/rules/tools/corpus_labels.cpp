/*
 * Reads which corpus messages are labelled spam or ham, and finds the corpus folder.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include "services/engine/rules/tools/corpus_decode.h"

namespace as::engine::rules::tools {

std::vector<LabelledMessage> ReadLabels(const std::filesystem::path& corpus) {
  std::vector<LabelledMessage> messages;
  std::ifstream in(corpus / "LABELS.tsv");
  std::string line;
  // A file that cannot be opened ends the loop at once and gives an empty list.
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::size_t tab2 = line.find('\t', tab + 1);
    // Without a second tab the length is huge and substr stops at the line's end; further columns
    // are ignored.
    const std::string label = line.substr(tab + 1, tab2 - tab - 1);
    if (label != "spam" && label != "ham") continue;
    messages.push_back({corpus / line.substr(0, tab), label == "spam"});
  }
  return messages;
}

std::filesystem::path DefaultCorpus() {
  if (const char* dir = std::getenv("AS_CORPUS_DIR")) return dir;
  return std::filesystem::path(AS_SOURCE_DIR) / ".." / "shared" / "corpus";
}

}  // namespace as::engine::rules::tools
