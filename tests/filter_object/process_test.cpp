// Process: from a message to a verdict, counted and marked, through the real host and its
// message components, with a scripted engine rating the message.
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/components/process_info.h"
#include "plugin/frame/host_string_functions.h"
#include "tests/filter_object/filter_fixture.h"

namespace filter_test {
namespace {

using Lines = std::vector<std::string>;

// Process gives this one answer both when a message has no usable view and when the filter is not
// running or has no engine. The tests tell the two apart by the trace: the first leaves one line,
// the second none.
constexpr tERROR kNotWorking = ts::errOperationCanceled;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A stream that was never flushed gives a placeholder text, so a search for a header in it simply
// fails and the failure message shows why.
std::string Flushed(host::MessageStream& stream) {
  return stream.Flushed().value_or("<never flushed>");
}

// The filter's own lines of Process, without the marking's.
Lines ProcessLines(const Lines& lines) {
  Lines own;
  // The order of the lines is kept, so comparing the result with a list also checks the sequence
  // of the steps.
  for (const std::string& line : lines)
    if (line.starts_with("as\tCAntispamFilter::Process") || line.starts_with("as\t[Profiling]"))
      own.push_back(line);
  return own;
}

// Each test scripts the engine's answer, sends a message through the host to Process and then
// looks at what came out: the returned flags, the caller's record, the filter's totals, the trace
// lines and the message's stream. Where a test runs several cases on one filter, the totals keep
// growing, so such tests compare them before and after the call.
class FilterProcess : public FilterTest {};

TEST_F(FilterProcess, RatingAgainstTheThresholds) {
  // Every comparison with NaN is false, so such a rating reaches neither level, not even by
  // accident of how the checks are ordered.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    tDWORD low, high;
    double rating;
    tDWORD flags;
    int percent;  // as the trace shows the rating
  };
  // The flags are 0x01 for a message that was checked and found to be neither; spam adds 0x40 and
  // probable spam adds 0x80, never both. The percentage in the trace is cut off, not rounded: just
  // under 0.90 shows as 89, which is why it can't be used to tell the verdict at the edge.
  const Case cases[] = {
      {"exactly the spam level", 60, 90, 90 / 100.0, 0x41, 90},
      {"just under the spam level", 60, 90, std::nextafter(90 / 100.0, 0.0), 0x81, 89},
      {"exactly the probable-spam level", 60, 90, 60 / 100.0, 0x81, 60},
      {"just under the probable-spam level", 60, 90, std::nextafter(60 / 100.0, 0.0), 0x01, 59},
      {"other levels, exactly the spam level", 37, 73, 73 / 100.0, 0x41, 73},
      {"other levels, exactly the probable-spam level", 37, 73, 37 / 100.0, 0x81, 37},
      {"certain spam", 60, 90, 1.0, 0x41, 100},
      {"clean", 60, 90, 0.0, 0x01, 0},
      {"a probable-spam level of 0 takes every message", 0, 90, 0.0, 0x81, 0},
      {"a rating that is no number is neither", 60, 90, nan, 0x01, INT_MIN},
      // Unsigned percentages: the top bit makes a threshold no rating reaches.
      {"a spam level with the top bit set", 60, 0x80000000u, 1.0, 0x81, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case starts its totals at zero, which the exact counts of 1 below
    // depend on.
    OpenFilter();
    cAntispamSettings settings;
    settings.SpamLevelLow = c.low;
    settings.SpamLevelHigh = c.high;
    Start(settings);
    script.rating = c.rating;
    // Cleared after the start, so that the lines looked for below can come only from this case's
    // check.
    host.ClearTraces();

    hOBJECT message = NewMessage();
    cAntispamStatisticsEx statistics;
    tDWORD flags = 0;
    ASSERT_EQ(Process(message, &statistics, &flags), 0);

    const bool spam = c.flags == 0x41;
    const bool probable = c.flags == 0x81;
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(statistics.MessagesProcessed, 1u);
    EXPECT_EQ(statistics.SpamDetected, spam ? 1u : 0u);  // probable spam is not counted
    // NaN is not equal to itself, so an equality check would fail even when the rating was handed
    // over correctly.
    if (std::isnan(c.rating)) {
      EXPECT_TRUE(std::isnan(statistics.Rating));
    } else {
      EXPECT_EQ(statistics.Rating, c.rating);
    }
    cAntispamStatistics totals;
    ASSERT_EQ(GetStatistics(&totals), 0);
    EXPECT_EQ(totals.MessagesProcessed, 1u);
    EXPECT_EQ(totals.SpamDetected, spam ? 1u : 0u);

    EXPECT_TRUE(
        Traced("as\tCAntispamFilter::Process => Process result is " + std::to_string(c.percent)));
    // The expected value is the verdict itself, so these two checks also prove that the line of
    // the other verdict is absent.
    EXPECT_EQ(Traced("as\tCAntispamFilter::Process => message detected as SPAM"), spam);
    EXPECT_EQ(Traced("as\tCAntispamFilter::Process => message detected as PROBABLE SPAM"),
              probable);
    // Even a message that is neither gets a status header, so the absence of spam is written out
    // too.
    const char* value = spam ? "Spam" : probable ? "Probable Spam" : "Not Detected";
    EXPECT_TRUE(Contains(Flushed(Stream(message)), std::string("X-SpamFlt-Status: ") + value))
        << Flushed(Stream(message));
    Close(message);
  }
}

TEST_F(FilterProcess, TracesOneSpamCheckOfADataStream) {
  Start();
  script.rating = 0.95;
  script.status_texts = {u"engine says spam", u"rule 17"};
  hOBJECT message = NewMessage();
  host.ClearTraces();
  cAntispamStatisticsEx statistics;
  tDWORD flags = 0;
  ASSERT_EQ(Process(message, &statistics, &flags), 0);

  // The order matters: the message is marked only after the engine has rated it, and the flush
  // comes after the marking so that the new headers are in what is written out.
  const Lines expected = {
      "as\tCAntispamFilter::Process => not using verdict in message header",
      "as\tCAntispamFilter::Process => objectPID = 0",
      "as\t[Profiling] Anti-spam filter: before process",
      "as\t[Profiling] Anti-spam filter: after process",
      "as\tCAntispamFilter::Process => Process result is 95",
      "as\tCAntispamFilter::Process => message detected as SPAM",
      "as\tCAntispamFilter::Process => messageId: '<lunch.1@example.com>'",
      "as\tCAntispamFilter::Process => ModifyHeaders result = 0x00000000 (No error)",
      "as\tCAntispamFilter::Process => IO->Flush() result = 0x00000000 (No error)",
      "as\t[Profiling] Anti-spam filter: exit",
  };
  // The lists are compared whole, so a missing, extra or reordered line fails the test.
  EXPECT_EQ(ProcessLines(FilterLines()), expected);
  // Three is the number of [Profiling] lines in the list above; the loop below shows that none of
  // them appears under 500.
  EXPECT_EQ(ProcessLines(FilterLines(600)).size(), 3u);
  for (const std::string& line : ProcessLines(FilterLines(500)))
    EXPECT_TRUE(line.starts_with("as\tCAntispamFilter::Process => ")) << line;

  // The status texts reach the message as they came from the engine.
  const std::string flushed = Flushed(Stream(message));
  // Each status text gets a header line of its own, so two texts give two lines with the same
  // name.
  EXPECT_TRUE(Contains(flushed, "X-QIVFlt-Status: engine says spam\r\n")) << flushed;
  EXPECT_TRUE(Contains(flushed, "X-QIVFlt-Status: rule 17\r\n")) << flushed;
  EXPECT_TRUE(Contains(flushed, "Subject: [!! SPAM]  Lunch on Friday\r\n")) << flushed;
  EXPECT_EQ(Stream(message).FlushCount(), 1u);
}

TEST_F(FilterProcess, HandsTheEngineTheViewTheModeAndTheRecord) {
  Start();
  hOBJECT message = NewMessage();
  cAntispamStatisticsEx statistics;
  // No flags or found pointer is given, which Process must accept; the 7 is the mode that the
  // engine has to receive unchanged.
  ASSERT_EQ(Process(message, &statistics, nullptr, nullptr, 0, 7), 0);
  EXPECT_EQ(script.process_calls, 1);
  EXPECT_EQ(script.process_mode, 7u);
  // The same address, not an equal copy: the engine works directly on the caller's record.
  EXPECT_EQ(script.process_statistics, &statistics);
  EXPECT_EQ(script.process_message, message);
  // A data stream is checked through a parsed child view, which is gone afterwards.
  EXPECT_EQ(script.process_os_iid, ts::IID_OS);
  // The script kept the handle that the engine was given. Once Process has returned, that handle
  // must no longer name an object, and the message must have no children left, or each check would
  // leak a view.
  EXPECT_FALSE(host.IsObject(script.process_os));
  EXPECT_TRUE(host.ChildrenOf(message).empty());
  EXPECT_TRUE(sys->GetBool(message, ts::pgOBJECT_OS_REQUESTED));

  // Without a record of the caller's the engine gets the filter's own.
  ASSERT_EQ(Process(message, nullptr), 0);
  EXPECT_NE(script.process_statistics, nullptr);
  EXPECT_NE(script.process_statistics, &statistics);
  cAntispamStatistics totals;
  ASSERT_EQ(GetStatistics(&totals), 0);
  // Both calls are counted, with and without a record from the caller.
  EXPECT_EQ(totals.MessagesProcessed, 2u);
}

TEST_F(FilterProcess, FillsTheRecordFromTheMessage) {
  Start();
  auto processes = host::ProcessInfoClass::Of(host);
  ASSERT_NE(processes, nullptr);
  // This is the one process the test gives a user name, so 4242 leads to alice while 77 and 5 lead
  // to no name.
  processes->SetUserName(4242, u"alice");
  struct Case {
    const char* name;
    tDWORD mailer_pid;  // the message's "MAILER_PID", 0 for none
    tDWORD preset_pid;  // already in the caller's record
    const char16_t* preset_user;
    tDWORD pid;
    std::u16string user;
    bool pid_traced;
  };
  // Values already in the caller's record win over the message. With a preset pid of 5 the
  // message's 4242 is not taken, no pid is traced, and the user stays empty rather than becoming
  // alice. A preset user survives even when the pid does come from the message.
  const Case cases[] = {
      {"pid and user from the message", 4242, 0, u"", 4242, u"alice", true},
      {"a pid the host does not know", 77, 0, u"", 77, u"", true},
      {"no pid on the message", 0, 0, u"", 0, u"", true},
      {"the caller's pid stands", 4242, 5, u"", 5, u"", false},
      {"the caller's user stands", 4242, 0, u"bob", 4242, u"bob", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hOBJECT message = NewMessage();
    // For 0 the property is left unset, so that case covers a message without the property, not
    // one that stores a zero.
    if (c.mailer_pid) {
      ASSERT_EQ(sys->SetNumber(message, filter_props::MAILER_PID, c.mailer_pid), 0);
    }
    cAntispamStatisticsEx statistics;
    statistics.ObjectPid = c.preset_pid;
    ASSERT_EQ(as::StrAssign(statistics.UserName, c.preset_user), 0);
    // Two cases expect the same line for pid 4242 and a third expects it to be absent, so lines
    // from an earlier case must not remain.
    host.ClearTraces();
    ASSERT_EQ(Process(message, &statistics), 0);

    EXPECT_EQ(statistics.ObjectPid, c.pid);
    EXPECT_EQ(statistics.UserName.view(), c.user);
    EXPECT_EQ(Traced("as\tCAntispamFilter::Process => objectPID = " + std::to_string(c.pid)),
              c.pid_traced);
    EXPECT_EQ(statistics.Subject.view(), u"Lunch on Friday");
    EXPECT_EQ(statistics.From.view(), u"Alice <alice@example.com>");
    EXPECT_EQ(statistics.MessageId.view(), u"<lunch.1@example.com>");
    EXPECT_FALSE(statistics.ObjectName.empty());
    EXPECT_FALSE(statistics.MessageInfo.empty());
    EXPECT_NE(statistics.TimeStart, cTaskStatistics::kTimeUnset);
    EXPECT_NE(statistics.TimeFinish, cTaskStatistics::kTimeUnset);
    EXPECT_LE(statistics.TimeStart, statistics.TimeFinish);
    Close(message);
  }
}

TEST_F(FilterProcess, VerdictFromTheMessageHeader) {
  Start();
  // The engine would call every message clean, so 0x41 or 0x81 can come only from the header.
  script.rating = 0.0;
  struct Case {
    const char* name;
    const char* header;  // a line put after the From line, or null
    tBOOL use_header;
    tDWORD flags, found;
    bool checked;  // the engine rated the message
    const char* trace;
  };
  // The trace prints the flags in decimal: 65 is 0x41 and 129 is 0x81. Only a spam or
  // probable-spam header spares the engine; a clean one counts as no verdict, so found stays 0 and
  // the message is rated as usual.
  const Case cases[] = {
      {"spam in the header", "X-SpamFlt-Status: Spam", 1, 0x41, 1, false,
       "as\tCAntispamFilter::Process => using verdict from message header (65)"},
      {"probable spam in the header", "X-SpamFlt-Status: Probable Spam", 1, 0x81, 1, false,
       "as\tCAntispamFilter::Process => using verdict from message header (129)"},
      {"a clean verdict in the header is checked again", "X-SpamFlt-Status: Not Detected", 1, 0x01,
       0, true, "as\tCAntispamFilter::Process => message doesn't contain verdict"},
      {"the header is not read unless asked", "X-SpamFlt-Status: Spam", 0, 0x01, 0, true,
       "as\tCAntispamFilter::Process => not using verdict in message header"},
      {"no verdict in the message", nullptr, 1, 0x01, 0, true,
       "as\tCAntispamFilter::Process => message doesn't contain verdict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = kMessage;
    // The header goes in front of the first "To:", inside the header block, with its own line end
    // so that the lines around it stay whole.
    if (c.header) bytes.insert(bytes.find("To:"), std::string(c.header) + "\r\n");
    hOBJECT message = NewMessage(bytes);
    const int calls_before = script.process_calls;
    cAntispamStatistics before;
    ASSERT_EQ(GetStatistics(&before), 0);
    host.ClearTraces();

    cAntispamStatisticsEx statistics;
    tDWORD flags = 0;
    // A start value that Process never reports, so a 0 afterwards shows that it was really
    // written.
    tDWORD found = 7;
    ASSERT_EQ(Process(message, &statistics, &flags, &found, c.use_header), 0);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(found, c.found);
    EXPECT_TRUE(Traced(c.trace));
    EXPECT_EQ(script.process_calls - calls_before, c.checked ? 1 : 0);

    cAntispamStatistics after;
    ASSERT_EQ(GetStatistics(&after), 0);
    EXPECT_EQ(after.MessagesProcessed - before.MessagesProcessed, c.checked ? 1u : 0u);
    // A verdict from the header is not a check, so even the caller's record counts nothing, though
    // the flags are set.
    EXPECT_EQ(statistics.MessagesProcessed, c.checked ? 1u : 0u);
    // A verdict taken from the message leaves it as it was: not marked, not flushed.
    EXPECT_EQ(Stream(message).Document()->Changed(), c.checked);
    EXPECT_EQ(Stream(message).FlushCount(), c.checked ? 1u : 0u);
    EXPECT_TRUE(host.ChildrenOf(message).empty());
    Close(message);
  }
}

TEST_F(FilterProcess, CheckOnlyMessagesAreCountedOnlyForTheCaller) {
  Start();
  script.rating = 0.99;
  // The second round uses the same property with the value 0, which shows that its value decides,
  // not its mere presence.
  for (const tDWORD check_only : {1u, 0u}) {
    SCOPED_TRACE(check_only ? "check only" : "counted");
    cAntispamStatistics before;
    ASSERT_EQ(GetStatistics(&before), 0);
    hOBJECT message = NewMessage();
    ASSERT_EQ(sys->SetNumber(message, filter_props::MESSAGE_CHECK_ONLY, check_only), 0);
    cAntispamStatisticsEx statistics;
    ASSERT_EQ(Process(message, &statistics), 0);

    EXPECT_EQ(statistics.MessagesProcessed, 1u);
    EXPECT_EQ(statistics.SpamDetected, 1u);
    cAntispamStatistics after;
    ASSERT_EQ(GetStatistics(&after), 0);
    // The caller's record counts the message in both rounds; only the filter's totals leave out
    // the check-only one.
    const tDWORD counted = check_only ? 0u : 1u;
    EXPECT_EQ(after.MessagesProcessed - before.MessagesProcessed, counted);
    EXPECT_EQ(after.SpamDetected - before.SpamDetected, counted);
    // The message is marked either way.
    EXPECT_TRUE(Contains(Flushed(Stream(message)), "X-SpamFlt-Status: Spam"));
    Close(message);
  }
}

TEST_F(FilterProcess, FlushFollowsOnlyASuccessfulCheck) {
  Start();
  script.rating = 0.95;
  struct Case {
    const char* name;
    tERROR engine;
    const char* trace;
  };
  const Case cases[] = {
      {"success", ts::kOk,
       "as\tCAntispamFilter::Process => IO->Flush() result = 0x00000000 (No error)"},
      {"engine failure", ts::errUnspecified,
       "as\tCAntispamFilter::Process => error = 0x8000004b (Unspecified error), IO->Flush() "
       "skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.process_result = c.engine;
    hOBJECT message = NewMessage();
    cAntispamStatistics before;
    ASSERT_EQ(GetStatistics(&before), 0);
    host.ClearTraces();
    cAntispamStatisticsEx statistics;
    tDWORD flags = 0;
    // The engine's error reaches the caller unchanged, not turned into a general failure code.
    EXPECT_EQ(Process(message, &statistics, &flags), c.engine);

    const bool ok = ts::Succeeded(c.engine);
    EXPECT_TRUE(Traced(c.trace));
    // Skipping the flush keeps a message whose check failed from being written out.
    EXPECT_EQ(Stream(message).FlushCount(), ok ? 1u : 0u);
    // A failed check is neither counted nor marked.
    EXPECT_EQ(flags, ok ? 0x41u : 0u);
    EXPECT_EQ(statistics.MessagesProcessed, ok ? 1u : 0u);
    cAntispamStatistics after;
    ASSERT_EQ(GetStatistics(&after), 0);
    EXPECT_EQ(after.MessagesProcessed - before.MessagesProcessed, ok ? 1u : 0u);
    EXPECT_EQ(Stream(message).Document()->Changed(), ok);
    EXPECT_TRUE(Traced("as\t[Profiling] Anti-spam filter: exit"));
    Close(message);
  }
}

TEST_F(FilterProcess, AViewIsMarkedButNotFlushed) {
  Start();
  script.rating = 0.95;
  hOBJECT stream = NewMessage();
  hOBJECT view = NewView(stream);
  host.ClearTraces();
  ASSERT_EQ(Process(view, nullptr), 0);
  // The engine gets the caller's own view, with no child view made for it, so Process has nothing
  // to close here.
  EXPECT_EQ(script.process_os, view);
  EXPECT_TRUE(host.IsObject(view));  // the caller's view stays the caller's
  // The view's changes land in the document of the stream below it; writing them out is left to
  // the stream's owner.
  EXPECT_TRUE(Stream(stream).Document()->Changed());
  EXPECT_EQ(Stream(stream).FlushCount(), 0u);
  // Neither the result line nor the "skipped" line may appear, since for a view a flush is not
  // even considered.
  for (const std::string& line : FilterLines()) EXPECT_FALSE(Contains(line, "Flush")) << line;
}

TEST_F(FilterProcess, ViewsThatMarkDetectedMessagesOnly) {
  Start();
  struct Case {
    const char* name;
    tBOOL detected_only;
    double rating;
    bool marked;
  };
  // Detected means spam or probable spam; the setting holds back only the marking of clean
  // messages.
  const Case cases[] = {
      {"clean message, every verdict marked", 0, 0.1, true},
      {"clean message, detected only", 1, 0.1, false},
      {"probable spam, detected only", 1, 0.7, true},
      {"spam, detected only", 1, 0.95, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.rating = c.rating;
    hOBJECT message = NewMessage();
    ASSERT_EQ(sys->SetBool(message, ts::pgMESSAGE_MARK_DETECTED_ONLY, c.detected_only), 0);
    host.ClearTraces();
    ASSERT_EQ(Process(message, nullptr), 0);
    EXPECT_EQ(Stream(message).Document()->Changed(), c.marked);
    EXPECT_EQ(Traced("as\tCAntispamFilter::Process => ModifyHeaders result = 0x00000000 (No "
                     "error)"),
              c.marked);
    // The flush follows the successful check, not the marking, so it happens once even for a
    // message left unmarked.
    EXPECT_EQ(Stream(message).FlushCount(), 1u);
    Close(message);
  }
}

TEST_F(FilterProcess, MessagesWithoutAViewAreSkipped) {
  Start();
  hOBJECT lock = nullptr;
  ASSERT_EQ(sys->CreateObjectQuick(root, &lock, ts::IID_LOCKOBJ, 0, 0), 0);
  hOBJECT unparsable = NewMessage();
  struct Case {
    const char* name;
    hOBJECT message;
    bool view_refused;
  };
  const Case cases[] = {
      {"no message", nullptr, false},
      {"an object of another interface", lock, false},
      {"a stream the parser refuses", unparsable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Creating any parsed view now fails in the host, so the stream itself is sound but can't be
    // checked.
    if (c.view_refused) host.faults().fail_create[ts::IID_OS] = ts::errObjectNotCreated;
    host.ClearTraces();
    // Starts above zero, so the 0 expected below proves that Process clears it even when it skips
    // the message.
    tDWORD found = 3;
    EXPECT_EQ(Process(c.message, nullptr, nullptr, &found, 1), kNotWorking);
    // Lifted right after the call, so that the fault can't affect later work with the host.
    host.faults().fail_create.clear();
    EXPECT_EQ(found, 0u);
    // Exactly one line: after it Process stops, without even the closing profiling line.
    EXPECT_EQ(FilterLines(), Lines{"as\tCAntispamFilter::Process => object is not OS and was not "
                                   "parsed by MSOE, skipping AS check"});
  }
  EXPECT_EQ(script.process_calls, 0);
  EXPECT_EQ(Stream(unparsable).FlushCount(), 0u);
  sys->CloseObject(lock);
}

TEST_F(FilterProcess, WorkingOperationsNeedTheRunningStateAndAnEngine) {
  hOBJECT message = NewMessage();
  struct Case {
    const char* name;
    bool init;
    tDWORD state;
  };
  // In the last two cases the engine exists, so only the state can cause the refusal; in the first
  // there has been no Init at all.
  const Case cases[] = {
      {"before Init", false, 0},
      {"engine, not running", true, 0x00000094},
      {"engine, paused", true, 0x00100062},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFilter();
    if (c.init) {
      cAntispamSettings settings;
      // Setting the settings also makes the engine, and SetState needs one, so this order can't be
      // turned round.
      ASSERT_EQ(SetSettings(&settings), 0);
      ASSERT_EQ(SetState(c.state), 0);
    }
    host.ClearTraces();
    tDWORD flags = 0;
    tDWORD found = 9;
    EXPECT_EQ(Process(message, nullptr, &flags, &found, 1), kNotWorking);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(flags, 0u);
    // The other working operations, called by number through the host, pass the same gate. Even
    // with null parameters the answer is the refusal, not an error about the arguments.
    EXPECT_EQ(host.CallMethod(filter, 1, static_cast<TrainParams_t*>(nullptr), message, tDWORD{0},
                              static_cast<cAntispamStatisticsEx*>(nullptr)),
              kNotWorking);
    tQWORD id = 0;
    EXPECT_EQ(host.CallMethod(filter, 7, message, &id), kNotWorking);
    EXPECT_EQ(host.CallMethod(filter, 8, tDWORD{1}, tDWORD{0}), kNotWorking);
    EXPECT_EQ(host.CallMethod(filter, 9, message), kNotWorking);
    EXPECT_TRUE(FilterLines().empty());  // silent
  }
  // Checked after all the cases: no refused call reached an engine or touched the message.
  EXPECT_EQ(script.process_calls, 0);
  EXPECT_EQ(Stream(message).Document()->Changed(), false);
}

}  // namespace
}  // namespace filter_test
