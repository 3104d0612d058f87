// The compiled URL base kept in the data folder: read back only while every input is as it was,
// answering exactly as a fresh compile does, and refused when damaged.
#include <gtest/gtest.h>

#include <fstream>

#include "services/url_reputation/compile.h"
#include "services/url_reputation/tbul_service.h"
#include "tests/support/list_folder.h"

namespace {

namespace fs = std::filesystem;
using url_reputation::CompileOptions;
using url_reputation::CompileResult;
using url_reputation::CompileUrlBase;
using url_reputation::UrlBase;

// What a base says of a spread of addresses, in one comparable text.
std::string Answers(const UrlBase& base) {
  std::string out;
  for (const char* url :
       {"http://bad.example/", "http://a.bad.example/x", "http://good.example/",
        "http://pills.test/", "http://short.example/abc", "http://www.shop.example.co.uk/",
        "http://other.example/", "http://added.example/"}) {
    const yra::TbulLookupResult answer = url_reputation::Judge(base, url);
    out += std::string(url) + " " + std::to_string(answer.detected) + "/" +
           std::to_string(answer.category);
    if (const auto facts = base.Examine(url)) {
      out += " " + std::string(facts->RegisteredDomain());
      out += base.IsRedirector(facts->host) ? " redirector" : "";
    }
    out += "\n";
  }
  for (const std::string& file : base.Files()) out += file + "\n";
  out += std::to_string(base.ListingCount()) + " " + std::to_string(base.SuffixRuleCount());
  return out;
}

// Our lists, the user's, and a small suffix list of the test's own, in folders of their own.
struct Inputs {
  Inputs() {
    bases.Write("urls/phishing.list", "bad.example\n");
    bases.Write("urls/known_good.list", "good.example\n");
    bases.Write("urls/redirectors.list", "short.example\n");
    data.Write("urls/unwanted.list", "pills.test\n");
    data.Write("suffixes.dat", "// a small list\ncom\nexample\nco.uk\ntest\n*.kawasaki.jp\n");
    options.bases_dir = bases.path();
    options.data_dir = data.path();
    options.public_suffix_file = data.path() / "suffixes.dat";
  }

  CompileResult Compile() const {
    CompileResult result = CompileUrlBase(options);
    // Checked on every compile of these tests: a result has either a base or problems, never both
    // and never neither.
    EXPECT_EQ(result.base == nullptr, !result.problems.empty());
    return result;
  }
  // The same inputs compiled afresh, with nothing kept to read.
  std::string Fresh() const {
    // With the kept file gone the compile can only work from the lists. It also leaves a new kept
    // file behind, so a caller that needs the old bytes must read them first.
    fs::remove(Kept());
    const CompileResult result = Compile();
    EXPECT_FALSE(result.kept);
    return result.base ? Answers(*result.base) : "";
  }
  fs::path Kept() const { return data.path() / url_reputation::kKeptFile; }

  ListFolder bases, data;
  CompileOptions options;
};

TEST(KeptBase, ASecondCompileReadsItAndAnswersAlike) {
  const Inputs inputs;
  const CompileResult first = inputs.Compile();
  ASSERT_TRUE(first.base);
  EXPECT_FALSE(first.kept);
  ASSERT_TRUE(fs::exists(inputs.Kept()));
  const CompileResult second = inputs.Compile();
  ASSERT_TRUE(second.base);
  EXPECT_TRUE(second.kept);
  // Equal texts alone could both be wrong, so the two searches below also require a hit from a
  // list of ours and one from the user's.
  EXPECT_EQ(Answers(*second.base), Answers(*first.base));
  EXPECT_NE(Answers(*second.base).find("http://bad.example/ 1/"), std::string::npos);
  EXPECT_NE(Answers(*second.base).find("pills.test/ 1/"), std::string::npos);
}

TEST(KeptBase, AnyChangedInputCompilesAgain) {
  // One way to make the kept file stale: apply alters the inputs after the file was written, check
  // judges the compile that follows.
  struct Change {
    const char* name;
    std::function<void(Inputs&)> apply;
    std::function<void(const CompileResult&)> check;
  };
  // The returned check keeps only the pointer, which is enough for the string literals passed
  // here. Its ASSERT leaves the check itself, not the test that calls it.
  const auto found = [](const char* text) {
    return [text](const CompileResult& r) {
      ASSERT_TRUE(r.base);
      EXPECT_NE(Answers(*r.base).find(text), std::string::npos) << Answers(*r.base);
    };
  };
  // Looks at the first problem only, so a change used with it should cause no other problem ahead
  // of the expected one.
  const auto refused = [](const char* problem) {
    return [problem](const CompileResult& r) {
      ASSERT_FALSE(r.problems.empty());
      EXPECT_NE(r.problems.front().find(problem), std::string::npos) << r.problems.front();
    };
  };
  // The changes cover both folders, the suffix list and, in the last row, an option that no file
  // holds. The trailing "1/" or "0/" in a searched text is the detected value; the category after
  // it is left open.
  const std::vector<Change> changes = {
      {"an entry added to a list of ours",
       [](Inputs& t) { t.bases.Write("urls/phishing.list", "bad.example\nadded.example\n"); },
       found("http://added.example/ 1/")},
      {"a list of the user's added",
       [](Inputs& t) { t.data.Write("urls/malicious.list", "added.example\n"); },
       found("http://added.example/ 1/")},
      {"a list of the user's removed",
       [](Inputs& t) { fs::remove(t.data.path() / "urls/unwanted.list"); },
       found("http://pills.test/ 0/")},
      {"a misspelt list file beside ours",
       [](Inputs& t) { t.data.Write("urls/phishnig.list", "x.example\n"); },
       refused("not a list of ours")},
      {"another Public Suffix List",
       [](Inputs& t) { t.data.Write("suffixes.dat", "com\nexample\nuk\ntest\n"); },
       found("www.shop.example.co.uk/ 0/0 co.uk")},
      {"a lower cap on the entries", [](Inputs& t) { t.options.max_entries = 1; },
       refused("more than 1 entries")},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Every change starts from new folders, so none builds on the one before.
    Inputs inputs;
    // The first compile writes the kept file and the second must read it. Without this pair, a
    // result that is not kept could just mean that nothing had ever been kept.
    ASSERT_FALSE(inputs.Compile().kept);
    ASSERT_TRUE(inputs.Compile().kept);
    change.apply(inputs);
    const CompileResult result = inputs.Compile();
    EXPECT_FALSE(result.kept);
    change.check(result);
    // A refused input has no base to compare. For the others, the compile that met the stale file
    // must answer like one that found no file at all.
    if (result.base) {
      EXPECT_EQ(Answers(*result.base), inputs.Fresh());
    }
  }
}

TEST(KeptBase, ADamagedFileIsCompiledAgainAndReplaced) {
  const Inputs inputs;
  ASSERT_TRUE(inputs.Compile().base);
  std::string original;
  {
    // The block closes the stream before the file is deleted and rewritten below.
    std::ifstream in(inputs.Kept(), std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The damages below index byte 9 and the middle byte and cut three bytes off the end, so the
  // file has to be long enough for all of them.
  ASSERT_GT(original.size(), 64u);
  const std::string expected = inputs.Fresh();
  // The two flips use exclusive or with a value that is not zero, so the byte changes whatever it
  // held.
  const std::pair<const char*, std::function<void(std::string&)>> damages[] = {
      {"a byte changed", [](std::string& b) { b[b.size() / 2] ^= 0x20; }},
      {"cut short", [](std::string& b) { b.resize(b.size() - 3); }},
      {"a byte added", [](std::string& b) { b += 'x'; }},
      {"empty", [](std::string& b) { b.clear(); }},
      {"another key", [](std::string& b) { b[9] ^= 1; }},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    // Each damage is done to a copy of the good bytes, so they do not add up.
    std::string bytes = original;
    damage(bytes);
    // The temporary stream is closed at the end of this statement, so the damaged bytes are in the
    // file before the compile opens it.
    std::ofstream(inputs.Kept(), std::ios::binary | std::ios::trunc) << bytes;
    const CompileResult again = inputs.Compile();
    ASSERT_TRUE(again.base);
    EXPECT_FALSE(again.kept);
    EXPECT_EQ(Answers(*again.base), expected);
    // The compile above must have written a good file over the damaged one, or this one could not
    // read it back.
    EXPECT_TRUE(inputs.Compile().kept);
  }
}

TEST(KeptBase, OnlyWholeBasesAreReadBack) {
  const Inputs inputs;
  const CompileResult compiled = inputs.Compile();
  ASSERT_TRUE(compiled.base);
  // This goes straight through the bytes, with no file between, so it tests the format apart from
  // the check of the inputs.
  const std::string bytes = compiled.base->Serialize();
  const auto read = UrlBase::Deserialize(bytes);
  ASSERT_TRUE(read);
  // Writing the read base out again must give the same bytes, so nothing is lost or reordered on
  // the way.
  EXPECT_EQ(read->Serialize(), bytes);
  EXPECT_EQ(Answers(*read), Answers(*compiled.base));
  // Every shorter form is refused, never read past its end.
  for (size_t size = 0; size < bytes.size(); ++size)
    ASSERT_EQ(UrlBase::Deserialize(std::string_view(bytes).substr(0, size)), nullptr) << size;
  // Appends one real zero byte: bytes left over after a whole base are refused as well.
  EXPECT_EQ(UrlBase::Deserialize(bytes + '\0'), nullptr);
}

}  // namespace
