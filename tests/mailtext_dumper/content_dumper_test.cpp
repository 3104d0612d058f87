// The content dumper: records byte for byte, the file name, the shared sequence number, the
// folder rules, and a dumper that is off.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "dumper_fixture.h"
#include "host/yra/io.h"
#include "plugin/mailtext/content_dumper.h"
#include "sdk/tessel/io.h"
#include "sdk/tessel/result_codes.h"
#include "win32.h"

namespace dumper_test {
namespace {

using antispam_impl::CContentDumper;

// A data stream over bytes: the method table of interface 10, under a class id of the test's
// own so that it never stands in for the host's real streams.
constexpr tIID kStreamIid = 0x7E570010;

// The state behind one stream object. The test creates the object through the host first and then
// fills in the bytes through ImplAs.
class BytesStream : public host::HostClass::Impl {
 public:
  std::string bytes;
};

// The table's functions are static and get just the object handle, so each call finds its bytes by
// way of the current host. A host has to be current whenever a stream method runs.
class BytesStreamClass : public host::HostClass {
 public:
  const void* Methods() const override { return &kMethods; }
  std::unique_ptr<Impl> Create(hOBJECT) override { return std::make_unique<BytesStream>(); }

 private:
  static BytesStream& Of(hOBJECT io) { return *host::Host::Current()->ImplAs<BytesStream>(io); }
  static tERROR TS_CALL SeekRead(hOBJECT io, tDWORD* read, tQWORD offset, void* buffer,
                                 tDWORD size) {
    const std::string& b = Of(io).bytes;
    // At or past the end the count is 0, which is reported as success and not as an error. Testing
    // the offset first keeps the unsigned subtraction from wrapping. With 10 bytes, offset 8 and
    // size 5, n is 2.
    const size_t n = offset < b.size() ? std::min<size_t>(size, b.size() - offset) : 0;
    std::copy_n(b.data() + offset, n, static_cast<char*>(buffer));
    if (read) *read = static_cast<tDWORD>(n);
    return ts::kOk;
  }
  static tERROR TS_CALL GetSize(hOBJECT io, tQWORD* size) {
    *size = Of(io).bytes.size();
    return ts::kOk;
  }
  // Only reading at an offset and asking for the size are provided. The other slots are null, so a
  // dumper that came to need one of them would crash here.
  static constexpr tIOMethods kMethods = {&SeekRead, nullptr, &GetSize, nullptr, nullptr};
};

class ContentDumper : public HostTest {
 protected:
  // The base goes first because dir_ is used below. The sequence counter outlives a single dumper,
  // so it is reset for the tests that expect numbers from 1. The dump folder is only named here;
  // creating it is left to the dumper.
  void SetUp() override {
    HostTest::SetUp();
    antispam_impl::ResetDumpSequenceForTesting();
    dumps_ = dir_ / "dumps";
    folder_ = Str(FolderText(dumps_));
  }
  void TearDown() override {
    // The member itself is destroyed after TearDown has run, so its string is let go by hand while
    // the base fixture is still set up.
    folder_ = as::HostString();
    HostTest::TearDown();
  }

  std::unique_ptr<CContentDumper> MakeDumper(std::u16string_view component = u"check_body",
                                             tBOOL enabled = 1) {
    return std::make_unique<CContentDumper>(folder_, component, enabled);
  }

  // The one file in the dump folder, read after its dumper is gone.
  std::string OnlyDumpFile() {
    // A wrong count is recorded as a failure and answered with an empty string, so files[0] is
    // never read from an empty list.
    const std::vector<fs::path> files = FilesIn(dumps_);
    EXPECT_EQ(files.size(), 1u);
    return files.size() == 1 ? ReadFile(files[0]) : std::string();
  }

  fs::path dumps_;
  as::HostString folder_;
};

// The fill constructor of std::string repeats a single char, and the two-byte UTF-8 units used
// below need more than that.
std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The bytes include those that text handling would spoil: a zero at 0, an LF at 38 and a CR at 75.
// The quotient i / 251 shifts the sequence, so blocks 256 bytes apart differ and a repeated or
// swapped piece is noticed.
std::string Binary(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

TEST_F(ContentDumper, WritesEachRecordByteForByte) {
  // One byte of the buffer is left for the terminator; the cut lengths below are counted from this
  // figure.
  const size_t kLine = CContentDumper::kLineBuffer - 1;  // room for a whole line
  // Three full chunks and a partial one of 17 bytes, so the copy loop has to handle both.
  const std::string binary = Binary(3 * CContentDumper::kContentChunk + 17);
  struct Case {
    const char* name;
    std::function<void(CContentDumper&)> write;
    std::string expected;
  };
  // These helpers return a writer that runs later, once a dumper exists. They capture their
  // arguments by value because the parameters are gone by then.
  auto section = [](std::u16string text) {
    return [text](CContentDumper& d) { EXPECT_TRUE(d.WriteSection(Str(text))); };
  };
  auto value = [](const char* key, std::u16string text) {
    return [key, text](CContentDumper& d) { EXPECT_TRUE(d.WriteValue(key, Str(text))); };
  };
  auto content = [](std::string bytes, host::IOFaults faults = {}) {
    return [bytes, faults](CContentDumper& d) {
      host::Ref<host::MemoryIO> io = host::MemoryIO::Create(bytes);
      io->SetFaults(faults);
      // True is expected even where the stream delivers too little or its reads fail. The header
      // carries the size the stream reported, not the bytes that followed: "size = 100" stands
      // above ten bytes.
      EXPECT_TRUE(d.WriteContent(io.get()));
    };
  };
  host::IOFaults short_reads;
  short_reads.max_read = 1000;
  host::IOFaults shorter_than_said;
  shorter_than_said.reported_size = 100;
  host::IOFaults failing_reads;
  failing_reads.read = ts::errUnexpected;

  // The cut lengths come from the fixed parts of a line. "URL = " and the line end take 8 bytes,
  // leaving kLine - 8. The brackets and line end of a section take 4, and the rest is halved for
  // two-byte characters, an odd byte staying unused. "K = " and the line end take 6, so kLine - 9
  // letters leave 3 bytes: too few for the four-byte pair, but enough for a three-byte replacement
  // character.
  const Case cases[] = {
      {"section", section(u"Check Body"), "[Check Body]\r\n"},
      {"empty section", section(u""), "[]\r\n"},
      {"section in the host's narrow page", section(u"Gr\u00fc\u00dfe"),
       "[Gr\xc3\xbc\xc3\x9f"
       "e]\r\n"},
      {"value", value("From", u"a@b.example"), "From = a@b.example\r\n"},
      {"empty value", value("Subject", u""), "Subject = \r\n"},
      {"content", content("abc"), "[IO data, size = 3]\r\nabc\r\n"},
      {"empty content", content(""), "[IO data, size = 0]\r\n\r\n"},
      {"binary content over several chunks", content(binary),
       "[IO data, size = " + std::to_string(binary.size()) + "]\r\n" + binary + "\r\n"},
      {"content read in short pieces", content(binary, short_reads),
       "[IO data, size = " + std::to_string(binary.size()) + "]\r\n" + binary + "\r\n"},
      {"content shorter than its size", content("0123456789", shorter_than_said),
       "[IO data, size = 100]\r\n0123456789\r\n"},
      {"content whose reads fail", content("abc", failing_reads), "[IO data, size = 3]\r\n\r\n"},
      {"records in the order written",
       [&](CContentDumper& d) {
         // The second pair of parentheses runs the returned writer on the one shared dumper. The
         // last content is itself a CR LF, so two line ends follow its header line.
         section(u"Check Body")(d);
         value("To", u"x@y")(d);
         content("\r\n")(d);
       },
       "[Check Body]\r\nTo = x@y\r\n[IO data, size = 2]\r\n\r\n\r\n"},
      // Too long for the line buffer: cut so that the line, its end included, just fits.
      {"long value", value("URL", std::u16string(2000, u'x')),
       "URL = " + std::string(kLine - 8, 'x') + "\r\n"},
      {"long section cut between characters", section(std::u16string(1000, u'\u00fc')),
       "[" + Repeat("\xc3\xbc", (kLine - 4) / 2) + "]\r\n"},
      // Half a pair would fit as a replacement character; the pair goes as a whole.
      {"long value cut before a surrogate pair",
       value("K", std::u16string(kLine - 9, u'x') + u"\U0001F600"),
       "K = " + std::string(kLine - 9, 'x') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope destroys the dumper, and with it closes the file, before the contents are
      // compared.
      auto dumper = MakeDumper();
      ASSERT_TRUE(dumper->IsOn());
      c.write(*dumper);
    }
    EXPECT_EQ(OnlyDumpFile(), c.expected);
    // The next case again expects a single file and a folder that its dumper has to create.
    fs::remove_all(dumps_);
  }
}

TEST_F(ContentDumper, WritesContentOfAHostDataStream) {
  // Registering the class lets the host create the stream by id, so the dumper reaches it through
  // an object handle and not through the IIO overload.
  host_.RegisterHostClass(kStreamIid, 0, std::make_shared<BytesStreamClass>());
  hOBJECT io = nullptr;
  ASSERT_EQ(host_.Root()->sys->CreateObjectQuick(host_.Root(), &io, kStreamIid, 0, 0), 0);
  const std::string bytes = Binary(CContentDumper::kContentChunk + 1);
  host_.ImplAs<BytesStream>(io)->bytes = bytes;
  // A live object of another interface: the dumper has to notice that it is no data stream before
  // calling through its method table.
  hOBJECT not_a_stream = nullptr;
  ASSERT_EQ(
      host_.Root()->sys->CreateObjectQuick(host_.Root(), &not_a_stream, ts::IID_STRINGOBJ, 0, 0),
      0);
  {
    auto dumper = MakeDumper();
    EXPECT_TRUE(dumper->WriteContent(io));
    EXPECT_FALSE(dumper->WriteContent(not_a_stream));
    // A bare nullptr would fit both overloads; the casts pick one each, and both must refuse it.
    EXPECT_FALSE(dumper->WriteContent(static_cast<hOBJECT>(nullptr)));
    EXPECT_FALSE(dumper->WriteContent(static_cast<yra::IIO*>(nullptr)));
  }
  // Only the good stream left a record. The three refused calls wrote nothing, not even a header
  // line.
  EXPECT_EQ(OnlyDumpFile(),
            "[IO data, size = " + std::to_string(bytes.size()) + "]\r\n" + bytes + "\r\n");
  host_.Root()->sys->CloseObject(io);
  host_.Root()->sys->CloseObject(not_a_stream);
}

// The fields of a dump file name; the time fields in the order they are compared.
struct NameFields {
  int sequence = 0;
  std::tuple<int, int, int, int, int, int, int> time;  // year, month, day, h, m, s, ms
};

// The name holds day, month and year in that order, in groups 2 to 4. They are turned round to
// year, month, day, so that comparing two tuples compares two moments. A name that does not match
// as a whole gives nullopt.
std::optional<NameFields> ParseName(const std::string& name, const std::string& component) {
  const std::regex pattern(
      "cont_" + component +
      R"(_(\d+)_(\d{2})-(\d{2})-(\d{4})-(\d{2})\.(\d{2})\.(\d{2})\.(\d{3})\.txt)");
  std::smatch m;
  if (!std::regex_match(name, m, pattern)) return std::nullopt;
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  return NameFields{n(1), {n(4), n(3), n(2), n(5), n(6), n(7), n(8)}};
}

// Local time down to the millisecond, the same clock and precision as the file name, in the field
// order of NameFields::time.
std::tuple<int, int, int, int, int, int, int> Now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

TEST_F(ContentDumper, NamesFilesWithComponentSequenceNumberAndLocalTime) {
  const char* components[] = {"check_body", "train_body", "train_statistics"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(components[i]);
    const auto before = Now();
    const std::u16string component(components[i], components[i] + std::strlen(components[i]));
    // The temporary dumper is gone at the end of this statement. It wrote no record, yet its file
    // must exist: the constructor makes the file, not the first write.
    MakeDumper(component);
    const auto after = Now();
    const std::vector<fs::path> files = FilesIn(dumps_);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    const std::optional<NameFields> fields = ParseName(name, components[i]);
    ASSERT_TRUE(fields) << name;
    EXPECT_EQ(fields->sequence, i + 1);  // one counter for every component, from 1
    // The bounds are inclusive because all three times can fall within the same millisecond.
    EXPECT_LE(before, fields->time) << name;
    EXPECT_LE(fields->time, after) << name;
    fs::remove_all(dumps_);
  }
}

TEST_F(ContentDumper, KeepsFilesInsideTheFolderWhateverTheComponentName) {
  struct Case {
    const char* name;
    std::u16string component;
    std::string expected_component;  // as it appears in the file name
  };
  // Dots survive, as they are harmless once each separator has become an underscore. An overlong
  // component is shortened and the rest of the name kept whole: 1 is the terminator, 5 is "cont_",
  // and 30 is "_", a one-digit number, "_", 23 characters of date and time, and ".txt".
  const Case cases[] = {
      {"parent folder", u"../../escaped", ".._.._escaped"},
      {"separators and a drive", u"C:\\x/y", "C__x_y"},
      {"characters no file system takes", u"a*b?c\"d<e>f|g\th", "a_b_c_d_e_f_g_h"},
      {"too long for the name buffer", std::u16string(200, u'n'),
       std::string(CContentDumper::kFileNameBuffer - 1 - 5 - 30, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto dumper = MakeDumper(c.component);
      EXPECT_TRUE(dumper->WriteSection(Str(u"s")));
    }
    const std::vector<fs::path> files = FilesIn(dumps_);
    ASSERT_EQ(files.size(), 1u);
    // The dump folder is the one entry expected here; a component that climbed out of it would add
    // a second.
    EXPECT_EQ(FilesIn(dir_).size(), 1u) << "nothing beside the dump folder";
    const std::string name = files[0].filename().string();
    EXPECT_LE(name.size(), CContentDumper::kFileNameBuffer - 1);
    EXPECT_TRUE(ParseName(name, c.expected_component)) << name;
    fs::remove_all(dumps_);
  }
}

TEST_F(ContentDumper, ConcurrentDumpersNeverShareASequenceNumber) {
  constexpr int kThreads = 8;
  constexpr int kDumpersPerThread = 25;
  // The folder is there beforehand, so the threads compete for sequence numbers and not for
  // creating it.
  ASSERT_TRUE(fs::create_directory(dumps_));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kDumpersPerThread; ++i) {
        CContentDumper dumper(folder_, u"check_body", 1);
        EXPECT_TRUE(dumper.WriteSection(Str(u"x")));
      }
    });
  }
  // All dumpers are destroyed once the threads are joined, so every file is closed before the
  // folder is listed.
  for (std::thread& t : threads) t.join();

  std::set<int> numbers;
  const std::vector<fs::path> files = FilesIn(dumps_);
  for (const fs::path& file : files) {
    const std::optional<NameFields> fields = ParseName(file.filename().string(), "check_body");
    ASSERT_TRUE(fields) << file;
    numbers.insert(fields->sequence);
  }
  EXPECT_EQ(files.size(), size_t{kThreads * kDumpersPerThread});  // no file made twice
  EXPECT_EQ(numbers.size(), files.size());
  // 8 * 25 gives 200 files. With 200 different numbers, a lowest of 1 and a highest of 200 mean
  // that none was skipped either.
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kDumpersPerThread);
}

TEST_F(ContentDumper, CreatesOnlyTheLastFolderLevel) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> prepare;
    fs::path folder;  // under the test folder
    bool on;
  };
  // A folder that cannot be made or used switches the dumper off; the constructor does not throw.
  // Each case starts from a fresh base folder, which the loop removes again.
  const Case cases[] = {
      {"new folder", [](const fs::path&) {}, "new", true},
      {"existing folder", [](const fs::path& b) { fs::create_directory(b / "old"); }, "old", true},
      {"missing parent", [](const fs::path&) {}, fs::path("missing") / "child", false},
      {"a file where the folder should be",
       [](const fs::path& b) { std::ofstream(b / "file") << "x"; }, "file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = dir_ / "levels";
    fs::create_directory(base);
    c.prepare(base);
    const fs::path folder = base / c.folder;
    {
      CContentDumper dumper(Str(FolderText(folder)), u"check_body", 1);
      EXPECT_EQ(dumper.IsOn(), c.on);
      EXPECT_EQ(dumper.WriteSection(Str(u"s")), c.on);
    }
    // The directory test comes first, so FilesIn is not called on a plain file or a missing path
    // in the cases that stay off.
    EXPECT_EQ(fs::is_directory(folder) && FilesIn(folder).size() == 1, c.on);
    EXPECT_FALSE(fs::exists(base / "missing")) << "a parent is never created";
    fs::remove_all(base);
  }
}

TEST_F(ContentDumper, TakesBothExistsErrorsAsSuccess) {
  struct Case {
    uint32_t win32_error;
    tERROR result;
  };
  // The two "exists" codes share one result, which is what lets an existing folder be used again.
  // A missing path maps elsewhere, so a missing parent remains a failure.
  const Case cases[] = {
      {ERROR_FILE_EXISTS, ts::errPlatformAlreadyExists},
      {ERROR_ALREADY_EXISTS, ts::errPlatformAlreadyExists},
      {ERROR_PATH_NOT_FOUND, ts::errPlatformUnspecified},
      {ERROR_ACCESS_DENIED, ts::errPlatformUnspecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.win32_error);
    EXPECT_EQ(antispam_impl::Win32ErrorToResult(c.win32_error), c.result);
  }
}

TEST_F(ContentDumper, OffAnswersFalseAndMakesNothing) {
  host::Ref<host::MemoryIO> io = host::MemoryIO::Create("abc");
  const as::HostString name = Str(u"Section");
  // Counted after io and name are made, so their own blocks and objects do not blur the
  // comparison. The folder text is already a host string from SetUp.
  const uint64_t allocations = host::Heap::Instance().AllocationCount();
  const size_t objects = host_.ObjectCount();
  host_.ClearMessages();
  {
    auto dumper = MakeDumper(u"check_body", 0);
    EXPECT_FALSE(dumper->IsOn());
    EXPECT_FALSE(dumper->WriteSection(name));
    EXPECT_FALSE(dumper->WriteValue("From", name));
    EXPECT_FALSE(dumper->WriteContent(io.get()));
    // The stream is not even asked for its size, so the on/off check has to come before any use of
    // the argument.
    EXPECT_EQ(io->Counts().get_size + io->Counts().read, 0u);
  }
  EXPECT_EQ(host::Heap::Instance().AllocationCount(), allocations) << "no host memory";
  EXPECT_EQ(host_.ObjectCount(), objects) << "no host object";
  EXPECT_TRUE(host_.Messages().empty()) << "no host message";
  EXPECT_FALSE(fs::exists(dumps_));
  // One that was switched on but could not make its folder behaves the same.
  CContentDumper failed(Str(FolderText(dir_ / "missing" / "child")), u"check_body", 1);
  // The switch was on, but the parent folder is missing. Callers see the same false answers and
  // need no separate error path.
  EXPECT_FALSE(failed.WriteSection(name));
  EXPECT_FALSE(failed.WriteValue("From", name));
  EXPECT_FALSE(failed.WriteContent(io.get()));
}

TEST_F(ContentDumper, ExpandsTheDefaultFolderThroughTheHost) {
  const fs::path trace_root = dir_ / "trace";
  // The folder is named but not created; the dumper has to make it after the host has replaced the
  // variable.
  host_.SetTraceRoot(trace_root.u16string());
  host_.ClearMessages();
  const size_t objects = host_.ObjectCount();
  {
    CContentDumper dumper(Str(u"%TraceRoot%"), u"check_body", 1);
    EXPECT_TRUE(dumper.WriteSection(Str(u"s")));
  }
  const std::vector<fs::path> files = FilesIn(trace_root);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(ParseName(files[0].filename().string(), "check_body"));
  EXPECT_EQ(ReadFile(files[0]), "[s]\r\n");

  const std::vector<host::SentMessage> sent = host_.Messages();
  // Expansion takes exactly one message, sent to the root object. The assertion stops the test
  // before sent[0] is read from an empty list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].object, host_.Root());
  EXPECT_EQ(sent[0].msg_class, ts::kMsgClassStringObject);
  EXPECT_EQ(sent[0].msg_id, ts::kMsgExpandVariables);
  EXPECT_NE(sent[0].ctx, nullptr);
  EXPECT_EQ(host_.ObjectCount(), objects) << "the string object is closed again";
}

TEST_F(ContentDumper, KeepsTheFolderTextWhenTheHostCannotExpandIt) {
  // Without a string object the text is used as it is: here a folder named like the variable.
  host_.faults().fail_create[ts::IID_STRINGOBJ] = ts::errNotFound;
  // Percent signs are legal in a file name, so the unexpanded text is itself a usable folder name.
  const fs::path literal = dir_ / "%TraceRoot%";
  {
    CContentDumper dumper(Str(FolderText(literal)), u"check_body", 1);
    // Failing to expand is no reason to switch off; the dumper carries on with the text it was
    // given.
    EXPECT_TRUE(dumper.IsOn());
  }
  EXPECT_EQ(FilesIn(literal).size(), 1u);
}

}  // namespace
}  // namespace dumper_test
