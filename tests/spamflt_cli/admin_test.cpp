// spamflt settings and stats: what a person changes and reads between runs.
#include <stdlib.h>

#include <map>
#include <sstream>

#include "run_spamflt.h"

namespace spamflt_cli {
namespace {

using nlohmann::json;

// Runs the spamflt program as a separate process for each step and checks what lasts from one run
// to the next in the data folder `home`: settings.json and the counters. Show and Stats parse the
// printed output, so a test changes something with one run and reads it back with another. The
// tests cover `settings set`, `settings edit` and `stats`, and compare exit statuses, error lines
// and the stored file.
class Admin : public CliTest {
 protected:
  json Show() const {
    const Result r = Run({"settings", "show"});
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    // With `false` the parser does not throw: bad text gives a discarded value, which fails the
    // is_object check and so prints the output.
    json settings = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(settings.is_object()) << r.out;
    return settings;
  }
  // The result points into `settings`, so the caller must keep that object in a variable; it is
  // null without a "Users" list or a ".DEFAULT" entry.
  const json* DefaultUser(const json& settings) const {
    if (!settings.contains("Users")) return nullptr;
    for (const json& user : settings["Users"])
      if (user.value("UserName", "") == ".DEFAULT") return &user;
    return nullptr;
  }
  // The counters `stats` prints, by their names.
  std::map<std::string, unsigned long> Stats() const {
    const Result r = Run({"stats"});
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    std::map<std::string, unsigned long> counters;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      // A line without a tab is skipped; "messages checked\t6" becomes counters["messages
      // checked"] = 6.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos)
        counters[line.substr(0, tab)] = std::stoul(line.substr(tab + 1));
    }
    return counters;
  }
};

TEST_F(Admin, SettingsSetAreShownAndKeptAndBadOnesChangeNothing) {
  // Every value goes in as text: "85" must come back as the number 85, and a JSON list of patterns
  // as rule objects with a "Pattern" each.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"SpamLevelHigh", "85"},
           {"SpamSubjectPrefix", "[junk]"},
           {"Users.DEFAULT.MyAddresses", R"(["me@home.example", "*@work.example"])"},
           {"Users.DEFAULT.CheckNonLatin", "1"}}) {
    const Result r = Run({"settings", "set", key, value});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << key << ": " << r.err;
  }
  const json settings = Show();
  EXPECT_EQ(settings["SpamLevelHigh"], 85);
  EXPECT_EQ(settings["SpamLevelLow"], 60);  // what was not set keeps its default
  EXPECT_EQ(settings["SpamSubjectPrefix"], "[junk]");
  const json* user = DefaultUser(settings);
  ASSERT_NE(user, nullptr) << settings.dump(2);
  EXPECT_EQ((*user)["CheckNonLatin"], 1);
  // The size must hold before the entries are indexed, because reading past the end of a const
  // json array is undefined.
  ASSERT_EQ((*user)["MyAddresses"].size(), 2u);
  EXPECT_EQ((*user)["MyAddresses"][0]["Pattern"], "me@home.example");
  EXPECT_EQ((*user)["MyAddresses"][1]["Pattern"], "*@work.example");

  // What `show` prints reads back as settings.json unchanged.
  WriteFile(home / "settings.json", settings.dump(2));
  EXPECT_EQ(Show(), settings);

  // Taken after the rewrite above, so a refused `set` must leave these very bytes, layout
  // included.
  const std::string kept = ReadFile(home / "settings.json");
  const struct {
    const char* key;
    const char* value;
    const char* complaint;
  } refused[] = {
      {"SpamLevelHigh", "high", "\"SpamLevelHigh\" must be a whole number"},
      {"SpamLevelHihg", "80", "\"SpamLevelHihg\" is not a settings field"},
      {"Users.DEFAULT.MyAddresses", "[1]", "must be a pattern text or a rule object"},
      {"Users.DEFAULT.Nope", "1", "\"Users.DEFAULT.Nope\" is not a field of a user's settings"},
  };
  for (const auto& c : refused) {
    const Result r = Run({"settings", "set", c.key, c.value});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 64) << c.key;
    ASSERT_EQ(r.Complaints().size(), 1u) << r.err;
    EXPECT_NE(r.Complaints()[0].find(c.complaint), std::string::npos) << r.Complaints()[0];
    EXPECT_EQ(ReadFile(home / "settings.json"), kept) << c.key;
  }
}

// `settings edit` runs the person's editor and saves only what reads as settings; a broken
// file is opened for mending, not refused.
TEST_F(Admin, SettingsEditSavesOnlyWhatIsValid) {
  // Where `before` is null, sed still has to find `"SpamLevelHigh": 90`, so the editor must be
  // handed the defaults in exactly this spacing. In the last case `70,,` becomes `70,` and then
  // `70`, which is valid JSON.
  const struct {
    const char* name;
    const char* before;  // settings.json before, or null for none
    const char* editor;  // the editor: a command that changes the file it is given
    int status;
    unsigned long high;  // SpamLevelHigh afterwards
  } cases[] = {
      {"a valid change is saved", nullptr,
       R"(sed -i -e 's/"SpamLevelHigh": 90/"SpamLevelHigh": 77/')", 0, 77},
      {"a change that breaks the file is not", nullptr,
       R"(sed -i -e 's/"SpamLevelHigh": 90/"SpamLevelHigh": ninety/')", 4, 90},
      {"a broken file can be mended", "{\n  \"SpamLevelHigh\": 70,,\n}\n",
       R"(sed -i -e 's/,,/,/' -e 's/70,/70/')", 0, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    if (c.before) WriteFile(home / "settings.json", c.before);
    ::setenv("VISUAL", c.editor, 1);
    // VISUAL is set only around this run, and is cleared before the ASSERT below can leave the
    // test.
    const Result r = Run({"settings", "edit"});
    ::unsetenv("VISUAL");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.before && c.status == 0) {
      // The fault of the broken file was named when the editor opened it.
      ASSERT_EQ(r.Complaints().size(), 1u) << r.err;
      EXPECT_NE(r.Complaints()[0].find("settings.json:2:"), std::string::npos) << r.err;
    }
    // After the refused edit this also shows that the settings still load, with 90 in place.
    EXPECT_EQ(Show().value("SpamLevelHigh", 0ul), c.high);
  }
}

TEST_F(Admin, StatsCountEveryRun) {
  EXPECT_EQ(Stats()["messages checked"], 0u);
  Write("in/a.eml", Fixture("plain.eml"));
  Write("in/b.eml", Fixture("crlf.eml"));
  Write("saved.mbox",
        "From a Tue Dec  3 09:00:00 2024\nFrom: a@example.org\n\none\n\n"
        "From b Tue Dec  3 09:01:00 2024\nFrom: b@example.org\n\ntwo\n");
  ASSERT_EQ(Run({"-q", "check", "-j", "2", (dir / "in").string()}).status, 0);
  ASSERT_EQ(Run({"filter"}, Fixture("plain.eml")).status, 0);
  ASSERT_EQ(Run({"-q", "check", (dir / "saved.mbox").string()}).status, 0);
  // Two files, one message through filter and two from the mbox make 5.
  std::map<std::string, unsigned long> counters = Stats();
  EXPECT_EQ(counters["messages checked"], 5u);
  for (const char* name : {"spam detected", "URLs looked up", "URLs found",
                           "phishing URLs looked up", "phishing URLs found"})
    EXPECT_TRUE(counters.count(name)) << name;
  // Only a bound, since the verdicts of these messages are not fixed here.
  EXPECT_LE(counters["spam detected"], 5u);
}

}  // namespace
}  // namespace spamflt_cli
