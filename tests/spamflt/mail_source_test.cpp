/*
 * Exercises the way mail gets into the tool: cutting an mbox into messages, telling mail from
 * other files, walking folders, and writing a message back. The first tests work on strings alone.
 * The others build a small tree in a temporary folder, hand its paths to ReadMail, and compare the
 * messages and errors that its two callbacks receive, in the order they arrive.
 */
#include "cli/spamflt/mail_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/spamflt/home.h"

namespace spamflt {
namespace {

namespace fs = std::filesystem;

// A line starting with "From " separates messages only at the start or after an empty line, so the
// one right after "body" stays text. Unquoting removes a single ">", which turns ">>From" into
// ">From" and keeps text that was quoted twice distinct.
TEST(Mbox, SplitsAtFromLinesAfterAnEmptyLineAndUnquotesOneLevel) {
  const std::string mbox =
      "From a@example.org Mon Jan  1 00:00:00 2024\n"
      "Subject: one\n\nbody\nFrom here on, not a separator\n>From quoted\n>>From twice\n\n"
      "From b@example.org Mon Jan  1 00:00:01 2024\n"
      "Subject: two\n\nlast\n";
  const std::vector<std::string> messages = SplitMbox(mbox);
  ASSERT_EQ(messages.size(), 2u);
  // The separator line and the one empty line before the next separator are not part of the
  // message; the line end after the last text line is.
  EXPECT_EQ(messages[0],
            "Subject: one\n\nbody\nFrom here on, not a separator\nFrom quoted\n>From twice\n");
  EXPECT_EQ(messages[1], "Subject: two\n\nlast\n");
  // CRLF files keep their line ends; the separating empty line is dropped.
  const auto crlf = SplitMbox("From x\r\nA: 1\r\n\r\nb\r\n\r\nFrom y\r\nA: 2\r\n");
  ASSERT_EQ(crlf.size(), 2u);
  EXPECT_EQ(crlf[0], "A: 1\r\n\r\nb\r\n");
}

// The text must begin with header lines, where an indented line continues the header above it. A
// NUL byte rules the input out even after a good header.
TEST(MailText, OnlyHeaderLinesLookLikeAMessage) {
  // The strings with control bytes are given a length, because one built from a bare literal would
  // stop at the first NUL. The ELF literal is split after \x7f, since E is a hex digit and would
  // be read as part of the escape.
  const struct {
    std::string bytes;
    bool mail;
  } cases[] = {
      {"Subject: hi\n\nbody", true},
      {"Received: from x\n by y\nSubject: z\n\n", true},
      {"", false},
      {"just some text\nwith lines\n", false},
      {std::string("Subject: x\n\0binary", 19), false},
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksLikeMessage(c.bytes), c.mail) << c.bytes;
}

// Gives each test an empty folder of its own and removes it afterwards.
class MailTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("spamflt-mail-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same folder name may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void Write(const fs::path& relative, const std::string& bytes) {
    fs::create_directories((dir / relative).parent_path());
    // Binary mode writes the bytes as given. The stream is a temporary, so the file is closed and
    // complete when the statement ends.
    std::ofstream(dir / relative, std::ios::binary) << bytes;
  }
  struct Run {
    std::vector<std::string> paths;  // relative to dir, with ":index" for mbox
    std::vector<std::string> names;
    std::vector<std::string> errors;
  };
  // Runs ReadMail and records what it delivers. Only the message of an error is kept, so tests
  // tell errors apart by their order.
  Run Read(const std::vector<std::string>& args) {
    Run run;
    ReadMail(
        args,
        [&](MailItem&& item) {
          std::string p = fs::relative(item.path, dir).string();
          // Only messages from an mbox carry an index, counted from 0: the second one of
          // archive.mbox becomes "archive.mbox:1".
          if (item.index) p += ":" + std::to_string(*item.index);
          run.paths.push_back(p);
          run.names.push_back(item.name);
        },
        [&](const SourceError& e) { run.errors.push_back(e.message); });
    return run;
  }
  fs::path dir;
};

TEST_F(MailTree, WalksFoldersMaildirsAndMboxInNameOrder) {
  Write("box/cur/2", "Subject: b\n\n");
  Write("box/new/1", "Subject: a\n\n");
  Write("box/tmp/partial", "Subject: still being delivered\n\n");
  Write("box/.hidden/x", "Subject: hidden\n\n");
  Write("box/.index", "");
  Write("archive.mbox", "From a\nSubject: 1\n\nx\n\nFrom b\nSubject: 2\n\ny\n");
  Write("empty", "");
  const Run run = Read({dir / "box", (dir / "archive.mbox").string()});
  // Name order applies within a folder, by path: cur/2 comes before new/1. The arguments keep
  // their own order, so archive.mbox follows box. Files in tmp and entries starting with a dot are
  // passed over without an error.
  EXPECT_EQ(run.paths, (std::vector<std::string>{"box/cur/2", "box/new/1", "archive.mbox:0",
                                                 "archive.mbox:1"}));
  // A folder's messages are named below the folder's own name, however it was written.
  EXPECT_EQ(run.names,
            (std::vector<std::string>{"box/cur/2", "box/new/1", "archive.mbox", "archive.mbox"}));
  EXPECT_TRUE(run.errors.empty());
  // A trailing slash leaves the path without a last component, yet the name must still start with
  // "cur".
  EXPECT_EQ(Read({(dir / "box" / "cur").string() + "/"}).names, std::vector<std::string>{"cur/2"});
}

TEST_F(MailTree, ReportsWhatItCannotUseAndGoesOn) {
  Write("nomail/readme.txt", "no headers here\n");
  fs::create_directories(dir / "emptydir");
  Write("onlyempty/a", "");
  Write("onlyempty/b", "");
  Write("binary", std::string("\x7f"
                              "ELF\0\0\0",
                              7));
  Write("good", "Subject: fine\n\n");
  const Run run =
      Read({(dir / "missing").string(), (dir / "emptydir").string(), (dir / "binary").string(),
            (dir / "nomail").string(), (dir / "onlyempty").string(), (dir / "good").string()});
  // The good file comes last among the arguments, so it is delivered only if none of the five
  // failures before it ended the run.
  EXPECT_EQ(run.paths, std::vector<std::string>{"good"});
  const std::vector<std::string> expected{
      "no such file or directory", "folder holds no mail", "not a mail message (no header lines)",
      "not a mail message (no header lines)",  // the text file inside "nomail", said once
      "folder holds no mail"};                 // empty files are no mail
  EXPECT_EQ(run.errors, expected);
}

// The new content replaces the old completely, and the file keeps the permissions it had rather
// than getting those of a newly created file.
TEST_F(MailTree, AtomicWriteReplacesWholeAndKeepsTheMode) {
  const fs::path file = dir / "message";
  Write("message", "old");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(file, "new bytes", error)) << error;
  std::ifstream in(file);
  // Stream iterators read the raw characters, so white space in the content is compared too.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new bytes");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No scratch file is left behind, and a folder that is not there fails plainly.
  size_t entries = 0;
  // The folder held only the message before the write, so a second entry would be a leftover of
  // it.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(WriteFileAtomically(dir / "no" / "such" / "file", "x", error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace spamflt
