// Decoding a message into what the rules look at, for the corpus tools and benchmarks.
//
// Stands in for the engine's MIME layer until the tools use it: everything that decodes sits
// behind DecodeForScan, so switching costs this one function.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "services/engine/rules/scan_input.h"

namespace as::engine::rules::tools {

struct DecodedMessage {
  std::string message;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body_text;
  std::string html;
  std::string raw_body;
  std::vector<std::string> urls;
  MessageFacts facts;

  // Views into this object: valid while it lives and is not changed.
  ScanInput View() const;
};

DecodedMessage DecodeForScan(std::string bytes);

struct LabelledMessage {
  std::filesystem::path path;
  bool spam = false;
};

// The messages "LABELS.tsv" of a corpus folder lists with the label spam or ham, their paths
// made absolute.
std::vector<LabelledMessage> ReadLabels(const std::filesystem::path& corpus);

// The corpus folder beside the project: $AS_CORPUS_DIR or <source>/../shared/corpus.
std::filesystem::path DefaultCorpus();

}  // namespace as::engine::rules::tools
