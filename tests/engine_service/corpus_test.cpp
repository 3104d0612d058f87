// Every odd and malformed message the shared corpus keeps (broken MIME, bad boundaries, odd
// charsets, huge headers) through the plug-in and the engine: each is checked and reported,
// its status lines are single clean lines, and nothing is left open. Run under the address
// sanitizer this also shows that none is read out of bounds or leaks.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

using Corpus = EngineServiceTest;

std::vector<std::filesystem::path> OddMessages() {
  const char* dir = std::getenv("AS_CORPUS_DIR");
  const std::filesystem::path corpus(dir ? dir : AS_SOURCE_DIR "/../shared/corpus");
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // Every set but the labelled mail, which is ordinary spam and ham.
  for (auto it = std::filesystem::recursive_directory_iterator(corpus, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() == 0 && it->path().filename() == "sa-public") {
      it.disable_recursion_pending();
      continue;
    }
    const auto ext = it->path().extension();
    if (it->is_regular_file() && it.depth() > 0 && ext != ".md" && ext != ".tsv")
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool IsCleanLine(const std::string& line) {
  return !line.empty() && std::none_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

TEST_F(Corpus, EveryOddMessageIsCheckedAndReported) {
  const std::vector<std::filesystem::path> files = OddMessages();
  ASSERT_GT(files.size(), 400u) << "the shared corpus is missing";
  size_t spam = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Outcome o = Check(bytes);
    ASSERT_TRUE(o.reported);
    ASSERT_TRUE(o.HasKind(39)) << "the engine answered no rate";
    for (const std::string& line : o.status) EXPECT_TRUE(IsCleanLine(line)) << line;
    spam += o.verdict == 2;
  }
  // Parser fixtures are no spam collection; most of them are not spam to the rules either.
  EXPECT_LT(spam, files.size() / 4);
}

}  // namespace
}  // namespace engine_service_test
