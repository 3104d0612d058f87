/*
 * Covers the settings file from text to record and back: setting single fields by key, formatting,
 * parsing with errors that point to a line, and saving under a Home folder. FormatSettings serves
 * as the measure of equality, since two settings count as the same when their texts match. The
 * last test adds a second run that changes the file in between.
 */
#include "cli/spamflt/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli/spamflt/home.h"
#include "host/base/unicode.h"
#include "plugin/records/task_settings_per_user_item.h"
#include "tests/support/host_fixture.h"

namespace spamflt {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public HostFixture {};

// Finds the entry that keys starting with "Users.DEFAULT" address, which is stored under an empty
// user name. The result points into the given settings, so it must not outlive them, and it is
// null if there is no such entry.
cAsBwList* DefaultUser(cAntispamSettings& settings) {
  cTaskSettingsPerUserItem* item = FindUserSettings(settings, tHostString{}, false);
  return item ? as::records::RecordCast<cAsBwList>(item->Settings.get()) : nullptr;
}

// Sets a number, a text, a list, rules and a field of a named user, then formats, parses and
// formats again. Equal texts cover the fields not named below; the direct checks rule out a value
// that got lost before the first formatting.
TEST_F(SettingsFile, EveryFieldSurvivesARoundTrip) {
  cAntispamSettings settings;
  SettingsError error;
  ASSERT_TRUE(SetSetting(settings, "SpamLevelHigh", "95", error)) << error.message;
  ASSERT_TRUE(SetSetting(settings, "SpamSubjectPrefix", "[junk] ", error)) << error.message;
  ASSERT_TRUE(SetSetting(settings, "EngineMethods", "[1,2,3,4,5,6,7]", error)) << error.message;
  // A rule can be a bare pattern or an object, and one list may mix both.
  ASSERT_TRUE(SetSetting(settings, "Users.DEFAULT.WhiteAddresses",
                         R"(["*@friends.example", {"Pattern": "boss@work.example", "Weight": 7}])",
                         error))
      << error.message;
  ASSERT_TRUE(SetSetting(settings, "Users.alice.CheckNonLatin", "1", error)) << error.message;

  const std::string text = FormatSettings(settings);
  cAntispamSettings read;
  ASSERT_TRUE(ParseSettings(text, read, error)) << error.line << ": " << error.message;
  EXPECT_EQ(FormatSettings(read), text);
  EXPECT_EQ(read.SpamLevelHigh, 95u);
  EXPECT_EQ(read.EngineMethods[6], 7u);
  // The trailing space belongs to the prefix and must survive.
  EXPECT_EQ(read.SpamSubjectPrefix.view(), u"[junk] ");
  cAsBwList* user = DefaultUser(read);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->WhiteAddresses.Count(), 2u);
  EXPECT_EQ(user->WhiteAddresses[1].Pattern.view(), u"boss@work.example");
  EXPECT_EQ(user->WhiteAddresses[1].Weight, 7u);
  EXPECT_EQ(user->WhiteAddresses[0].Weight, 100u);  // a bare pattern takes the defaults
}

// Fields that the text does not mention keep their defaults, so a file can be as short as a single
// field.
TEST_F(SettingsFile, AFileNamesOnlyWhatItChanges) {
  cAntispamSettings settings;
  SettingsError error;
  ASSERT_TRUE(ParseSettings(R"({"SpamLevelLow": 40})", settings, error)) << error.message;
  EXPECT_EQ(settings.SpamLevelLow, 40u);
  EXPECT_EQ(settings.SpamLevelHigh, 90u);
  EXPECT_EQ(settings.UseTbulCheck, 1u);
}

TEST_F(SettingsFile, RefusalsNameTheFieldAndTheLine) {
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"{\n  \"SpamLevelLow\": 40,\n  \"SpamLevelHihg\": 90\n}", 3, "\"SpamLevelHihg\" is not a"},
      {"{\n  \"SpamLevelLow\": \"high\"\n}", 2, "\"SpamLevelLow\" must be a whole number"},
      {"{\n  \"SpamLevelLow\": -1\n}", 2, "\"SpamLevelLow\" must be a whole number"},
      {"{\n  \"EngineMethods\": [1, 2]\n}", 2, "\"EngineMethods\" must be a list of 7"},
      {"{\n\n  \"Users\": [\n    {\"UserName\": \"bob\",\n     \"Colour\": 3}]\n}", 5,
       "\"Users[0].Colour\" is not a field of a user"},
      {"{\n  \"Users\": [{\"WhitePhrases\": [{\"Pattern\": \"x\", \"Wieght\": 1}]}]\n}", 2,
       "\"Users[0].WhitePhrases[0].Wieght\" is not a field of a rule"},
      {"{\n  \"SpamLevelLow\": 40,\n  \"SpamLevelHigh\" 90\n}", 3, "syntax error"},
      {"[1, 2]", 1, "one JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // New settings and a new error for each case, so nothing carries over from the one before.
    cAntispamSettings settings;
    SettingsError error;
    EXPECT_FALSE(ParseSettings(c.text, settings, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
  }
}

TEST_F(SettingsFile, SetRefusesUnknownKeysAndBadValues) {
  cAntispamSettings settings;
  SettingsError error;
  EXPECT_FALSE(SetSetting(settings, "NoSuchField", "1", error));
  EXPECT_NE(error.message.find("not a settings field"), std::string::npos);
  EXPECT_FALSE(SetSetting(settings, "Users.DEFAULT.NonLatinLevel", "lots", error));
  // The part after "Users" is the user, so this key names a user but no field.
  EXPECT_FALSE(SetSetting(settings, "Users.CheckNonLatin", "1", error));
  EXPECT_EQ(settings.SpamLevelLow, 60u);
  // Digits stay text in a text field.
  ASSERT_TRUE(SetSetting(settings, "ProbableSpamSubjectPrefix", "42", error));
  EXPECT_EQ(settings.ProbableSpamSubjectPrefix.view(), u"42");
}

// A run writes back the settings it changed, but never over a change another run made to
// the file in the meantime.
TEST_F(SettingsFile, UpdateWritesARunsChangeOnlyOverWhatTheRunRead) {
  // The process id and the test name keep runs at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("spamflt-settings-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  Home home;
  std::string error;
  ASSERT_TRUE(home.Open(dir, error)) << error;
  // Reads the file anew at each call, so every comparison sees what is on disk at that moment.
  const auto text = [&] {
    std::ifstream in(home.SettingsFile());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  cAntispamSettings before, after;
  SettingsError why;
  ASSERT_TRUE(SetSetting(after, "Users.DEFAULT.WhiteAddresses", R"(["ann@example.org"])", why));

  // Nothing changed: nothing is written.
  EXPECT_TRUE(home.UpdateSettings(before, before, error)) << error;
  EXPECT_FALSE(fs::exists(home.SettingsFile()));
  // Changed, over the file as it was read (missing: the defaults).
  ASSERT_TRUE(home.UpdateSettings(before, after, error)) << error;
  EXPECT_EQ(text(), FormatSettings(after));

  // Another run sets a field meanwhile: the stale change is refused and the file kept.
  cAntispamSettings other;
  // Loaded from the file, so it already holds the change written above and adds its own to it.
  ASSERT_TRUE(home.LoadSettings(other, error)) << error;
  ASSERT_TRUE(SetSetting(other, "SpamLevelHigh", "97", why));
  ASSERT_TRUE(home.SaveSettings(other, error)) << error;
  cAntispamSettings stale;
  // Stands for a run that read the file before the other one saved: it starts from the earlier
  // content and sets a field of its own.
  ASSERT_EQ(stale.CopyAll(after), 0);
  ASSERT_TRUE(SetSetting(stale, "SpamLevelLow", "40", why));
  // The file now holds SpamLevelHigh 97, which the settings passed as read do not have, so the
  // write is refused. Writing would have set SpamLevelLow to 40 and lost the 97.
  EXPECT_FALSE(home.UpdateSettings(after, stale, error));
  EXPECT_NE(error.find("changed by another run"), std::string::npos) << error;
  EXPECT_EQ(text(), FormatSettings(other));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace spamflt
