// What needs the engine service behind the plug-in: test messages through the whole check,
// training, and the local database of banned mail. Each test skips, saying so, when spamflt
// runs without one.
#include <map>
#include <sstream>

#include "run_spamflt.h"

namespace spamflt_cli {
namespace {

using nlohmann::json;

constexpr int kTestMessageKind = 13;  // the check of test messages, also its reason
constexpr int kEngineKind = 39;

bool HasCheck(const json& line, int kind) {
  for (const json& check : line["checks"])
    if (check["kind"] == kind) return true;
  return false;
}

class Engine : public CliTest {
 protected:
  std::string VerdictOf(const fs::path& message) const {
    const std::vector<json> lines = CheckJson({message.string()});
    return lines.size() == 1 ? lines[0].value("verdict", "") : "(no line)";
  }
};

// The three test messages decide the verdict whatever the engine makes of them, so every
// way out of spamflt can be checked against a known answer.
TEST_F(Engine, TestMessagesComeOutWithTheirVerdictEverywhere) {
  SKIP_WITHOUT_ENGINE();
  // The settings reach the task: the subject prefix is the one set here.
  ASSERT_EQ(Run({"settings", "set", "SpamSubjectPrefix", "[junk]"}).status, 0);
  const struct {
    const char* fixture;
    const char* verdict;
    const char* status;  // X-SpamFlt-Status
    int exit_code;       // filter --exit-code
    const char* prefix;  // of the subject, "" for none
  } cases[] = {
      {"eicar_spam.eml", "spam", "Spam", 1, "[junk]"},
      {"eicar_probable.eml", "probable-spam", "Probable Spam", 2, "[?? Probable Spam]"},
      {"eicar_ham.eml", "not-spam", "Not Detected", 0, ""},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(Write(c.fixture, Fixture(c.fixture)).string());
  const std::vector<json> lines = CheckJson(paths);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(lines[i]["verdict"], c.verdict) << lines[i];
    EXPECT_EQ(lines[i]["reason"], kTestMessageKind) << lines[i];
    EXPECT_EQ(lines[i]["reason_text"], "test message");
    EXPECT_TRUE(HasCheck(lines[i], kTestMessageKind)) << lines[i];
    EXPECT_TRUE(HasCheck(lines[i], kEngineKind)) << lines[i];

    const std::string message = Fixture(c.fixture);
    const Result r = Run({"filter", "--exit-code"}, message);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.exit_code) << r.err;
    const Parts out = Split(r.out);
    EXPECT_EQ(out.body, Split(message).body);
    EXPECT_EQ(HeaderValue(out.header, "X-SpamFlt-Status"), c.status);
    const std::string subject = HeaderValue(out.header, "Subject");
    EXPECT_EQ(subject.rfind(c.prefix, 0), 0u) << subject;
    EXPECT_TRUE(subject.ends_with(HeaderValue(Split(message).header, "Subject"))) << subject;
    if (!*c.prefix) {
      EXPECT_EQ(subject, HeaderValue(Split(message).header, "Subject"));
    }
  }
  // Six messages checked, three by check and three by filter; two of them spam (probable
  // spam is not counted as spam).
  const Result stats = Run({"stats"});
  EXPECT_NE(stats.out.find("messages checked\t6\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("spam detected\t2\n"), std::string::npos) << stats.out;
}

// The user's decision sticks, from one run to the next, both ways.
TEST_F(Engine, TrainingTurnsAMessageAround) {
  SKIP_WITHOUT_ENGINE();
  const fs::path message = Write("plain.eml", Fixture("plain.eml"));
  ASSERT_NE(VerdictOf(message), "spam");
  const struct {
    const char* label;
    const char* verdict;
  } steps[] = {{"--spam", "spam"}, {"--ham", "not-spam"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    const Result r = Run({"train", step.label, message.string()});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 messages trained"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(message), Fixture("plain.eml"));  // training does not write the file
    EXPECT_EQ(VerdictOf(message), step.verdict);
  }
}

// Training adds the sender of mail that is not spam to the user's white list; the list is
// kept in the data folder, so a later run lets other mail from that sender through on it.
TEST_F(Engine, TrainedAddressListsOutliveTheRun) {
  SKIP_WITHOUT_ENGINE();
  const fs::path trained = Write("trained.eml", Fixture("plain.eml"));
  const Result r = Run({"train", "--ham", trained.string()});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Complaints().empty()) << r.err;

  const json settings = json::parse(ReadFile(home / "settings.json"));
  bool listed = false;
  for (const json& user : settings["Users"])
    for (const json& entry : user["WhiteAddresses"])
      listed |= entry["Pattern"] == "ANN.WELLER@EXAMPLE.ORG";
  EXPECT_TRUE(listed) << settings["Users"];

  // Another message from her, never trained on, passes on the white list.
  std::string other = Fixture("plain.eml");
  other.replace(other.find("the garden keys"), 15, "the bicycle pump");
  const std::vector<json> lines = CheckJson({Write("other.eml", other).string()});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["verdict"], "not-spam") << lines[0];
  EXPECT_EQ(lines[0]["reason_text"], "white sender address") << lines[0];
}

// A banned message is spam by the local database whatever else it looks like, until it is
// unbanned: by the id header ban wrote into the file, or by the id ban printed.
TEST_F(Engine, BanMakesSpamAndUnbanUndoesIt) {
  SKIP_WITHOUT_ENGINE();
  const std::string original = Fixture("crlf.eml");
  const fs::path by_file = Write("by-file.eml", original);
  // Another message: the engine keeps one entry per text, and banning the same text again
  // answers the entry it has.
  std::string other = original;
  for (size_t at = other.find("Thursday 10:00"); at != std::string::npos;
       at = other.find("Thursday 10:00", at))
    other.replace(at, 14, "Friday 9:30");
  const fs::path by_id = Write("by-id.eml", other);
  const std::string before = VerdictOf(by_file);
  const std::string before_id = VerdictOf(by_id);
  ASSERT_NE(before, "spam");
  ASSERT_NE(before_id, "spam");

  std::map<std::string, std::string> ids;  // path -> id, as ban printed them
  for (const auto& [path, in_place] : {std::pair{by_file, true}, std::pair{by_id, false}}) {
    std::vector<std::string> args{"ban"};
    if (in_place) args.push_back("--in-place");
    args.push_back(path.string());
    const Result r = Run(args);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string printed, id;
    ASSERT_TRUE(std::getline(std::getline(out, printed, '\t'), id)) << r.out;
    EXPECT_EQ(printed, path.string());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    ids[path.string()] = id;
  }
  // --in-place wrote the id into the file and nothing else; the other file stays as it was.
  const Parts written = Split(ReadFile(by_file));
  EXPECT_EQ(HeaderValue(written.header, "X-QIVFlt-LocalDatabaseId"), ids[by_file.string()]);
  EXPECT_EQ(written.body, Split(original).body);
  EXPECT_EQ(ReadFile(by_id), other);
  EXPECT_NE(ids[by_file.string()], ids[by_id.string()]);

  const std::vector<json> banned = CheckJson({by_file.string(), by_id.string()});
  ASSERT_EQ(banned.size(), 2u);
  for (const json& line : banned) EXPECT_EQ(line["verdict"], "spam") << line;

  const Result unban_file = Run({"unban", by_file.string()});
  EXPECT_EQ(unban_file.status, 0) << unban_file.err;
  const Result unban_id = Run({"unban", "--id", ids[by_id.string()]});
  EXPECT_EQ(unban_id.status, 0) << unban_id.err;
  const std::vector<json> after = CheckJson({by_file.string(), by_id.string()});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["verdict"], before) << after[0];
  EXPECT_EQ(after[1]["verdict"], before_id) << after[1];
}

// An mbox file holds more than the banned message: --in-place leaves it as it is and says so
// in one line that names the message and the id to unban it by.
TEST_F(Engine, BanInPlaceOnAnMboxSaysTheIdHeaderIsNotWritten) {
  SKIP_WITHOUT_ENGINE();
  const std::string mbox =
      "From ann.weller@example.org Tue Dec  3 09:12:00 2024\n" + Fixture("plain.eml") + "\n";
  const fs::path path = Write("inbox.mbox", mbox);
  const Result r = Run({"ban", "--in-place", path.string()});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3) << r.err;
  std::istringstream out(r.out);
  std::string printed, id;
  ASSERT_TRUE(std::getline(std::getline(out, printed, '\t'), id)) << r.out;
  ASSERT_FALSE(id.empty());
  const std::vector<std::string> complaints = r.Complaints();
  ASSERT_EQ(complaints.size(), 1u) << r.err;
  EXPECT_NE(complaints[0].find(path.string() + ":0"), std::string::npos) << complaints[0];
  EXPECT_NE(complaints[0].find("mbox"), std::string::npos) << complaints[0];
  EXPECT_TRUE(complaints[0].ends_with("--id " + id)) << complaints[0];
  EXPECT_EQ(ReadFile(path), mbox);  // not rewritten
  // The ban itself holds.
  const std::vector<json> lines = CheckJson({path.string()});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["verdict"], "spam") << lines[0];
}

}  // namespace
}  // namespace spamflt_cli
