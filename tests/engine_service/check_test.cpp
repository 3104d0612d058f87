// Checks through the plug-in: what the rule families, the test strings, the MIME flags and the
// options make of a message, as the report and the status lines show it. The model has learned
// nothing here, so the rules decide.
#include "sdk/qivflt/engine_options.h"
#include "tests/engine_service/engine_service_fixture.h"

namespace engine_service_test {
namespace {

using Checks = EngineServiceTest;

// A letter that reads as an everyday one apart from `line`.
std::string LetterWith(const std::string& line, const std::vector<std::string>& fields = {}) {
  // The tested line becomes a paragraph of its own between greeting and signature. Since the
  // letter around it is harmless, a rule named in the report comes from this line or from the
  // added header fields.
  return Mail(fields, "Hi Bob,\n\n" + line + "\n\nAlice\n");
}

TEST_F(Checks, AnEverydayLetterIsNotSpamAndNamesNoRule) {
  const Outcome o = Check(PlainLetter());
  ASSERT_TRUE(o.reported);
  EXPECT_EQ(o.verdict, 0);
  // Stops the test here if there are no status lines, because front() on an empty vector is
  // undefined.
  ASSERT_FALSE(o.status.empty());
  // The first status line carries the verdict in words; the rules that fired are named in status
  // lines as "rule NAME", which must be absent here.
  EXPECT_TRUE(o.status.front().starts_with("not spam ")) << o.Status();
  EXPECT_FALSE(o.Says("rule ")) << o.Status();
  EXPECT_TRUE(o.HasKind(39));  // the engine's own rate
}

// One message per rule family, each made to fire the family's rule it names.
TEST_F(Checks, EachRuleFamilyIsFoundAndNamed) {
  // The family is only a label for the trace. The header case is written out whole, with From, To
  // and Subject but no Date, which is what fires DATE_MISSING.
  const struct {
    const char* family;
    std::string message;
    const char* rule;
  } cases[] = {
      {"bulk", LetterWith("To be removed from this list, reply and we take you off."),
       "BULK_TO_BE_REMOVED"},
      {"header",
       "From: Alice Jones <alice@example.com>\r\nTo: bob@example.org\r\nSubject: Notes\r\n\r\n"
       "Shall we meet at noon near the station?\r\n",
       "DATE_MISSING"},
      {"html",
       Mail({"Content-Type: text/html; charset=us-ascii"},
            "<html><body><p>Shall we meet at noon?</p>"
            "<div style=\"display:none\">hidden words here</div></body></html>"),
       "HTML_HIDDEN_STYLE"},
      {"meta",
       LetterWith("I am a barrister and need your help with the transfer of the funds of my "
                  "client, strictly confidential."),
       "META_SCAM_LETTER"},
      {"money", LetterWith("You can earn $5000 from your kitchen table."), "MONEY_EARN_SUM"},
      {"phishing", LetterWith("Please verify your account today, it has unusual activity."),
       "PHISH_VERIFY_ACCOUNT"},
      {"products", LetterWith("Our treatment stops hair loss in weeks."), "PRODUCT_HAIR_LOSS"},
      {"scam", LetterWith("You have been named as next of kin to a relative abroad."),
       "SCAM_NEXT_OF_KIN"},
      {"sender", LetterWith("Shall we meet at noon?", {"From: deals12345@example.com"}),
       "FROM_LOCAL_DIGITS"},
      {"subject", LetterWith("Shall we meet at noon?", {"Subject: [ADV] Garden chairs"}),
       "SUBJECT_ADV"},
      {"text", LetterWith("Shall we meet at noon? F R E E T I M E for all."),
       "TEXT_SPACED_LETTERS"},
      {"urgency", LetterWith("Call now to book a table for the meeting."), "URGENT_ACT_NOW"},
      {"url", LetterWith("The notes are at http://192.168.10.20/notes for you."),
       "URL_NUMERIC_HOST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const Outcome o = Check(c.message);
    ASSERT_TRUE(o.reported);
    // The space after the name matters: without it a rule whose longer name begins the same way
    // would pass for this one. Other rules may fire as well, and the verdict is left open, since a
    // single rule need not reach a threshold.
    EXPECT_TRUE(o.Says(std::string("rule ") + c.rule + " ")) << o.Status();
    EXPECT_TRUE(o.HasKind(39));
  }
}

TEST_F(Checks, RulesAloneCallAHeavySpamSpam) {
  // Puts phrases of many families into one message: the subject tag, digits in the sender, scam
  // wording, a sum to earn, urgency, account checking and a numeric host. No single rule is asked
  // for, only that their scores together reach the spam verdict.
  const Outcome o = Check(Mail(
      {"Subject: [ADV] URGENT BUSINESS PROPOSAL!!!", "From: deals12345@example.com"},
      "Dear Friend,\n\nI am a barrister. You were named next of kin to the estate of the late\n"
      "client. Transfer of the funds needs your help, strictly confidential. Earn $5000000,\n"
      "act now! Click here to verify your account: http://192.168.10.20/x\n"));
  // Verdicts run from 0 for not spam through 1 for probable spam to 2 for spam.
  EXPECT_EQ(o.verdict, 2) << o.Status();
  EXPECT_TRUE(o.status.front().starts_with("spam ")) << o.Status();
  EXPECT_TRUE(o.Has(39, 90));  // the spam status contributes the spam threshold
}

// The engine's test strings decide whatever else the message holds.
TEST_F(Checks, TestMessagesGetTheirStatus) {
  // This text fires scam rules by itself. Added to every test string, it shows that the string
  // wins: the not-spam string must still give 0.
  const std::string scam =
      "I am a barrister and need your help with the transfer of the funds of my client, "
      "strictly confidential. You were named next of kin.";
  const struct {
    const char* line;
    int32_t verdict;
    const char* status;
  } cases[] = {
      {qivflt::kSpamTestString, 2, "test message: spam"},
      {qivflt::kProbableSpamTestString, 1, "test message: probable spam"},
      {qivflt::kHamTestString, 0, "test message: not spam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The test string gets a line to itself, with the scam text on the line after it.
    const Outcome o = Check(LetterWith(std::string(c.line) + "\n" + scam));
    EXPECT_EQ(o.verdict, c.verdict) << o.Status();
    ASSERT_FALSE(o.status.empty());
    // Compared whole, not by its beginning, so the first status line must hold the test message's
    // status and nothing more.
    EXPECT_EQ(o.status.front(), c.status);
  }
}

// The "=" is not allowed in an unquoted MIME parameter, so the Content-Type field has to put the
// boundary in quotes. In the body each delimiter is "--" and this text, and the closing one has
// "--" after it too.
constexpr char kReportBoundary[] = "=_report";

// The report type goes into the message's own Content-Type and the part type into the second part,
// and a caller must pass a matching pair. The fields in the second part stay the same for a read
// receipt, so the two kinds of report differ by these types and not by those fields.
std::string DeliveryReport(const std::string& report_type, const std::string& part_type,
                           const std::string& text) {
  return Mail({"From: Mail Delivery System <mailer-daemon@mx.example.net>",
               "Subject: Undelivered Mail Returned to Sender",
               "Content-Type: multipart/report; report-type=" + report_type + "; boundary=\"" +
                   kReportBoundary + "\""},
              std::string("--") + kReportBoundary + "\nContent-Type: text/plain\n\n" + text +
                  "\n\n--" + kReportBoundary + "\nContent-Type: " + part_type +
                  "\n\nReporting-MTA: dns; mx.example.net\n"
                  "Final-Recipient: rfc822; bob@example.org\nAction: failed\n\n--" +
                  kReportBoundary + "--\n");
}

// The two parts are passed differently: first brings its own header lines, a blank line and its
// body, while second is a bare body whose type comes separately. The content type may already hold
// parameters, as the boundary is appended after them.
std::string TwoParts(const std::string& content_type, const std::string& first,
                     const std::string& second_type, const std::string& second) {
  return Mail(
      {"Content-Type: " + content_type + "; boundary=\"b1\""},
      "--b1\n" + first + "\n--b1\nContent-Type: " + second_type + "\n\n" + second + "\n--b1--\n");
}

// The MIME flags as the plug-in records them: 24 -> kind 20 (21 when absent), 25 -> 32,
// 26 -> 36, 27 -> 37, 28 -> kind 38 with 100.
TEST_F(Checks, MimeFlagsReachTheReport) {
  // Used twice below: as the message itself, where it must raise the signed flag, and as the body
  // of a message/rfc822 message, where it must not.
  const std::string signed_message =
      TwoParts("multipart/signed; protocol=\"application/pgp-signature\"; micalg=pgp-sha256",
               "Content-Type: text/plain\n\nShall we meet at noon?", "application/pgp-signature",
               "-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----");
  const struct {
    const char* name;
    std::string message;
    std::vector<int32_t> kinds;  // of the kinds 20, 32, 36, 37 and 38 with 100
  } cases[] = {
      {"plain", PlainLetter(), {}},
      {"delivery report",
       DeliveryReport("delivery-status", "message/delivery-status", "Your mail bounced."),
       {20}},
      {"read receipt",
       DeliveryReport("disposition-notification", "message/disposition-notification",
                      "Your message was displayed."),
       {32}},
      {"signed", signed_message, {36}},
      {"encrypted",
       TwoParts("multipart/encrypted; protocol=\"application/pgp-encrypted\"",
                "Content-Type: application/pgp-encrypted\n\nVersion: 1", "application/octet-stream",
                "-----BEGIN PGP MESSAGE-----\nabc"),
       {37}},
      {"exchange",
       Mail({"X-MS-Exchange-Organization-AuthSource: mail.example.com"}, "Shall we meet?"),
       {38}},
      // A signed message forwarded inside another signs nothing of the outer one.
      {"forwarded signed", Mail({"Content-Type: message/rfc822"}, signed_message), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Check(c.message);
    ASSERT_TRUE(o.reported);
    std::vector<int32_t> found;
    // The kinds are collected in this fixed order, with 38 last, so the list can be compared
    // directly and an unexpected extra flag fails the case.
    for (const int32_t kind : {20, 32, 36, 37})
      if (o.HasKind(kind)) found.push_back(kind);
    // Kind 38 counts only with the value 100, so it is looked up by value, where the other flags
    // need only be present.
    if (o.Has(38, 100)) found.push_back(38);
    EXPECT_EQ(found, c.kinds);
    // Kind 21 is the counterpart of 20, so each report must hold exactly one of them, also when
    // the message is no report at all.
    EXPECT_EQ(o.HasKind(21), !o.HasKind(20));
  }
}

TEST_F(Checks, ATriggerTakesAFlaggedMessageForNotSpam) {
  // A bounce with scam wording in its readable part, so that the trigger has something to
  // overrule.
  const std::string bounce =
      DeliveryReport("delivery-status", "message/delivery-status",
                     "I am a barrister and need your help with the transfer of the funds of my "
                     "client, strictly confidential. You were named next of kin.");
  const Outcome before = Check(bounce);
  // Shows that without the trigger the rules do look at this message; otherwise the result below
  // would prove nothing.
  EXPECT_TRUE(before.Says("rule META_SCAM_LETTER")) << before.Status();

  // Option 24: delivery reports are not spam. A new task's filter object clears the
  // parameters the service holds and sends the new ones.
  settings->Triggers[0].Value = 1;
  // The pointer is cleared together with the close, so that the next Check cannot use the closed
  // task with its old settings.
  sys->CloseObject(task);
  task = nullptr;
  const Outcome after = Check(bounce);
  // The message is the same as before, so the verdict and the reason in the first status line come
  // from the trigger.
  EXPECT_EQ(after.verdict, 0);
  ASSERT_FALSE(after.status.empty());
  EXPECT_EQ(after.status.front(), "not spam: delivery report, by the user's trigger");
}

TEST_F(Checks, EngineOptionZeroLeavesRulesAndClassifierOut) {
  // Set before this test's first Check, so there is no earlier check with other settings to undo,
  // as there is in the trigger test.
  settings->EngineOption = 0;
  // The same wording names META_SCAM_LETTER in the tests above, so a report without any rule line
  // is the effect of the option and not of a harmless text.
  const Outcome o =
      Check(LetterWith("I am a barrister and need your help with the transfer of the funds of my "
                       "client, strictly confidential. You were named next of kin."));
  EXPECT_EQ(o.verdict, 0) << o.Status();
  EXPECT_FALSE(o.Says("rule ")) << o.Status();
  // Rules and classifier are looked for separately, because a verdict of 0 alone would not show
  // that both were left out.
  EXPECT_FALSE(o.Says("classifier")) << o.Status();
}

}  // namespace
}  // namespace engine_service_test
