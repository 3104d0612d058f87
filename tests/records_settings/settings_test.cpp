// The anti-spam settings and their levels: defaults, the full copy, the level-by-level Assign
// and merging.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/as_trigger.h"
#include "plugin/records/bw_list_rule.h"
#include "records_fixture.h"

namespace {

using Settings = RecordsTest;

// Ties a member to its name and its constructed value. The construction test, Levels and Fill all
// walk the table, so a field missing from it goes unchecked in all three.
struct WordField {
  const char* name;
  tDWORD cAntispamSettings::*field;
  tDWORD default_value;
};
// The order decides the values Fill hands out: the 29 fields get 1000 to 1028, so two fields
// swapped by a copy would show up.
const WordField kWordFields[] = {
    {"Reserved1", &cAntispamSettings::Reserved1, 1},
    {"SpamLevelLow", &cAntispamSettings::SpamLevelLow, 60},
    {"SpamLevelHigh", &cAntispamSettings::SpamLevelHigh, 90},
    {"Reserved3", &cAntispamSettings::Reserved3, 50},
    {"Reserved4", &cAntispamSettings::Reserved4, 50},
    {"CheckTrafficMonitorMessages", &cAntispamSettings::CheckTrafficMonitorMessages, 1},
    {"Reserved5", &cAntispamSettings::Reserved5, 1},
    {"CheckExternalPluginMessages", &cAntispamSettings::CheckExternalPluginMessages, 0xFFFFFFFE},
    {"CheckIncomingMessagesOnly", &cAntispamSettings::CheckIncomingMessagesOnly, 1},
    {"Reserved6", &cAntispamSettings::Reserved6, 0},
    {"Reserved7", &cAntispamSettings::Reserved7, 1},
    {"Reserved8", &cAntispamSettings::Reserved8, 1},
    {"Reserved9", &cAntispamSettings::Reserved9, 0},
    {"Reserved10", &cAntispamSettings::Reserved10, 0},
    {"CheckPhishing", &cAntispamSettings::CheckPhishing, 1},
    {"EngineOption", &cAntispamSettings::EngineOption, 1},
    {"Reserved11", &cAntispamSettings::Reserved11, 1},
    {"UseListChecks", &cAntispamSettings::UseListChecks, 1},
    {"Reserved12", &cAntispamSettings::Reserved12, 1},
    {"Reserved13", &cAntispamSettings::Reserved13, 1},
    {"AddSenderToWhiteOnTrain", &cAntispamSettings::AddSenderToWhiteOnTrain, 1},
    {"UseTbulCheck", &cAntispamSettings::UseTbulCheck, 1},
    {"Reserved14", &cAntispamSettings::Reserved14, 0},
    {"MarkSpamSubject", &cAntispamSettings::MarkSpamSubject, 1},
    {"MarkProbableSpamSubject", &cAntispamSettings::MarkProbableSpamSubject, 1},
    {"DumpContent", &cAntispamSettings::DumpContent, 0},
    {"UseEngine", &cAntispamSettings::UseEngine, 1},
    {"PhishingHeuristic", &cAntispamSettings::PhishingHeuristic, 1},
    {"PhishingLevel", &cAntispamSettings::PhishingLevel, 0},
};

struct StringField {
  const char* name;
  as::HostString cAntispamSettings::*field;
  std::u16string default_value;
};
const StringField kStringFields[] = {
    {"Reserved2", &cAntispamSettings::Reserved2, u""},
    {"SpamSubjectPrefix", &cAntispamSettings::SpamSubjectPrefix, u"[!! SPAM]"},
    {"ProbableSpamSubjectPrefix", &cAntispamSettings::ProbableSpamSubjectPrefix,
     u"[?? Probable Spam]"},
    {"DumpFolder", &cAntispamSettings::DumpFolder, u"%TraceRoot%"},
};

// Cuts each UTF-16 unit to one char so that the text can go into the string streams of Levels.
std::string Narrow(std::u16string_view text) {
  return std::string(text.begin(), text.end());  // the tests' texts are ASCII
}

// What each level of a record holds, from the lowest level up, as text.
std::vector<std::string> Levels(const cSerializable& record) {
  // Each matching block below adds one string, so an index in the result is a level number:
  // cTaskSettings gives two strings, cAntispamSettings four. The blocks must stay ordered from the
  // lowest level up, because the Assign test compares the first few strings as the shared levels.
  // Tags are not rendered, which lets two records with different tags compare equal.
  std::vector<std::string> levels;
  if (const auto* r = as::records::RecordCast<cPolicySettings>(&record)) {
    std::ostringstream out;
    for (tDWORD w : r->PolicyWords) out << w << ' ';
    levels.push_back(out.str());
  }
  if (const auto* r = as::records::RecordCast<cTaskSettings>(&record)) {
    std::ostringstream out;
    // The stream stays in hexadecimal after the type id, so a filled record reads "revision 7
    // extra 9c550a00 4d", with 4d for the list's level of 77. Without extra settings the id is 0.
    out << "revision " << r->Revision << " extra " << std::hex
        << (r->ExtraSettings ? r->ExtraSettings->GetTypeId() : 0);
    if (const auto* extra = r->ExtraSettings.As<cAsBwList>()) out << ' ' << extra->NonLatinLevel;
    levels.push_back(out.str());
  }
  if (const auto* r = as::records::RecordCast<cTaskSettingsPerUser>(&record)) {
    std::ostringstream out;
    for (tDWORD i = 0; i < r->UserSettings.Count(); ++i) {
      const auto* entry = r->UserSettings.ItemAs<cTaskSettingsPerUserItem>(i);
      // Renders the entries in list order, and a position without an entry as "[null]". After Fill
      // the level reads "[alice 11][.DEFAULT]"; the second entry has no list and so shows no
      // number.
      out << '[' << (entry ? Narrow(as::StrView(entry->UserName)) : "null");
      if (const auto* list = entry ? entry->Settings.As<cAsBwList>() : nullptr)
        out << ' ' << list->NonLatinLevel;
      out << ']';
    }
    levels.push_back(out.str());
  }
  if (const auto* r = as::records::RecordCast<cAntispamSettings>(&record)) {
    std::ostringstream out;
    // The names go into the text so that a mismatch printed by the test framework tells which
    // field differs.
    for (const WordField& f : kWordFields) out << f.name << '=' << r->*f.field << ' ';
    for (const StringField& f : kStringFields)
      out << f.name << "='" << Narrow((r->*f.field).view()) << "' ";
    for (const cAsTrigger& t : r->Triggers) out << "trigger " << t.Value << '/' << t.Level << ' ';
    for (tDWORD m : r->EngineMethods) out << m << ' ';
    levels.push_back(out.str());
  }
  if (const auto* r = as::records::RecordCast<cAsTrigger>(&record)) {
    levels.push_back(std::to_string(r->Value) + "/" + std::to_string(r->Level));
  }
  if (const auto* r = as::records::RecordCast<cAsBwListRule>(&record)) {
    std::ostringstream out;
    out << r->Enabled << " '" << Narrow(r->Pattern.view()) << "' " << r->Weight << ' ' << r->Type;
    levels.push_back(out.str());
  }
  return levels;
}

// Gives every field of every level a value other than its default.
void Fill(cSerializable& record) {
  // Visits the same levels as Levels, so that a level which was copied can be told from one left
  // at its defaults.
  if (auto* r = as::records::RecordCast<cPolicySettings>(&record)) {
    for (tDWORD i = 0; i < 8; ++i) r->PolicyWords[i] = 100 + i;
  }
  if (auto* r = as::records::RecordCast<cTaskSettings>(&record)) {
    r->Revision = 7;
    // A failed ASSERT here returns from Fill only; the test that called it carries on with a
    // partly filled record.
    ASSERT_EQ(r->ExtraSettings.Create(cAsBwList::kTypeId), 0);
    r->ExtraSettings.As<cAsBwList>()->NonLatinLevel = 77;
  }
  if (auto* r = as::records::RecordCast<cTaskSettingsPerUser>(&record)) {
    // One entry with a list and one without, so a copy has to handle both shapes. Entries are
    // appended, so filling the same record again makes the list longer instead of replacing it.
    RecordsTest::BwListOf(RecordsTest::AddEntry(*r, u"alice"))->NonLatinLevel = 11;
    RecordsTest::AddEntry(*r, u".DEFAULT", 0);
  }
  if (auto* r = as::records::RecordCast<cAntispamSettings>(&record)) {
    // One counter runs through the words, the triggers and the engine methods, so no two of them
    // share a value. The first trigger starts at 1029, right after the last word field.
    tDWORD value = 1000;
    for (const WordField& f : kWordFields) r->*f.field = value++;
    for (const StringField& f : kStringFields) {
      // Each string receives the name of its own field, so a copy that mixes up two strings is
      // visible.
      const std::string name = f.name;
      RecordsTest::SetText(r->*f.field, std::u16string(name.begin(), name.end()));
    }
    for (cAsTrigger& t : r->Triggers) {
      t.Value = value++;
      t.Level = value++;
    }
    for (tDWORD& m : r->EngineMethods) m = value++;
  }
  // Triggers and rules stand alone and have a single level, so this block and the next do not
  // apply to a settings record.
  if (auto* r = as::records::RecordCast<cAsTrigger>(&record)) {
    r->Value = 5;
    r->Level = 6;
  }
  if (auto* r = as::records::RecordCast<cAsBwListRule>(&record)) {
    r->Enabled = 0;
    RecordsTest::SetText(r->Pattern, u"*@x.org");
    r->Weight = 3;
    r->Type = 4;
  }
}

TEST_F(Settings, ConstructionGivesEveryDefault) {
  cAntispamSettings s;
  for (const WordField& f : kWordFields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(s.*f.field, f.default_value);
  }
  for (const StringField& f : kStringFields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Text(s.*f.field), f.default_value);
  }
  for (const cAsTrigger& t : s.Triggers) {
    EXPECT_EQ(t.Value, 0u);
    EXPECT_EQ(t.Level, 80u);
    EXPECT_EQ(t.Tag, 1u);
  }
  const tDWORD methods[7] = {0xFFFFFFFF, 1, 1, 1, 1, 1, 1};
  // Compares just the seven expected values, so EngineMethods must hold at least that many.
  EXPECT_TRUE(std::equal(std::begin(methods), std::end(methods), std::begin(s.EngineMethods)));
  // The anti-spam settings replace the 1 that the task level sets on its own with 2.
  EXPECT_EQ(s.Revision, 2u);
  EXPECT_EQ(cTaskSettings().Revision, 1u);
  EXPECT_EQ(s.ExtraSettings.get(), nullptr);
  EXPECT_EQ(s.UserSettings.Count(), 0u);
  for (tDWORD w : s.PolicyWords) EXPECT_EQ(w, 0u);

  // The rule can be built from UTF-16 or from narrow text. Both constructors put the same values
  // around the pattern: enabled 1, weight 100 and type 1.
  const cAsBwListRule rule(u"a@b.c");
  EXPECT_EQ(Levels(rule), std::vector<std::string>{"1 'a@b.c' 100 1"});
  EXPECT_EQ(Levels(cAsBwListRule("x")), std::vector<std::string>{"1 'x' 100 1"});
}

TEST_F(Settings, AStringDefaultThatCannotBeAllocatedStaysEmpty) {
  {
    // Only the first allocation from here on fails, and that is the one for SpamSubjectPrefix. The
    // later strings and Revision show that construction continues after it.
    Heap().FailNthAllocation(1);
    cAntispamSettings s;
    EXPECT_EQ(Text(s.SpamSubjectPrefix), u"");
    EXPECT_EQ(Text(s.ProbableSpamSubjectPrefix), u"[?? Probable Spam]");
    EXPECT_EQ(Text(s.DumpFolder), u"%TraceRoot%");
    EXPECT_EQ(s.Revision, 2u);
  }
  // Now no allocation succeeds, and the constructor still has to leave usable, empty strings
  // behind.
  Heap().FailAllFrom(1);
  cAntispamSettings s;
  for (const StringField& f : kStringFields) EXPECT_EQ(Text(s.*f.field), u"") << f.name;
  // The settings are destroyed after this line, so their teardown runs without injected failures.
  Heap().ClearFaults();
}

TEST_F(Settings, AFullCopyTakesEveryFieldButNotTheTags) {
  cAntispamSettings source;
  Fill(source);
  // Both tags differ from the constructed value of 1, on the record itself and on a record
  // embedded in it, so a copied tag would be noticed at either depth.
  source.Tag = 9;
  source.Triggers[1].Tag = 5;
  cAntispamSettings target;
  ASSERT_EQ(target.Assign(source, true, false), 0);
  EXPECT_EQ(Levels(target), Levels(source));
  EXPECT_EQ(target.Tag, 1u);
  EXPECT_EQ(target.Triggers[1].Tag, 1u);

  // The copy owns its own strings and records.
  EXPECT_NE(target.SpamSubjectPrefix.raw().data, source.SpamSubjectPrefix.raw().data);
  EXPECT_NE(target.ExtraSettings.get(), source.ExtraSettings.get());
  EXPECT_NE(target.UserSettings.At(0), source.UserSettings.At(0));
  // Remembers the copy as text before the source changes. The second Fill adds two more entries to
  // the source's list, and DumpFolder gets new text; a list or buffer shared with the source would
  // change what the copy renders.
  const std::vector<std::string> copied = Levels(target);
  Fill(source);
  SetText(source.DumpFolder, u"elsewhere");
  EXPECT_EQ(Levels(target), copied);
}

TEST_F(Settings, OutOfMemoryForAStringKeepsThatStringAndTheCopyGoesOn) {
  cAntispamSettings source;
  // At 25 characters the text is longer than the longest default, which has 18, so a buffer sized
  // for a default cannot take it and the copy has to allocate.
  for (const StringField& f : kStringFields) SetText(source.*f.field, u"a longer text than before");
  source.SpamLevelHigh = 95;
  cAntispamSettings target;
  std::vector<std::u16string> before;
  for (const StringField& f : kStringFields) before.push_back(Text(target.*f.field));

  // Set only after the source texts and the target exist, so that the failure falls into Assign
  // and not into the preparation.
  Heap().FailNthAllocation(1);
  // Running out of memory for a string is not reported: the result is still 0, and the caller
  // cannot tell from it that one text is old.
  EXPECT_EQ(target.Assign(source, false, false), 0);
  Heap().ClearFaults();
  // Counts instead of naming the string that failed, so the test does not depend on the order in
  // which Assign copies them. The old and new texts differ in all four fields, so no string can
  // count as both kept and copied.
  int kept = 0, copied = 0;
  for (size_t i = 0; i < std::size(kStringFields); ++i) {
    const std::u16string now = Text(target.*kStringFields[i].field);
    kept += now == before[i];
    copied += now == Text(source.*kStringFields[i].field);
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(target.SpamLevelHigh, 95u);
}

// Lets the case table name record types as plain values; Make turns them into new records for each
// run.
enum class Kind { kPolicy, kTask, kPerUser, kAntispam, kTrigger, kRule };

std::shared_ptr<cSerializable> Make(Kind kind) {
  switch (kind) {
    case Kind::kPolicy:
      return std::make_shared<cPolicySettings>();
    case Kind::kTask:
      return std::make_shared<cTaskSettings>();
    case Kind::kPerUser:
      return std::make_shared<cTaskSettingsPerUser>();
    case Kind::kAntispam:
      return std::make_shared<cAntispamSettings>();
    case Kind::kTrigger:
      return std::make_shared<cAsTrigger>();
    case Kind::kRule:
      return std::make_shared<cAsBwListRule>();
  }
  // Reached only for a value outside the enumeration.
  return nullptr;
}

TEST_F(Settings, AssignCopiesTheLevelsTheSourceShares) {
  // The levels below copied must match the source afterwards and the rest must still be at their
  // defaults. The count may not exceed the number of levels the source has, because the source's
  // texts are indexed with it.
  struct Case {
    const char* name;
    Kind target, source;
    bool exact, merge;
    tERROR expected;
    size_t copied;  // how many levels of the target, from the lowest, take the source's
  };
  // An exact Assign needs a source based on the target's own type; otherwise it answers
  // errRecordNotBased and copies nothing. Without exact, the shared levels are enough: anti-spam
  // settings from a task record take the policy and task levels, so two. With no level in common
  // the answer becomes errObjectBadType. The merge rows succeed but copy no level.
  const Case cases[] = {
      {"whole settings, exact", Kind::kAntispam, Kind::kAntispam, true, false, 0, 4},
      {"whole settings", Kind::kAntispam, Kind::kAntispam, false, false, 0, 4},
      {"task part only", Kind::kAntispam, Kind::kTask, false, false, 0, 2},
      {"task part, exact", Kind::kAntispam, Kind::kTask, true, false, ts::errRecordNotBased, 0},
      {"per-user part", Kind::kAntispam, Kind::kPerUser, false, false, 0, 3},
      {"policy part", Kind::kAntispam, Kind::kPolicy, false, false, 0, 1},
      {"from more derived", Kind::kTask, Kind::kAntispam, false, false, 0, 2},
      {"from more derived, exact", Kind::kTask, Kind::kAntispam, true, false, 0, 2},
      {"per-user from task, exact", Kind::kPerUser, Kind::kTask, true, false, ts::errRecordNotBased,
       0},
      {"policy from per-user", Kind::kPolicy, Kind::kPerUser, false, false, 0, 1},
      {"unrelated", Kind::kAntispam, Kind::kTrigger, false, false, ts::errObjectBadType, 0},
      {"unrelated, exact", Kind::kAntispam, Kind::kTrigger, true, false, ts::errRecordNotBased, 0},
      {"trigger from settings", Kind::kTrigger, Kind::kAntispam, false, false, ts::errObjectBadType,
       0},
      {"rule from trigger", Kind::kRule, Kind::kTrigger, false, false, ts::errObjectBadType, 0},
      {"trigger", Kind::kTrigger, Kind::kTrigger, true, false, 0, 1},
      {"rule", Kind::kRule, Kind::kRule, true, false, 0, 1},
      {"merge settings", Kind::kAntispam, Kind::kAntispam, false, true, 0, 0},
      {"merge into a lower level", Kind::kTask, Kind::kAntispam, false, true, 0, 0},
      {"merge the task part", Kind::kAntispam, Kind::kTask, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    // Runs each row through both entry points, with new records each time so that the first run
    // cannot influence the second.
    for (const bool through_assign_to : {false, true}) {
      if (through_assign_to && c.merge) continue;  // AssignTo never merges
      SCOPED_TRACE(testing::Message() << c.name << (through_assign_to ? " (AssignTo)" : ""));
      const std::shared_ptr<cSerializable> source = Make(c.source);
      Fill(*source);
      const std::shared_ptr<cSerializable> target = Make(c.target);
      // Taken from a third, untouched record, since the target itself is about to change.
      const std::vector<std::string> defaults = Levels(*Make(c.target));

      // AssignTo is called on the source and receives the target, the reverse of Assign, and has
      // no merge argument.
      const tERROR result = through_assign_to ? source->AssignTo(*target, c.exact)
                                              : target->Assign(*source, c.exact, c.merge);
      EXPECT_EQ(result, c.expected);
      const std::vector<std::string> from = Levels(*source);
      const std::vector<std::string> now = Levels(*target);
      // Has to stop on a mismatch, because the loop indexes both lists with the same level number.
      ASSERT_EQ(now.size(), defaults.size());
      for (size_t level = 0; level < now.size(); ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        // For the per-user row, levels 0 to 2 must equal the source, and level 3, the anti-spam
        // part, must still show its defaults.
        EXPECT_EQ(now[level], level < c.copied ? from[level] : defaults[level]);
      }
    }
  }
}

}  // namespace
