// Every message of the shared corpus (real mail and the malformed fixtures of mail parsers) is
// read without a fault, and what comes out keeps the promises of message.h. Run under the
// sanitizers this is also the check for leaks and bad memory use on real input.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/engine/mime/charset.h"
#include "services/engine/mime/message.h"
#include "tests/engine_mime/mime_test_util.h"

namespace engine::mime {
namespace {

void ExpectWellFormed(const Message& m) {
  size_t type0 = 0;
  for (size_t i = 0; i < m.parts.size(); ++i) {
    const Part& p = m.parts[i];
    ASSERT_EQ(p.index, i);
    if (p.parent >= 0) {
      ASSERT_LT(static_cast<size_t>(p.parent), i);
      EXPECT_EQ(p.depth, m.parts[p.parent].depth + 1);
      const PartType container = m.parts[p.parent].type;
      EXPECT_TRUE(container == PartType::kContainer || container == PartType::kMessage);
    } else {
      EXPECT_EQ(i, 0u);
    }
    EXPECT_LE(p.body_offset + p.body_size, m.raw.size());
    EXPECT_TRUE(IsUtf8(p.text));
    EXPECT_TRUE(IsUtf8(p.filename));
    EXPECT_LE(p.text.size(), kMaxPartBytes);
    type0 += p.type == PartType::kText;
  }
  EXPECT_LE(m.parts.size(), kMaxParts);
  EXPECT_LE(type0, 1u);
  EXPECT_EQ(m.text_part >= 0, type0 == 1);
  if (m.text_part >= 0) {
    EXPECT_EQ(m.parts[m.text_part].type, PartType::kText);
  }
  for (const Header& h : m.headers) EXPECT_TRUE(IsUtf8(h.value)) << h.name;
  for (const std::vector<Address>* list : {&m.from, &m.to, &m.cc, &m.reply_to})
    for (const Address& a : *list) EXPECT_TRUE(IsUtf8(a.name) && IsUtf8(a.address));
  EXPECT_LE(m.links.size(), kMaxLinks);
  for (const Link& l : m.links) {
    EXPECT_FALSE(l.url.empty());
    EXPECT_LE(l.url.size(), kMaxUrlBytes);
    EXPECT_LE(l.text.size(), kMaxLinkTextBytes);
    EXPECT_TRUE(IsUtf8(l.url) && IsUtf8(l.text));
    EXPECT_LT(l.part, m.parts.size());
  }
  EXPECT_LE(m.header_end, m.raw.size());
}

TEST(Corpus, EveryMessageIsReadSoundly) {
  const std::filesystem::path root = testing::CorpusDir();
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  size_t messages = 0, with_text = 0, with_links = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".md") || name.ends_with(".tsv") || name == "MISSING.txt") continue;
    SCOPED_TRACE(entry.path().string());
    // A buffer of exactly the message's size, so that a read past its end is seen.
    const Message m = ParseMessage(testing::ReadFile(entry.path()));
    ExpectWellFormed(m);
    ++messages;
    with_text += !m.Text().empty();
    with_links += !m.links.empty();
  }
  EXPECT_GT(messages, 1000u);
  // Nearly all real mail has readable text; many messages have links.
  EXPECT_GT(with_text, messages * 9 / 10);
  EXPECT_GT(with_links, messages / 3);
}

}  // namespace
}  // namespace engine::mime
