// spamflt mark: marked copies beside the originals, or the files themselves replaced, whole or
// not at all.
#include <sys/stat.h>

#include <thread>

#include "run_spamflt.h"

namespace spamflt_cli {
namespace {

// What a marked copy of `original` must be: the body untouched and one status header.
void ExpectMarkedCopyOf(const std::string& marked, const std::string& original) {
  const Parts out = Split(marked);
  EXPECT_EQ(out.body, Split(original).body);
  EXPECT_EQ(HeaderCount(out.header, "X-SpamFlt-Status"), 1u) << out.header;
}

class Mark : public CliTest {};

TEST_F(Mark, CopiesKeepTheirFolderAndNeverReplaceOneAnother) {
  const std::string plain = Fixture("plain.eml"), crlf = Fixture("crlf.eml");
  Write("inbox/cur/1", plain);
  Write("inbox/new/2", crlf);
  Write("archive/cur/1", crlf);  // the same name as a message of inbox
  Write("saved.mbox",
        "From a@example.org Tue Dec  3 09:00:00 2024\nFrom: a@example.org\nSubject: one\n\n"
        ">From here\n>>From there\nFrom-less line\n\n"
        "From b@example.org Tue Dec  3 09:01:00 2024\nFrom: b@example.org\nSubject: two\n\nlast\n");
  const fs::path out = dir / "marked";
  const Result r = Run({"-q", "mark", "--out", out.string(), (dir / "inbox").string(),
                        (dir / "archive").string(), (dir / "saved.mbox").string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectMarkedCopyOf(ReadFile(out / "inbox/cur/1"), plain);
  ExpectMarkedCopyOf(ReadFile(out / "inbox/new/2"), crlf);
  ExpectMarkedCopyOf(ReadFile(out / "archive/cur/1"), crlf);
  // Each message of an mbox file becomes a message file of its own, its body unquoted once.
  EXPECT_EQ(Split(ReadFile(out / "saved.mbox.0")).body, "From here\n>From there\nFrom-less line\n");
  EXPECT_EQ(Split(ReadFile(out / "saved.mbox.1")).body, "last\n");
  EXPECT_FALSE(fs::exists(out / "saved.mbox.2"));
  // The originals stay as they were.
  EXPECT_EQ(ReadFile(dir / "inbox/cur/1"), plain);
  EXPECT_EQ(ReadFile(dir / "archive/cur/1"), crlf);

  // Two files of one name named on their own: the first keeps its copy, the second is refused
  // and said, not written over it.
  const fs::path flat = dir / "flat";
  const Result twice = Run({"-q", "mark", "-j", "1", "--out", flat.string(),
                            (dir / "inbox/cur/1").string(), (dir / "archive/cur/1").string()});
  ASSERT_TRUE(twice.exited);
  EXPECT_EQ(twice.status, 3);
  ExpectMarkedCopyOf(ReadFile(flat / "1"), plain);
  const std::vector<std::string> complaints = twice.Complaints();
  ASSERT_EQ(complaints.size(), 1u) << twice.err;
  EXPECT_NE(complaints[0].find((dir / "archive/cur/1").string()), std::string::npos);
}

TEST_F(Mark, InPlaceReplacesEachFileAndKeepsItsMode) {
  const std::string plain = Fixture("plain.eml"), crlf = Fixture("crlf.eml");
  const fs::path a = Write("box/a.eml", plain), b = Write("box/b.eml", crlf);
  ::chmod(a.c_str(), 0640);
  const std::string mbox = "From x Tue Dec  3 09:00:00 2024\nFrom: x@example.org\n\nbody\n";
  const fs::path saved = Write("saved.mbox", mbox);
  const Result r = Run({"-q", "mark", "--in-place", (dir / "box").string(), saved.string()});
  ASSERT_TRUE(r.exited);
  // An mbox file is not rewritten in place: that is said, and the file is left alone.
  EXPECT_EQ(r.status, 3);
  ASSERT_EQ(r.Complaints().size(), 1u) << r.err;
  EXPECT_NE(r.Complaints()[0].find("saved.mbox"), std::string::npos);
  EXPECT_EQ(ReadFile(saved), mbox);
  ExpectMarkedCopyOf(ReadFile(a), plain);
  ExpectMarkedCopyOf(ReadFile(b), crlf);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Killed at any moment, a run leaves each file as it was or as its complete marked form:
// never a part of one. A second run then finishes the job, and what the first left behind is
// never taken for mail.
TEST_F(Mark, InPlaceKilledMidRunLeavesEveryFileWhole) {
  const std::vector<std::string> originals{Fixture("plain.eml"), Fixture("crlf.eml")};
  // The complete marked form of each original, from a run that was let finish.
  std::vector<std::string> marked;
  for (size_t i = 0; i < originals.size(); ++i)
    Write("reference/" + std::to_string(i) + ".eml", originals[i]);
  const Result reference =
      Run({"-q", "mark", "--out", (dir / "marked").string(), (dir / "reference").string()});
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (size_t i = 0; i < originals.size(); ++i)
    marked.push_back(ReadFile(dir / "marked/reference" / (std::to_string(i) + ".eml")));

  constexpr size_t kFiles = 200;
  std::vector<fs::path> files;
  for (size_t i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "box/%04zu.eml", i);
    files.push_back(Write(name, originals[i % originals.size()]));
  }
  // Several runs, each killed at a later point; a run starts again from the first file, so
  // files already marked are replaced once more.
  for (const size_t stop : {size_t{0}, kFiles / 4, kFiles / 2}) {
    SCOPED_TRACE("killed after file " + std::to_string(stop));
    {
      Running run(Command({"-q", "mark", "--in-place", "-j", "1", (dir / "box").string()}));
      // Files go in name order: stop the run as soon as file `stop` has been replaced.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (ReadFile(files[stop]) == originals[stop % originals.size()] &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      run.Kill();
    }
    size_t untouched = 0, done = 0;
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string now = ReadFile(files[i]);
      const size_t kind = i % originals.size();
      if (now == originals[kind])
        ++untouched;
      else if (now == marked[kind])
        ++done;
      else
        ADD_FAILURE() << files[i] << " is neither the original nor its marked form:\n" << now;
    }
    EXPECT_GT(done, stop);
    EXPECT_GT(untouched, 0u) << "the run ended before it was killed; nothing was proved";
  }

  const Result rest = Run({"mark", "--in-place", "-j", "1", (dir / "box").string()});
  ASSERT_TRUE(rest.exited);
  EXPECT_EQ(rest.status, 0) << rest.err;
  // One line per message marked: a scratch file of the killed run is not among them.
  EXPECT_EQ(static_cast<size_t>(std::count(rest.out.begin(), rest.out.end(), '\n')), kFiles);
  for (size_t i = 0; i < kFiles; ++i)
    EXPECT_EQ(ReadFile(files[i]), marked[i % originals.size()]) << files[i];
}

}  // namespace
}  // namespace spamflt_cli
