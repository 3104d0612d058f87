// Strings, buffers, vectors and nested records that records own: copied deeply, given back,
// and never leaked or half-built when the host heap runs out in the middle of a copy.
#include <functional>
#include <string>
#include <vector>

#include "plugin/records/antispam_statistics.h"
#include "plugin/records/engine_records.h"
#include "plugin/records/local_db_report.h"
#include "plugin/records/mc_process_params.h"
#include "plugin/records/report_records.h"
#include "plugin/records/requests.h"
#include "record_fill.h"

namespace {

using OwnedMembers = RecordFill;

// Turns a string vector into plain strings, so that one EXPECT_EQ compares the count, the order
// and the texts and prints both sides. It reads through Text(i) and not the raw entries, so an
// entry whose length word is all ones still compares by its text.
std::vector<std::string> Texts(const as::records::StringVector& v) {
  std::vector<std::string> out;
  for (tDWORD i = 0; i < v.Count(); ++i) out.push_back(RecordsStatsTest::Text(v.Text(i)));
  return out;
}

// The texts and the heap blocks of two string vectors: same texts, no block shared.
void ExpectDeepCopy(const as::records::StringVector& copy,
                    const as::records::StringVector& original) {
  EXPECT_EQ(Texts(copy), Texts(original));
  // Two empty vectors may have equal data pointers without sharing anything, so the blocks are
  // compared only when there are entries.
  if (original.Count() != 0) {
    EXPECT_NE(copy.data(), original.data());
  }
  // Bounded by both counts, because a mismatch reported by the EXPECT_EQ above does not stop this
  // function, and the shorter vector must not be indexed past its end.
  for (tDWORD i = 0; i < copy.Count() && i < original.Count(); ++i) {
    // Compared with the copy's own text and not with the original's length word, which may be all
    // ones.
    EXPECT_EQ(copy.data()[i].length, copy.Text(i).size()) << "a copy carries its length";
    // An empty text may have no block of its own, so equal pointers would prove nothing.
    if (!copy.Text(i).empty()) {
      EXPECT_NE(copy.data()[i].data, original.data()[i].data);
    }
  }
}

// Sets the fields that ExpectResult compares. The tag goes into the texts, so a text left over
// from a target filled with "t" stands out against a source filled with "s". With tag "s" and
// three entries, each string vector holds s#0, s#1 and s#2, and MimeFlags holds 24, 25 and 26.
void FillResult(qivflt::CQivFltResult& r, const std::string& tag, int entries) {
  r.Status = 2;
  r.Reserved = 9;
  RecordsStatsTest::Put(r.Text, "text" + tag);
  for (int i = 0; i < entries; ++i) {
    // One character stands for the index, so `entries` must not exceed 10 if it is to remain a
    // digit.
    const std::u16string n = u"#" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    for (auto* v :
         {&r.StatusTexts, &r.WhitePhrases, &r.BlackPhrases, &r.WhiteAddresses, &r.BlackAddresses})
      ASSERT_EQ(v->Append(std::u16string(tag.begin(), tag.end()) + n), 0);
    ASSERT_EQ(r.MimeFlags.Append(24 + static_cast<tDWORD>(i)), 0);
  }
}

void ExpectResult(const qivflt::CQivFltResult& copy, const qivflt::CQivFltResult& original) {
  EXPECT_EQ(copy.Status, original.Status);
  EXPECT_EQ(copy.Reserved, original.Reserved);
  EXPECT_EQ(RecordsStatsTest::Text(copy.Text), RecordsStatsTest::Text(original.Text));
  ExpectDeepCopy(copy.StatusTexts, original.StatusTexts);
  ExpectDeepCopy(copy.WhitePhrases, original.WhitePhrases);
  ExpectDeepCopy(copy.BlackPhrases, original.BlackPhrases);
  ExpectDeepCopy(copy.WhiteAddresses, original.WhiteAddresses);
  ExpectDeepCopy(copy.BlackAddresses, original.BlackAddresses);
  // A mismatch leaves this helper before the loop can index past the end of the original. It does
  // not end the calling test, which carries on with its next statement.
  ASSERT_EQ(copy.MimeFlags.Count(), original.MimeFlags.Count());
  for (tDWORD i = 0; i < copy.MimeFlags.Count(); ++i)
    EXPECT_EQ(copy.MimeFlags[i], original.MimeFlags[i]);
}

// The tag and the count affect only the rules; the plain numbers are the same for each call. With
// tag "s" and two rules, each of the four lists gets s*@0 with weight 10 and s*@1 with weight 11.
void FillUserParams(qivflt::CQivFltUserParams& p, const std::string& tag, int rules) {
  p.Option0 = 7;
  p.MethodOptions[2].Value = 0;
  p.UserOption.Value = 5;
  p.SpamLevelLow = 60;
  p.SpamLevelHigh = 90;
  p.UseBlackPhrases = 1;
  p.Tail2 = 8;
  for (int i = 0; i < rules; ++i) {
    for (auto* v : {&p.WhiteAddresses, &p.WhitePhrases, &p.BlackAddresses, &p.BlackPhrases}) {
      cAsBwListRule rule;
      RecordsStatsTest::Put(rule.Pattern, tag + "*@" + std::to_string(i));
      rule.Weight = 10 + static_cast<tDWORD>(i);
      ASSERT_EQ(v->Append(rule), 0);
    }
  }
}

void ExpectUserParams(const qivflt::CQivFltUserParams& copy,
                      const qivflt::CQivFltUserParams& original) {
  EXPECT_EQ(copy.Option0, original.Option0);
  EXPECT_EQ(copy.MethodOptions[2].Value, original.MethodOptions[2].Value);
  EXPECT_EQ(copy.UserOption.Value, original.UserOption.Value);
  EXPECT_EQ(copy.SpamLevelLow, original.SpamLevelLow);
  EXPECT_EQ(copy.SpamLevelHigh, original.SpamLevelHigh);
  EXPECT_EQ(copy.UseBlackPhrases, original.UseBlackPhrases);
  EXPECT_EQ(copy.Tail2, original.Tail2);
  // Both arrays name the lists in the same order, so one index picks the matching pair. A list
  // added to one must go to the same place in the other.
  const as::records::RecordVector<cAsBwListRule>* copies[] = {
      &copy.WhiteAddresses, &copy.WhitePhrases, &copy.BlackAddresses, &copy.BlackPhrases};
  const as::records::RecordVector<cAsBwListRule>* originals[] = {
      &original.WhiteAddresses, &original.WhitePhrases, &original.BlackAddresses,
      &original.BlackPhrases};
  for (int v = 0; v < 4; ++v) {
    ASSERT_EQ(copies[v]->Count(), originals[v]->Count());
    for (tDWORD i = 0; i < copies[v]->Count(); ++i) {
      const cAsBwListRule& a = (*copies[v])[i];
      const cAsBwListRule& b = (*originals[v])[i];
      EXPECT_EQ(RecordsStatsTest::Text(a.Pattern), RecordsStatsTest::Text(b.Pattern));
      // Equal text is not enough: a shared block would belong to two records at once. The patterns
      // filled in here are never empty, so each has a block to compare.
      EXPECT_NE(a.Pattern.raw().data, b.Pattern.raw().data);
      EXPECT_EQ(a.Weight, b.Weight);
    }
  }
}

// Touches each sort of owned member, both in the event and in its nested ProtectionSettings:
// strings, buffers, ranges, a string vector and a nested record. With three entries, DetectRange
// holds 0, 1, 2, ProtectionRange holds 0, 2, 4 and ScanTexts2 holds maska, maskb, maskc.
void FillEvent(cAntiMalwareReportEvent& e, const std::string& tag, int entries) {
  e.ProcessId = 1234;
  RecordsStatsTest::Put(e.HeaderText2, "header" + tag);
  RecordsStatsTest::Put(e.ObjectLabel, "label" + tag);
  RecordsStatsTest::Put(e.DetectName, "name" + tag);
  RecordsStatsTest::Put(e.DetectText3, "text" + tag);
  RecordsStatsTest::Put(e.DetectBuffers[1], "buffer" + tag);
  RecordsStatsTest::Put(e.InfectedBuffer, "infected" + tag);
  RecordsStatsTest::Put(e.InfectedText3, "infected" + tag);
  e.ObjectHash = 0x1122334455667788ull;
  cProtectionSettings& p = e.ProtectionSettings;
  RecordsStatsTest::Put(p.ScanText, "scan" + tag);
  for (int i = 0; i < entries; ++i) {
    ASSERT_EQ(e.DetectRange.Append(static_cast<tDWORD>(i)), 0);
    ASSERT_EQ(p.ProtectionRange.Append(static_cast<tDWORD>(i * 2)), 0);
    ASSERT_EQ(p.ScanTexts2.Append(u"mask" + std::u16string(1, u'a' + i)), 0);
  }
  // The nested record is made from its type id, and As must then find it under that type. Both
  // steps are asserted, because the line that fills Detail goes through the pointer.
  ASSERT_EQ(p.ScanExtra.Create(cAntispamVerdict::kTypeId), 0);
  auto* extra = p.ScanExtra.As<cAntispamVerdict>();
  ASSERT_NE(extra, nullptr);
  RecordsStatsTest::Put(extra->Detail, "extra" + tag);
  e.ReportKind = 2;
}

void ExpectEvent(const cAntiMalwareReportEvent& copy, const cAntiMalwareReportEvent& original) {
  using T = RecordsStatsTest;
  EXPECT_EQ(copy.ProcessId, original.ProcessId);
  // The pairs hold references, so raw().data below is the pointer inside each record and not that
  // of a temporary copy.
  const std::pair<const as::HostString&, const as::HostString&> strings[] = {
      {copy.HeaderText2, original.HeaderText2},     {copy.ObjectLabel, original.ObjectLabel},
      {copy.DetectName, original.DetectName},       {copy.DetectText3, original.DetectText3},
      {copy.InfectedText3, original.InfectedText3},
  };
  for (const auto& [a, b] : strings) {
    EXPECT_EQ(T::Text(a), T::Text(b));
    // Nothing has to be allocated for an empty string, so the blocks are compared only when the
    // original has text.
    if (!b.empty()) {
      EXPECT_NE(a.raw().data, b.raw().data);
    }
  }
  EXPECT_EQ(T::Bytes(copy.DetectBuffers[1]), T::Bytes(original.DetectBuffers[1]));
  EXPECT_EQ(T::Bytes(copy.InfectedBuffer), T::Bytes(original.InfectedBuffer));
  EXPECT_EQ(copy.ObjectHash, original.ObjectHash);
  // Building vectors from the iterators compares the number of elements, their order and their
  // values in one step.
  EXPECT_EQ(std::vector<tDWORD>(copy.DetectRange.begin(), copy.DetectRange.end()),
            std::vector<tDWORD>(original.DetectRange.begin(), original.DetectRange.end()));
  const cProtectionSettings& p = copy.ProtectionSettings;
  const cProtectionSettings& q = original.ProtectionSettings;
  EXPECT_EQ(T::Text(p.ScanText), T::Text(q.ScanText));
  EXPECT_EQ(std::vector<tDWORD>(p.ProtectionRange.begin(), p.ProtectionRange.end()),
            std::vector<tDWORD>(q.ProtectionRange.begin(), q.ProtectionRange.end()));
  // As with the strings, empty ranges may have equal begin pointers without sharing a block.
  if (q.ProtectionRange.Count() != 0) {
    EXPECT_NE(p.ProtectionRange.begin(), q.ProtectionRange.begin());
  }
  ExpectDeepCopy(p.ScanTexts2, q.ScanTexts2);
  // Both nested records must exist before the lines below go through their pointers. Different
  // pointers then show that a second record was made, and equal Detail texts that its contents
  // came along.
  ASSERT_TRUE(p.ScanExtra && q.ScanExtra);
  EXPECT_NE(p.ScanExtra.get(), q.ScanExtra.get());
  EXPECT_EQ(T::Text(p.ScanExtra.As<cAntispamVerdict>()->Detail),
            T::Text(q.ScanExtra.As<cAntispamVerdict>()->Detail));
  EXPECT_EQ(copy.ReportKind, original.ReportKind);
}

TEST_F(OwnedMembers, EngineRecordsCopyDeeply) {
  qivflt::CQivFltResult source;
  FillResult(source, "s", 3);
  // The source holds three entries, so the target starts empty, then has to grow from 2 to 3, then
  // to shrink from 5 to 3. Entries surviving from the longer target would show up as a wrong count
  // in ExpectDeepCopy.
  for (int held : {0, 2, 5}) {
    SCOPED_TRACE(testing::Message() << held << " entries held");
    qivflt::CQivFltResult target;
    FillResult(target, "t", held);
    EXPECT_EQ(target.Assign(source, true, false), 0);
    ExpectResult(target, source);
  }

  qivflt::CQivFltUserParams params;
  FillUserParams(params, "s", 3);
  // The same three cases for the rule lists, whose elements own strings themselves: nothing held,
  // fewer rules than the source's three, and more.
  for (int held : {0, 1, 4}) {
    SCOPED_TRACE(testing::Message() << held << " rules held");
    qivflt::CQivFltUserParams target;
    FillUserParams(target, "t", held);
    EXPECT_EQ(target.Assign(params, true, false), 0);
    ExpectUserParams(target, params);
  }
}

// Services may leave an entry's length word all ones and let the terminator say where it ends.
TEST_F(OwnedMembers, UrlEntriesWithoutALengthAreCounted) {
  qivflt::CUrlCollection urls;
  ASSERT_EQ(urls.Urls.Append(u"http://a.example/x"), 0);
  ASSERT_EQ(urls.Urls.Append(u"ftp://b.example"), 0);
  // data() gives read-only entries, and the test has to overwrite a length word in place to get an
  // entry such as a service might leave.
  auto* entries = const_cast<tHostString*>(urls.Urls.data());
  entries[1].length = 0xFFFFFFFF;
  // With the length word gone, the text can only be measured up to its terminator.
  EXPECT_EQ(Text(urls.Urls.Text(1)), "ftp://b.example");
  // Index 2 is one past the two entries and must give an empty text.
  EXPECT_EQ(urls.Urls.Text(2), u"");

  qivflt::CUrlCollection copy;
  EXPECT_EQ(copy.Assign(urls, true, false), 0);
  ExpectDeepCopy(copy.Urls, urls.Urls);
  EXPECT_EQ(copy.Urls.data()[1].length, 15u);
}

TEST_F(OwnedMembers, RequestAndReportStringsCopyDeeply) {
  {
    cAntispamLocalDbRequest source;
    source.LocalDbId = 99;
    source.Request = cAntispamLocalDbRequest::kUnban;
    Put(source.User, "user");
    Put(source.Name, "name");
    Put(source.From, "from");
    Put(source.Subject, "subject");
    Put(source.Info, "info");
    // The length is given because the data contains a zero byte: 4 bytes, the zero and 4 more make
    // 9. Without it the string would end after "mime", and the test could not show that buffers
    // are copied by size and not up to a terminator.
    Put(source.Mime, std::string("mime\0data", 9));
    cAntispamLocalDbRequest target;
    // The target starts with a longer text than the source's, so a copy that kept the old length
    // or tail would be noticed.
    Put(target.Subject, "a much longer subject held before");
    EXPECT_EQ(target.Assign(source, true, false), 0);
    EXPECT_EQ(target.LocalDbId, 99u);
    // 6 is the value of kUnban; a target that had missed the field would still hold the default 5.
    EXPECT_EQ(target.Request, 6u);
    // Pointers to members let one loop check the five strings. Each was filled in the source, so
    // the comparison of blocks means something for each.
    for (auto m : {&cAntispamLocalDbRequest::User, &cAntispamLocalDbRequest::Name,
                   &cAntispamLocalDbRequest::From, &cAntispamLocalDbRequest::Subject,
                   &cAntispamLocalDbRequest::Info}) {
      EXPECT_EQ(Text(target.*m), Text(source.*m));
      EXPECT_NE((target.*m).raw().data, (source.*m).raw().data);
    }
    EXPECT_EQ(Bytes(target.Mime), std::string("mime\0data", 9));
  }
  {
    cAntispamLocalDbReport source;
    source.ReportPid = 12;
    Put(source.ReportUser, "user");
    Put(source.ReportSubject, "subject");
    Put(source.ReportMime, "mime");
    // All ones differs from the report's default id of 0, so the check at the end of this block
    // notices an id that was not copied.
    source.LocalDbId = cAntispamLocalDbReport::kNoId;
    cAntispamLocalDbReport target;
    Put(target.ReportFrom, "from");
    EXPECT_EQ(target.Assign(source, true, false), 0);
    EXPECT_EQ(target.ReportPid, 12u);
    EXPECT_EQ(Text(target.ReportUser), "user");
    EXPECT_EQ(Text(target.ReportSubject), "subject");
    EXPECT_TRUE(target.ReportFrom.empty()) << "an empty source empties the target";
    EXPECT_EQ(Bytes(target.ReportMime), "mime");
    EXPECT_EQ(target.LocalDbId, ~tQWORD{0});
  }
  {
    cMCProcessParams source;
    source.ProcessWord1 = 1;
    source.ProcessWord2 = 0x41;
    source.ProcessWord3 = 3;
    Put(source.ProcessText1, "one");
    Put(source.ProcessText2, "two");
    cMCProcessParams target;
    EXPECT_EQ(target.Assign(source, true, false), 0);
    // The sum is 1 + 65 + 3 = 69. A target left at its defaults would give 0xFFFFFFFF, from
    // ProcessWord1 alone.
    EXPECT_EQ(target.ProcessWord1 + target.ProcessWord2 + target.ProcessWord3, 1u + 0x41u + 3u);
    EXPECT_EQ(Text(target.ProcessText1), "one");
    EXPECT_EQ(Text(target.ProcessText2), "two");
  }
  {
    // Declared before both requests, so it is destroyed after them and their Report pointers stay
    // valid for as long as they live.
    cAntispamStatisticsEx report;
    cAntispamTrainRequest source;
    source.EngineValue = 4;
    source.Action = -4;
    source.MailerPid = 77;
    source.Report = &report;
    cAntispamTrainRequest target;
    EXPECT_EQ(target.Assign(source, true, false), 0);
    EXPECT_EQ(target.Report, &report) << "the report stays the requester's";
    EXPECT_EQ(target.Action, -4);
    EXPECT_EQ(target.MailerPid, 77u);

    cAntispamTrainRequestEx ex_source;
    ex_source.Action = 3;
    ex_source.MailerPid = 8;
    // This request holds its report by value, so Assign has to copy the whole report with its
    // strings and verdicts. The number 300 is the seed that the Fill and Expect helpers must agree
    // on.
    FillEx(ex_source.Report, 300);
    cAntispamTrainRequestEx ex_target;
    EXPECT_EQ(ex_target.Assign(ex_source, true, false), 0);
    EXPECT_EQ(ex_target.Action, 3);
    EXPECT_EQ(ex_target.MailerPid, 8u);
    ExpectStats(ex_target.Report, 300);
    ExpectEx(ex_target.Report, 300);
  }
}

TEST_F(OwnedMembers, ReportEventsCopyDeeplyAndDropWhatTheSourceLacks) {
  cAntiMalwareReportEvent source;
  FillEvent(source, "s", 3);
  cAntiMalwareReportEvent target;
  // Six entries against the source's three, and texts with another tag, so the copy must both
  // replace and shorten what is there.
  FillEvent(target, "t", 6);
  EXPECT_EQ(target.Assign(source, true, false), 0);
  ExpectEvent(target, source);

  // A source without the nested record makes the target give its own back.
  cAntiMalwareReportEvent empty;
  // The empty event holds no strings, ranges or nested record, so assigning it has to clear what
  // the first copy put into the target.
  EXPECT_EQ(target.Assign(empty, true, false), 0);
  EXPECT_FALSE(target.ProtectionSettings.ScanExtra);
  EXPECT_TRUE(target.ProtectionSettings.ScanTexts2.empty());
  EXPECT_EQ(target.DetectRange.Count(), 0u);
  EXPECT_TRUE(target.ObjectLabel.empty());

  cAPhishExPhishingDetect detect(5);
  Put(detect.Url, "http://phish.example/");
  Put(detect.DetectText, "second");
  // 3 and 0 both differ from the default 1 of these fields, so a field missed by the copy would
  // show.
  detect.PhishingKind = 3;
  detect.Detected = 0;
  cAPhishExPhishingDetect detect_copy;
  EXPECT_EQ(detect_copy.Assign(detect, true, false), 0);
  EXPECT_EQ(Text(detect_copy.Url), "http://phish.example/");
  EXPECT_EQ(Text(detect_copy.DetectText), "second");
  EXPECT_EQ(detect_copy.ObjectPid, 5u);
  EXPECT_EQ(detect_copy.PhishingKind, 3u);
  EXPECT_EQ(detect_copy.Detected, 0u);
}

// Copies `source` into a freshly filled target once for every allocation the copy makes, each
// time with that allocation failing. Whatever fails, the target is whole (`partial` checks
// what it must still hold), gives back every block, and a second copy completes it. Only a
// record with vectors (`vectors`) may see the copy fail, and then it must, for some allocation.
template <class T>
void CopyUnderFaults(const T& source, bool vectors, const std::function<void(T&)>& fill_target,
                     const std::function<void(const T&, tERROR)>& partial,
                     const std::function<void(const T&)>& complete) {
  host::Heap& heap = host::Heap::Instance();
  uint64_t allocations = 0;
  {
    // A first run without faults counts the allocations of the copy. The starting count is taken
    // after fill_target, so filling does not add to it. What the target already holds can change
    // how much a copy allocates, so the later runs fill theirs in the same way.
    T target;
    fill_target(target);
    const uint64_t before = heap.AllocationCount();
    ASSERT_EQ(target.Assign(source, false, false), 0);
    allocations = heap.AllocationCount() - before;
    complete(target);
  }
  // With no allocations the loop below would not run at all, and the test would pass without
  // having checked anything.
  ASSERT_GT(allocations, 0u);
  bool failed = false;
  for (uint64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << allocations << " fails");
    // Taken before the target exists and compared after its scope has closed, so it covers the
    // filling, the failed copy, the second copy and the destructor together.
    const size_t live = heap.LiveBlocks();
    {
      T target;
      fill_target(target);
      // Armed only after filling, so that n counts from the first allocation of the copy. It is
      // cleared right after Assign, because the checks and the second copy need a working heap.
      heap.FailNthAllocation(n);
      const tERROR err = target.Assign(source, false, false);
      heap.ClearFaults();
      EXPECT_TRUE(err == 0 || err == ts::errNoMemory) << std::hex << err;
      // Gathered over the whole loop, since a single n may hit a string, whose failed allocation
      // does not fail the copy.
      failed = failed || err < 0;
      partial(target, err);
      // The second copy goes into the same target, whatever mix of old and new values the first
      // one left, and must bring it fully up to date.
      EXPECT_EQ(target.Assign(source, false, false), 0);
      complete(target);
    }
    EXPECT_EQ(heap.LiveBlocks(), live);
  }
  EXPECT_EQ(failed, vectors);
}

TEST_F(OwnedMembers, FailedAllocationsMidCopyLeaveRecordsWholeAndLeakNothing) {
  {
    SCOPED_TRACE("statistics Ex");
    cAntispamStatisticsEx source;
    // Source and target use different seeds, 200 and 100, and different verdict counts, 4 and 1,
    // so the checks can tell which side a value came from.
    FillEx(source, 200, 4);
    CopyUnderFaults<cAntispamStatisticsEx>(
        source, true, [](cAntispamStatisticsEx& t) { FillEx(t, 100, 1); },
        [](const cAntispamStatisticsEx& t, tERROR err) {
          // The verdicts move as a whole or not at all, and only a vector fails the copy.
          if (err < 0) {
            // After a failed copy the target still has its own single verdict, with the detail
            // text made from seed 100.
            ASSERT_EQ(t.Verdicts.Count(), 1u);
            EXPECT_EQ(Text(t.Verdicts[0].Detail), Label("detail", 100));
          } else {
            EXPECT_EQ(t.Verdicts.Count(), 4u);
          }
          // Checked whatever the result: the plain statistics must have arrived even when the copy
          // reports an error.
          ExpectStats(t, 200);
          for (const as::HostString* s : {&t.UserName, &t.ObjectName, &t.MessageId}) {
            const std::string text = Text(*s);
            // Each string is either wholly old, ending in 100, or wholly new, ending in 200. The
            // size check demands some text before the number, so an emptied string, or one cut
            // down to its last digits, fails.
            EXPECT_TRUE(text.size() > 3 && (text.ends_with("100") || text.ends_with("200")))
                << text;
          }
        },
        [](const cAntispamStatisticsEx& t) { ExpectEx(t, 200, 4); });
  }
  {
    SCOPED_TRACE("engine result");
    qivflt::CQivFltResult source;
    FillResult(source, "s", 6);  // more than the target's vectors have room for
    CopyUnderFaults<qivflt::CQivFltResult>(
        source, true, [](qivflt::CQivFltResult& t) { FillResult(t, "t", 1); },
        [](const qivflt::CQivFltResult& t, tERROR) {
          for (auto* v : {&t.StatusTexts, &t.BlackAddresses}) {
            // Either the target's one old entry or all six new ones; a count in between would mean
            // a half-copied vector. Each vector is judged on its own, so one may be new while the
            // other is still old.
            EXPECT_TRUE(v->Count() == 1 || v->Count() == 6);
            for (tDWORD i = 0; i < v->Count(); ++i)
              EXPECT_EQ(v->data()[i].length, v->Text(i).size());
          }
        },
        [&source](const qivflt::CQivFltResult& t) { ExpectResult(t, source); });
  }
  {
    SCOPED_TRACE("engine user parameters");
    qivflt::CQivFltUserParams source;
    FillUserParams(source, "s", 2);
    CopyUnderFaults<qivflt::CQivFltUserParams>(
        source, true, [](qivflt::CQivFltUserParams& t) { FillUserParams(t, "t", 1); },
        [](const qivflt::CQivFltUserParams& t, tERROR) {
          // Plain numbers need no allocation, so they must hold these values whichever allocation
          // failed.
          EXPECT_EQ(t.Option0, 7u);
          EXPECT_EQ(t.Tail2, 8u);
        },
        [&source](const qivflt::CQivFltUserParams& t) { ExpectUserParams(t, source); });
  }
  {
    SCOPED_TRACE("anti-malware report event");
    cAntiMalwareReportEvent source;
    // Five entries against the target's one, so the ranges and ScanTexts2 have to take in more
    // than they hold.
    FillEvent(source, "s", 5);
    CopyUnderFaults<cAntiMalwareReportEvent>(
        source, true, [](cAntiMalwareReportEvent& t) { FillEvent(t, "t", 1); },
        [](const cAntiMalwareReportEvent& t, tERROR err) {
          EXPECT_EQ(t.ObjectHash, 0x1122334455667788ull);
          // The nested record is demanded only when the copy reported success. After an error
          // nothing is assumed about it until the second copy, where ExpectEvent requires it.
          if (err == 0) {
            EXPECT_TRUE(t.ProtectionSettings.ScanExtra);
          }
        },
        [&source](const cAntiMalwareReportEvent& t) { ExpectEvent(t, source); });
  }
  {
    SCOPED_TRACE("local-database report");
    cAntispamLocalDbReport source;
    Put(source.ReportUser, "user");
    Put(source.ReportName, "name");
    Put(source.ReportMime, "mime");
    source.LocalDbId = 5;
    // The argument `false` says that this record has no vectors, so Assign must return 0 for each
    // failing allocation in turn.
    CopyUnderFaults<cAntispamLocalDbReport>(
        source, false, [](cAntispamLocalDbReport& t) { Put(t.ReportName, "old"); },
        [](const cAntispamLocalDbReport& t, tERROR err) {
          EXPECT_EQ(err, 0) << "strings and buffers never fail the copy";
          EXPECT_EQ(t.LocalDbId, 5u);
          // If the allocation that failed was the one for this string, the old text stays;
          // otherwise the new one is there. The second copy then has to deliver "name" in either
          // case.
          const std::string name = Text(t.ReportName);
          EXPECT_TRUE(name == "old" || name == "name") << name;
        },
        [](const cAntispamLocalDbReport& t) {
          EXPECT_EQ(Text(t.ReportUser), "user");
          EXPECT_EQ(Text(t.ReportName), "name");
          EXPECT_EQ(Bytes(t.ReportMime), "mime");
        });
  }
}

}  // namespace
