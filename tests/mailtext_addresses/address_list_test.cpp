// Training the per-user white and black address lists through CAddressList.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailtext_fixture.h"
#include "plugin/frame/host_string_functions.h"
#include "plugin/mailtext/address_list.h"
#include "plugin/records/antispam_settings.h"
#include "plugin/records/bw_list.h"
#include "sdk/tessel/result_codes.h"

namespace {

using antispam_impl::CAddressList;

// A rule as the tables write it: its pattern, with a '-' in front when it is disabled.
std::string Describe(const cAsBwListRule& rule) {
  // Each code unit is narrowed to one char, so only ASCII patterns come out readable; the tables
  // here use no others.
  std::string text = rule.Enabled ? "" : "-";
  for (char16_t c : rule.Pattern.view()) text += static_cast<char>(c);
  return text;
}

// Keeps the order of the rules, so a comparison with a table row also checks where a rule was
// added or which one was deleted.
std::vector<std::string> Describe(const cAsBwList::Rules& rules) {
  std::vector<std::string> texts;
  for (const cAsBwListRule& rule : rules) texts.push_back(Describe(rule));
  return texts;
}

void Fill(cAsBwList::Rules& rules, const std::vector<std::string>& described) {
  for (const std::string& text : described) {
    const bool disabled = text.starts_with('-');
    cAsBwListRule rule(text.c_str() + (disabled ? 1 : 0));
    rule.Enabled = disabled ? 0 : 1;
    ASSERT_EQ(rules.Append(rule), 0);
  }
}

// Gives each test a CAddressList that shares one settings object with the fixture. Training goes
// in through list_, and the tests read the effect straight from the settings through Lists().
class AddressList : public mailtext_test::MailtextTest {
 protected:
  void SetUp() override {
    MailtextTest::SetUp();
    settings_ = std::make_shared<cAntispamSettings>();
    ASSERT_EQ(owned_list_->Init(host_.Root(), settings_), 0);
  }
  void TearDown() override {
    // The list keeps the host root as its tracer and shares the settings, so both are let go
    // before the base fixture takes its own part down.
    owned_list_.reset();
    settings_.reset();
    MailtextTest::TearDown();
  }

  // The lists of `user` (empty: the default user), made when there are none yet.
  cAsBwList& Lists(const char16_t* user = u"") {
    as::HostString name;
    EXPECT_EQ(as::StrAssign(name, user), 0);
    // The last argument asks for an entry to be made when the user has none, so merely calling
    // Lists() for a new name can change the settings.
    cTaskSettingsPerUserItem* entry = FindUserSettings(*settings_, name, true);
    EXPECT_NE(entry, nullptr);
    cAsBwList* lists = entry ? entry->Settings.As<cAsBwList>() : nullptr;
    EXPECT_NE(lists, nullptr);
    return *lists;
  }

  std::shared_ptr<cAntispamSettings> settings_;
  std::unique_ptr<CAddressList> owned_list_ = std::make_unique<CAddressList>();
  // Bound to the object above when the fixture is built, so it has to stay declared after
  // owned_list_. It refers to nothing once TearDown() has reset the pointer.
  CAddressList& list_ = *owned_list_;
};

TEST_F(AddressList, TrainingChangesTheDefaultUsersLists) {
  enum Kind { kAdd, kRemoveWhite, kRemoveBlack };
  struct Op {
    Kind kind;
    const char* addresses;
  };
  struct Case {
    const char* name;
    std::vector<std::string> white, black;
    std::vector<Op> ops;
    std::vector<std::string> white_after, black_after;
    // Changed() after all operations of the row. It is a flag and not a count: two additions in
    // one row still give 1.
    tDWORD changed;
  };
  const Case cases[] = {
      {"add to empty lists",
       {},
       {},
       {{kAdd, "John <john@example.com>"}},
       {"JOHN@EXAMPLE.COM"},
       {},
       1},
      {"add the same address twice",
       {},
       {},
       {{kAdd, "a@b.com"}, {kAdd, "A@B.COM"}},
       {"A@B.COM"},
       {},
       1},
      {"remove from the white list keeps the rule, disabled",
       {"A@B.COM", "C@D.COM"},
       {},
       {{kRemoveWhite, "a@b.com"}},
       {"-A@B.COM", "C@D.COM"},
       {},
       1},
      {"add after a removal enables the rule again",
       {"A@B.COM"},
       {},
       {{kRemoveWhite, "a@b.com"}, {kAdd, "a@b.com"}},
       {"A@B.COM"},
       {},
       1},
      {"add enables every equal rule, whatever its case",
       {"-A@B.COM", "x@y.com", "-a@b.com"},
       {},
       {{kAdd, "a@b.com"}},
       {"A@B.COM", "x@y.com", "a@b.com"},
       {},
       1},
      {"add takes the address off the black list, neighbours included",
       {},
       {"x@y.com", "X@Y.COM", "z@y.com", "x@y.com"},
       {{kAdd, "x@y.com"}},
       {"X@Y.COM"},
       {"z@y.com"},
       1},
      {"remove from the black list deletes every equal rule",
       {"A@B.COM"},
       {"a@b.com", "A@B.COM", "c@d.com", "a@b.com"},
       {{kRemoveBlack, "<a@b.com>"}},
       {"A@B.COM"},
       {"c@d.com"},
       1},
      {"wildcard patterns are plain text to training",
       {"*@EXAMPLE.COM"},
       {"*@example.com"},
       {{kAdd, "a@example.com"}},
       {"*@EXAMPLE.COM", "A@EXAMPLE.COM"},
       {"*@example.com"},
       1},
      {"an empty token between two addresses",
       {},
       {},
       {{kAdd, "a@b.com; ;SMTP:c@d.com"}},
       {"A@B.COM", "C@D.COM"},
       {},
       1},
      {"a directory name", {}, {}, {{kAdd, ":/o=Org/cn=u"}}, {"EX:/O=ORG/CN=U"}, {}, 1},
      // Recipient fields separate their addresses with commas.
      {"a comma-separated list",
       {},
       {},
       {{kAdd, "a@x.com, b@y.com"}},
       {"A@X.COM", "B@Y.COM"},
       {},
       1},
      {"names and brackets separated by commas",
       {},
       {},
       {{kAdd, "John <j@x.com>, Mary <m@y.com>; \"Smith, Ann\" <a@z.com>"}},
       {"J@X.COM", "M@Y.COM", "A@Z.COM"},
       {},
       1},
      {"removal from a comma-separated list",
       {},
       {"A@B.COM", "C@D.COM", "E@F.COM"},
       {{kRemoveBlack, "a@b.com, Cee <c@d.com>"}},
       {},
       {"E@F.COM"},
       1},
      {"a group without members and a bare name are no addresses",
       {},
       {},
       {{kAdd, "Undisclosed recipients:;"}, {kAdd, "John Smith; a@x.com"}},
       {"A@X.COM"},
       {},
       1},
      {"only names", {}, {}, {{kAdd, "undisclosed-recipients:;"}}, {}, {}, 0},
      {"tokens that normalise to nothing", {}, {}, {{kAdd, ":; <> ;\"\";"}}, {}, {}, 0},
      {"an empty text", {"A@B.COM"}, {}, {{kRemoveWhite, ""}}, {"A@B.COM"}, {}, 0},
      {"removing what is not listed is a change all the same",
       {"A@B.COM"},
       {"C@D.COM"},
       {{kRemoveWhite, "q@r.com"}, {kRemoveBlack, "q@r.com"}},
       {"A@B.COM"},
       {"C@D.COM"},
       1},
  };
  as::HostString user;  // the default user
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows work on the same default user's entry, so both lists are emptied before the row's
    // own rules go in.
    cAsBwList& lists = Lists();
    lists.WhiteAddresses.Clear();
    lists.BlackAddresses.Clear();
    Fill(lists.WhiteAddresses, c.white);
    Fill(lists.BlackAddresses, c.black);
    // The flag would otherwise still carry the 1 of an earlier row, and the rows that expect 0
    // would fail.
    list_.ResetChanged();

    for (const Op& op : c.ops) {
      if (op.kind == kAdd) {
        antispam_impl::AddWhiteAddresses(op.addresses, user, &list_);
      } else {
        antispam_impl::RemoveAddresses(op.addresses, user,
                                       op.kind == kRemoveWhite ? antispam_impl::kWhiteAddressList
                                                               : antispam_impl::kBlackAddressList,
                                       &list_);
      }
    }
    EXPECT_EQ(Describe(lists.WhiteAddresses), c.white_after);
    EXPECT_EQ(Describe(lists.BlackAddresses), c.black_after);
    EXPECT_EQ(list_.Changed(), c.changed);
  }
}

TEST_F(AddressList, NewRulesAreEnabledWithWeight100AndType1) {
  // The per-address call is given the address already in its upper-case form; the tests of
  // AddWhiteAddresses cover the text as a user writes it. An empty user name selects the default
  // user, which is why Lists() sees the rule.
  EXPECT_EQ(antispam_impl::AddWhiteAddress(list_, "A@B.COM", ""), 0);
  ASSERT_EQ(Lists().WhiteAddresses.Count(), 1u);
  const cAsBwListRule& rule = Lists().WhiteAddresses[0];
  EXPECT_EQ(rule.Enabled, 1u);
  EXPECT_EQ(rule.Pattern.view(), u"A@B.COM");
  EXPECT_EQ(rule.Weight, 100u);
  EXPECT_EQ(rule.Type, 1u);
}

TEST_F(AddressList, ANamedUserGetsEntryOfItsOwnStartingFromTheDefaults) {
  // The default rule has to exist before bob is first mentioned, because his lists are taken from
  // the defaults at the moment his entry is made.
  Fill(Lists().WhiteAddresses, {"D@X.COM"});
  as::HostString bob;
  ASSERT_EQ(as::StrAssign(bob, u"bob"), 0);

  antispam_impl::AddWhiteAddresses("n@x.com", bob, &list_);
  EXPECT_EQ(Describe(Lists(u"bob").WhiteAddresses),
            (std::vector<std::string>{"D@X.COM", "N@X.COM"}));
  // Bob's addition must not show here: his entry holds a copy of the default rules, not a
  // reference to them.
  EXPECT_EQ(Describe(Lists().WhiteAddresses), std::vector<std::string>{"D@X.COM"});
}

TEST_F(AddressList, PerAddressOperationsRefuseWhatTheyCannotDo) {
  // An empty address: refused before anything changes.
  EXPECT_EQ(antispam_impl::AddWhiteAddress(list_, "", ""), ts::errParameterInvalid);
  EXPECT_EQ(antispam_impl::RemoveAddress(list_, "", "", antispam_impl::kWhiteAddressList),
            ts::errParameterInvalid);
  // The address is valid this time; the list argument 2 alone causes the refusal.
  EXPECT_EQ(antispam_impl::RemoveAddress(list_, "A@B.COM", "", 2), ts::errParameterInvalid);
  EXPECT_EQ(list_.Changed(), 0u);

  // No settings to find the user in: adding fails, removing has nothing to do.
  CAddressList bare;
  // Init() accepts null settings, so the failure shows up later, in the operations that need a
  // user.
  ASSERT_EQ(bare.Init(host_.Root(), nullptr), 0);
  EXPECT_EQ(antispam_impl::AddWhiteAddress(bare, "A@B.COM", ""), ts::errUnspecified);
  EXPECT_EQ(bare.Changed(), 0u);
  EXPECT_EQ(antispam_impl::RemoveAddress(bare, "A@B.COM", "", antispam_impl::kBlackAddressList),
            ts::kOk);
  // Removal sets the flag even though there was no list to remove from, in line with the last row
  // of the training table.
  EXPECT_EQ(bare.Changed(), 1u);
}

TEST_F(AddressList, InitHappensOnceAndKeepsTheFirstSettings) {
  auto other = std::make_shared<cAntispamSettings>();
  EXPECT_TRUE(list_.Initialised());
  // The second call is refused before its arguments matter: neither the null tracer nor the other
  // settings replace the first ones.
  EXPECT_EQ(list_.Init(nullptr, other), ts::errAlreadyExists);
  EXPECT_EQ(list_.Settings(), settings_);
  EXPECT_EQ(list_.Tracer(), host_.Root());
  // A count of 1 shows that the refused call kept no share of the other settings.
  EXPECT_EQ(other.use_count(), 1);
}

// The host text of an address ends at a zero byte: what is left of it must still be an address.
TEST_F(AddressList, AZeroByteCannotCutAnAddressIntoANonAddress) {
  as::HostString user;
  antispam_impl::AddWhiteAddresses(std::string_view("joe\0@x.com; b@y.com", 20), user, &list_);
  EXPECT_EQ(Describe(Lists().WhiteAddresses), std::vector<std::string>{"B@Y.COM"});
}

TEST_F(AddressList, TrainingStopsAtTheCapOfAddresses) {
  std::string addresses;
  // Three addresses more than the cap, each with its own number, so that none is taken for a
  // repeat and the count shows the cap alone.
  for (size_t i = 0; i < antispam_impl::kMaxAddressesPerTraining + 3; ++i)
    addresses += "u" + std::to_string(i) + "@x.com;";
  as::HostString user;
  antispam_impl::AddWhiteAddresses(addresses, user, &list_);
  EXPECT_EQ(Lists().WhiteAddresses.Count(), antispam_impl::kMaxAddressesPerTraining);
}

}  // namespace
