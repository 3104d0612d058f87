// The local database through the plug-in: a banned message is spam, so is a copy of it whose
// greeting was changed, and the unban clears both.
#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

using LocalDb = EngineServiceTest;

// Two offers differ in the greeting alone. The long shared text keeps that difference small, which
// is what makes one a near copy of the other.
std::string Offer(const std::string& greeting) {
  return Mail({"Subject: Your garden this spring", "From: Garden Centre <news@garden.example>"},
              greeting +
                  "\n\nSpring has arrived at the garden centre on the river road. This week we "
                  "have new roses from the growers in the north, seed potatoes in three kinds, "
                  "fruit trees for small gardens and the tools you asked about last year. The "
                  "cafe is open again on weekends with soup and fresh bread, and the children "
                  "can plant sunflowers in the greenhouse every Saturday morning. Bring this "
                  "letter to the till for a free bag of compost with any order over twenty "
                  "pounds. Our staff are happy to help you plan a border, a pond or a vegetable "
                  "patch, and we deliver to every village within ten miles.\n\nThe garden "
                  "centre team\n");
}

// Reads the identifier out of the first status line that names an entry: "local database entry 7
// (Your garden this spring)" gives 7, as atoll stops at the blank. The result is signed so that -1
// can mean that no line names one.
int64_t EntryNamed(const Outcome& o) {
  constexpr std::string_view kEntry = "local database entry ";
  for (const std::string& line : o.status)
    if (const size_t at = line.find(kEntry); at != std::string::npos)
      return std::atoll(line.c_str() + at + kEntry.size());
  return -1;
}

TEST_F(LocalDb, ABanCatchesTheMessageAndItsCopiesUntilTheUnban) {
  const std::string banned = Offer("Dear Bob,");
  const std::string copy = Offer("Hello Mrs Miller, good to see you again,");
  // Shows that the offer is not spam by itself, so the later verdict of 2 comes from the ban.
  ASSERT_EQ(Check(banned).verdict, 0);

  tQWORD id = 0;
  ASSERT_EQ(Ban(banned, id), 0);
  tQWORD again = 0;
  ASSERT_EQ(Ban(banned, again), 0);
  EXPECT_EQ(again, id) << "a message banned twice keeps its entry";

  const Outcome exact = Check(banned);
  EXPECT_EQ(exact.verdict, 2) << exact.Status();
  ASSERT_FALSE(exact.status.empty());
  EXPECT_TRUE(exact.status.front().starts_with("banned: local database entry ")) << exact.Status();
  EXPECT_EQ(EntryNamed(exact), static_cast<int64_t>(id));
  EXPECT_TRUE(exact.Says("(Your garden this spring)")) << exact.Status();

  // The copy was never banned itself. Its status must name the entry of the banned message, which
  // is why a single unban clears both.
  const Outcome near = Check(copy);
  EXPECT_EQ(near.verdict, 2) << near.Status();
  ASSERT_FALSE(near.status.empty());
  EXPECT_TRUE(near.status.front().starts_with("banned: near copy (")) << near.Status();
  EXPECT_EQ(EntryNamed(near), static_cast<int64_t>(id));

  ASSERT_EQ(Unban(id), 0);
  EXPECT_EQ(Check(banned).verdict, 0);
  EXPECT_EQ(Check(copy).verdict, 0);
  EXPECT_LT(Unban(id), 0) << "an entry unbanned already is unknown";

  // A new ban never takes an identifier again.
  tQWORD renewed = 0;
  ASSERT_EQ(Ban(banned, renewed), 0);
  EXPECT_GT(renewed, id);
}

// The counterpart to the near copy: an unrelated letter must not match the entry. The status is
// searched too, since a verdict of 0 alone would not show that the database stayed silent.
TEST_F(LocalDb, OtherMailIsNoCopy) {
  tQWORD id = 0;
  ASSERT_EQ(Ban(Offer("Dear Bob,"), id), 0);
  const Outcome o = Check(PlainLetter());
  EXPECT_EQ(o.verdict, 0) << o.Status();
  EXPECT_FALSE(o.Says("banned")) << o.Status();
}

}  // namespace
}  // namespace engine_service_test
