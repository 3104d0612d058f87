// The engine's training: on the message itself or, without one, on the sender its statistics
// record holds, changing the user's address lists.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "plugin/frame/host_string_functions.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_caller.h"
#include "plugin/legacy/Mail/Filters/Antispam/train_on_statistics.h"
#include "plugin/records/train_params.h"
#include "tests/verdict/verdict_fixture.h"

namespace verdict_test {
namespace {

namespace fs = std::filesystem;

// The sender as the address lists hold it: the bare address in upper case, without the display
// name that the From field carries.
constexpr char16_t kAlice[] = u"ALICE@EXAMPLE.COM";

// A rule's pattern and whether it is on.
using Rules = std::vector<std::pair<std::u16string, tDWORD>>;

// Reduces the rules to plain pairs, so that one comparison covers the patterns, their switches,
// their number and their order.
Rules RulesOf(const cAsBwList::Rules& rules) {
  Rules out;
  for (const cAsBwListRule& rule : rules) out.emplace_back(rule.Pattern.view(), rule.Enabled);
  return out;
}

class Training : public VerdictTest {
 protected:
  // The engine's Train on `message` (a stream, or null for none).
  tERROR Train(hOBJECT message, int32_t action, cAntispamStatisticsEx& statistics) {
    // The wrappers and the request are locals that outlive the call, since the engine is handed
    // pointers to them. A null message still gives a non-null view; the engine has to look inside
    // to find that there is no message.
    CAntispamCaller::CObjectToCheck_hObject wrapped(message);
    CAntispamCaller::CObjectToCheck_hOS view(wrapped);
    TrainParams_t request(action);
    return engine->Train(static_cast<CAntispamCaller::CObjectSystemToCheck*>(&view), &request, 0,
                         &statistics);
  }
};

// The choice depends on the message handle alone, not on the action. The two batch markers are
// accepted with 0 but train nothing, whether or not a message comes with them.
TEST_F(Training, TheEngineTrainsOnTheMessageWhenThereIsOneElseOnTheStatistics) {
  MakeEngine();
  const struct {
    const char* name;
    bool message;
    int32_t action;
    const char* trace;  // null: nothing is trained
  } cases[] = {
      {"a message", true, 1, "as\tTrainOnBody: Train AS with action = 1"},
      {"no message", false, 3, "as\tTrainOnStatistics: Train AS with action = 3"},
      {"batch begin", true, TrainParams_t::kTrainBegin, nullptr},
      {"batch end", false, TrainParams_t::kTrainEnd, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.ClearTraces();
    cAntispamStatisticsEx statistics;
    EXPECT_EQ(Train(c.message ? NewMessage() : nullptr, c.action, statistics), 0);
    // The searched words are common to the lines of both forms, so a false result rules out
    // training of either kind; the full line checked afterwards tells which form ran.
    EXPECT_EQ(Traced("Train AS with action"), c.trace != nullptr);
    if (c.trace) {
      EXPECT_TRUE(Traced(c.trace, 500));
    }
  }
  cAntispamStatisticsEx statistics;
  TrainParams_t request(1);
  // A missing object pointer is an error, unlike a view that wraps no message, which leads to
  // training on the statistics. Missing statistics are refused as well.
  EXPECT_EQ(engine->Train(nullptr, nullptr, 0, &statistics), ts::errParameterInvalid);
  EXPECT_EQ(engine->Train(nullptr, &request, 0, nullptr), ts::errParameterInvalid);
  EXPECT_TRUE(service->Calls().empty());  // training never asks the engine service
}

// Actions 1 and 2 delete the sender's rule from the black list, and only 1 may then add the sender
// to the white list. Actions 0 and 3 switch the white rule off but leave it in the list, and add
// nothing to the black one. Reason becomes -3 when a white rule was added and -1 in the other
// rows.
TEST_F(Training, TrainingOnStatisticsChangesTheListsOfTheUserAsTheActionSays) {
  struct Case {
    const char* name;
    tDWORD action;
    tDWORD lists;      // both address lists in use
    tDWORD add_white;  // AddSenderToWhiteOnTrain
    Rules white_before, black_before;
    Rules white, black;
    int32_t reason;
  };
  // In the first row Alice's black rule disappears and an enabled white rule takes its place. With
  // AddSenderToWhiteOnTrain at 0 both lists stay empty. Action 7 leaves both rules as they were,
  // yet still sets the reason to -1.
  const Case cases[] = {
      {"not spam", 1, 1, 1, {}, {{kAlice, 1}}, {{kAlice, 1}}, {}, -3},
      {"not spam, without adding senders", 1, 1, 0, {}, {}, {}, {}, -1},
      {"spam corrected to not spam", 2, 1, 1, {}, {{kAlice, 1}}, {}, {}, -1},
      {"spam", 0, 1, 1, {{kAlice, 1}}, {}, {{kAlice, 0}}, {}, -1},
      {"not spam corrected to spam", 3, 1, 1, {{kAlice, 1}}, {}, {{kAlice, 0}}, {}, -1},
      {"another action", 7, 1, 1, {{kAlice, 1}}, {{kAlice, 1}}, {{kAlice, 1}}, {{kAlice, 1}}, -1},
      {"no address list in use", 1, 0, 1, {}, {}, {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each row; otherwise the rules appended for one row would still be in the
    // lists of the next.
    settings = std::make_shared<cAntispamSettings>();
    settings->AddSenderToWhiteOnTrain = c.add_white;
    User().UseWhiteAddresses = c.lists;
    User().UseBlackAddresses = c.lists;
    for (const auto& [pattern, enabled] : c.white_before) {
      cAsBwListRule rule(pattern.c_str());
      rule.Enabled = enabled;
      ASSERT_EQ(User().WhiteAddresses.Append(rule), 0);
    }
    for (const auto& [pattern, enabled] : c.black_before) {
      cAsBwListRule rule(pattern.c_str());
      rule.Enabled = enabled;
      ASSERT_EQ(User().BlackAddresses.Append(rule), 0);
    }
    // The engine is made only after the settings are complete, because the settings object was
    // replaced above and an earlier engine would have been made with the old one.
    MakeEngine();
    host.ClearTraces();
    cAntispamStatisticsEx statistics;
    as::StrAssign(statistics.From, u"Alice <alice@example.com>");
    // Guards the starting value, so that the -1 or -3 expected below can only come from the
    // training.
    ASSERT_EQ(statistics.Reason, -100);
    // Calls the training step directly, so the actions are tested apart from the choice that Train
    // makes.
    EXPECT_EQ(antispam_impl::TrainOnStatistics(*engine, c.action, statistics), 0);
    EXPECT_EQ(RulesOf(User().WhiteAddresses), c.white);
    EXPECT_EQ(RulesOf(User().BlackAddresses), c.black);
    EXPECT_EQ(statistics.Reason, c.reason);
    // The trace quotes the From field as it was given, display name included, while the list
    // receives the normalized address. The line must be missing unless all three conditions for
    // adding hold.
    EXPECT_EQ(Traced("as\tTrainOnStatistics: Add to white addresses [Alice <alice@example.com>]"),
              c.action == 1 && c.lists && c.add_white);
  }
}

// Both forms of training need a parent and settings, and answer errUnspecified when either is
// missing. The line then goes to the task if there is one, and to the root if the parent itself is
// what is missing.
TEST_F(Training, TrainingWithoutItsSettingsIsRefused) {
  const struct {
    const char* name;
    bool parent;
    bool settings;
    const char* line;
    bool at_root;
  } cases[] = {
      {"no parent", false, true, "Parent object is not found", true},
      {"no settings", true, false, "Task settings pointer is null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine is set up by hand because each row leaves out one of the two pointers.
    engine = std::make_unique<antispam_impl::CZTAntispamFilter>();
    antispam_impl::EngineInitData data{c.settings ? settings : nullptr, c.parent ? task : nullptr};
    engine->Init(0, &data);
    // A message selects the first form and a null handle the second; the form's name is also the
    // prefix of the expected line.
    for (const std::string form : {"TrainOnBody", "TrainOnStatistics"}) {
      host.ClearTraces();
      cAntispamStatisticsEx statistics;
      EXPECT_EQ(Train(form == "TrainOnBody" ? NewMessage() : nullptr, 1, statistics),
                ts::errUnspecified);
      bool traced = false;
      // Level, object and text must match on one and the same line, so a right text sent through
      // the wrong object does not pass.
      for (const host::TraceLine& line : Traces())
        traced |= line.level == 300 && line.object == (c.at_root ? root : task) &&
                  line.text == "as\t" + form + ": " + c.line;
      EXPECT_TRUE(traced) << form;
      EXPECT_EQ(statistics.Reason, -100);  // nothing was looked at
    }
  }
}

// With dumping on, each form of training writes its own file: its section, then the sender
// and subject (and, on the message, the recipients).
TEST_F(Training, EachFormOfTrainingDumpsWhatItLookedAt) {
  // A random suffix keeps apart runs that share the temporary folder. create_directory returns
  // false for a folder that already exists, so the assertion also guarantees that the test starts
  // with an empty one.
  std::random_device random;
  const fs::path dir = fs::path(::testing::TempDir()) / ("train_dump_" + std::to_string(random()));
  ASSERT_TRUE(fs::create_directory(dir));
  const std::u16string folder =
      dir.u16string() + static_cast<char16_t>(fs::path::preferred_separator);
  // Dumping is switched on before the engine is made, so both trainings below run with it.
  settings->DumpContent = 1;
  as::StrAssign(settings->DumpFolder, folder.c_str());
  MakeEngine();

  // The two trainings have different senders and subjects, so text that strayed from one dump into
  // the other would be noticed.
  cAntispamStatisticsEx on_body;
  ASSERT_EQ(Train(NewMessage(), 1, on_body), 0);
  cAntispamStatisticsEx on_statistics;
  as::StrAssign(on_statistics.From, u"Eve <eve@example.net>");
  as::StrAssign(on_statistics.Subject, u"Offer");
  ASSERT_EQ(Train(nullptr, 0, on_statistics), 0);

  std::map<std::string, std::string> dumps;  // by the form's name in the file name
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Binary mode keeps the \r\n line ends that the expected parts contain; text mode would turn
    // them into \n on Windows.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    for (const char* form : {"train_body", "train_statistics"})
      if (name.find(form) != std::string::npos) dumps[form] = text;
  }
  // The map is keyed by form, so 2 means that each form left a dump, whatever else its file name
  // contains.
  ASSERT_EQ(dumps.size(), 2u);
  const std::string& body = dumps["train_body"];
  for (const char* part : {"[Train on Body]\r\n", "From = Alice <alice@example.com>\r\n",
                           "Subject = Lunch on Friday\r\n", "To = Bob <bob@example.org>\r\n"})
    EXPECT_NE(body.find(part), std::string::npos) << part << " in\n" << body;
  const std::string& statistics = dumps["train_statistics"];
  for (const char* part :
       {"[Train on Statistics]\r\n", "From = Eve <eve@example.net>\r\n", "Subject = Offer\r\n"})
    EXPECT_NE(statistics.find(part), std::string::npos) << part << " in\n" << statistics;
  // The statistics hold a sender and a subject here but come without a message to read recipients
  // from.
  EXPECT_EQ(statistics.find("To = "), std::string::npos);
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace verdict_test
