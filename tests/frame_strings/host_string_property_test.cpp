// Reading string properties of host objects into host strings.
#include <string>

#include "frame_strings_fixture.h"
#include "plugin/frame/host_string_property.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace {

// The digit after 0x20 carries the type: A is 10, a wide string, 9 a narrow string, 4 a number.
// ReadStringProperty accepts the first two and refuses the third.
constexpr tPROPID kWideProp = 0x20A01008;    // type 10
constexpr tPROPID kNarrowProp = 0x2090100B;  // type 9
constexpr tPROPID kNumberProp = 0x20401003;  // type 4

// Adds one host object to the common fixture, to carry the properties. It is a lock object, but
// its lock methods play no part here.
class StringProperties : public FrameStringsTest {
 protected:
  void SetUp() override {
    FrameStringsTest::SetUp();
    ASSERT_EQ(sys_->CreateObjectQuick(host_.Root(), &obj_, ts::IID_LOCKOBJ, 0, 0), 0);
  }
  void TearDown() override {
    // gtest runs TearDown also after a fatal failure in SetUp, when there may be no object to
    // close. The object goes before the base fixture is taken down.
    if (obj_) sys_->CloseObject(obj_);
    FrameStringsTest::TearDown();
  }

  // The byte count 0 lets the host measure the text up to its zero. A failing ASSERT leaves only
  // this helper, not the calling test.
  void SetWide(tPROPID id, const std::u16string& text) {
    ASSERT_EQ(sys_->SetString(obj_, nullptr, id, text.c_str(), 0, ts::cpUnicode), 0);
  }
  void SetNarrow(tPROPID id, const std::string& text) {
    ASSERT_EQ(sys_->SetString(obj_, nullptr, id, text.c_str(), 0, ts::cpAnsi), 0);
  }

  const tHostServices* sys_ = host_.Root()->sys;
  hOBJECT obj_ = nullptr;
};

// Rows differ in whether the text fits the capacity. When it does, the same buffer must be filled
// in place; otherwise the string grows and the whole text is read. Narrow properties are converted
// to UTF-16 on the way: the two bytes c3 bc become one character.
TEST_F(StringProperties, ReadTheTextIntoTheStringGrowingItWhenShort) {
  const std::u16string long_text(100, u'x');
  struct Case {
    const char* name;
    tPROPID id;
    const char* narrow;       // set as this narrow text when given, else as `text`
    std::u16string text;      // what reads back
    const char16_t* initial;  // the string before
    tDWORD initial_capacity;
    bool same_buffer;  // the text fits: read in place, no new buffer
  };
  const Case cases[] = {
      {"wide into empty", kWideProp, nullptr, u"wide text", u"", 0, false},
      {"narrow into empty", kNarrowProp, "narrow \xc3\xbc", u"narrow \u00fc", u"", 0, false},
      {"longer than the capacity", kWideProp, nullptr, long_text, u"abcd", 4, false},
      {"shorter than the text before", kWideProp, nullptr, u"xy", u"0123456789", 10, true},
      {"exactly the capacity", kWideProp, nullptr, u"12345678", u"ab", 8, true},
      {"empty text", kWideProp, nullptr, u"", u"abc", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.narrow) {
      SetNarrow(c.id, c.narrow);
    } else {
      SetWide(c.id, c.text);
    }
    as::HostString str = MakeString(c.initial, c.initial_capacity);
    const tWCHAR* before = str.raw().data;

    EXPECT_EQ(as::ReadStringProperty(obj_, str, c.id), 0);
    EXPECT_EQ(Text(str), c.text);
    ExpectTerminated(str);
    // Eight characters still fit capacity 8, because the terminator has its own place behind the
    // capacity.
    if (c.same_buffer) {
      EXPECT_EQ(str.raw().data, before);
      EXPECT_EQ(str.capacity(), c.initial_capacity);
    }
  }
}

// A number id is refused and an unset string answers the host's own code, and in both cases the
// old text survives.
TEST_F(StringProperties, RefuseIdsOfOtherTypesAndLeaveTheStringAlone) {
  SetWide(kWideProp, u"text");
  as::HostString str = MakeString(u"keep", 6);
  const tHostString before = str.raw();
  EXPECT_EQ(as::ReadStringProperty(obj_, str, kNumberProp), ts::errParameterInvalid);
  EXPECT_EQ(str.raw().data, before.data);
  EXPECT_EQ(str.capacity(), before.capacity);
  EXPECT_EQ(Text(str), u"keep");

  EXPECT_EQ(as::ReadStringProperty(obj_, str, kNarrowProp), ts::errPropertyNotFound);  // unset
  EXPECT_EQ(Text(str), u"keep");

  // The same number id was refused above. With a null object it succeeds, so the object is looked
  // at before the type of the id.
  EXPECT_EQ(as::ReadStringProperty(nullptr, str, kNumberProp), 0);  // no object: cleared
  EXPECT_EQ(str.length(), 0u);
  EXPECT_EQ(str.raw().data[0], 0);
}

TEST_F(StringProperties, AFailedGrowthKeepsTheStringAndPassesTheResultUp) {
  SetWide(kWideProp, std::u16string(50, u'y'));
  as::HostString str = MakeString(u"ab", 2);
  const tHostString before = str.raw();
  // Set after the property and the string exist, so it hits the growth from 2 to 50 characters.
  Heap().FailNthAllocation(1);
  EXPECT_EQ(as::ReadStringProperty(obj_, str, kWideProp), ts::errNoMemory);
  Heap().ClearFaults();
  EXPECT_EQ(str.raw().data, before.data);
  EXPECT_EQ(str.capacity(), before.capacity);
  EXPECT_EQ(Text(str), u"ab");
}

// An object whose host answers GetString from a script, for hosts that behave otherwise than
// the stand-in: one that fills what fits and still answers success, one that reports the
// size of a fixed-size store with zeros behind the text.
struct ScriptedObject {
  enum class Mode { kTruncating, kFixedStore };

  // Copies the real service table and replaces one entry, so the other services work as before.
  // The header points into this very instance, so a copy of the struct would still use the first
  // one's table.
  explicit ScriptedObject(const tHostServices* real) : services(*real) {
    services.GetString = &GetString;
    header.sys = &services;
    current = this;
  }
  ~ScriptedObject() { current = nullptr; }
  hOBJECT handle() { return &header; }

  // Reports the full size and answers 0 even when only a part was copied, so the caller can notice
  // the shortage only by comparing sizes. With a null buffer it just measures.
  static tERROR TS_CALL GetString(hOBJECT, tDWORD* out_size, tPROPID, void* buffer, tDWORD bytes,
                                  tCODEPAGE) {
    // The service is a plain function without a this pointer, so it finds its script through the
    // static pointer. Only one ScriptedObject may therefore live at a time.
    ScriptedObject& self = *current;
    ++self.reads;
    // Works on a copy, so padding or terminating the text does not change the script for the next
    // read.
    std::u16string stored = self.text;
    if (self.mode == Mode::kFixedStore)
      stored.resize(self.store_chars, u'\0');
    else
      stored.push_back(u'\0');
    const auto needed = static_cast<tDWORD>(stored.size() * 2);
    if (buffer) std::memcpy(buffer, stored.data(), std::min(needed, bytes));
    *out_size = needed;
    return 0;
  }

  tObjectHeader header{};
  tHostServices services;
  Mode mode = Mode::kTruncating;
  std::u16string text;
  size_t store_chars = 0;
  int reads = 0;
  static inline ScriptedObject* current = nullptr;
};

// A second read is expected exactly when the reported size exceeds the buffer. "abcdefg" with its
// zero takes 16 bytes and capacity 3 gives (3 + 1) * 2 = 8, so the string grows and reads again.
// The unterminated store reports 7 * 2 = 14 bytes, just what capacity 6 offers with the
// terminator's place, so one read is enough and the seventh character gives way to the zero.
TEST_F(StringProperties, TrustTheReportedSizeOverTheAnswerAndStopAtTheFirstZero) {
  struct Case {
    const char* name;
    ScriptedObject::Mode mode;
    size_t store_chars;
    tDWORD initial_capacity;
    int expected_reads;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"truncating host", ScriptedObject::Mode::kTruncating, 0, 3, 2, u"abcdefg"},
      {"fixed store that fits", ScriptedObject::Mode::kFixedStore, 16, 20, 1, u"abcdefg"},
      {"fixed store beyond the buffer", ScriptedObject::Mode::kFixedStore, 16, 4, 2, u"abcdefg"},
      // The store fills the whole buffer and holds no zero: the capacity ends the text.
      {"unterminated store", ScriptedObject::Mode::kFixedStore, 7, 6, 1, u"abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew in each round, so the read counter starts at 0 and the static pointer is free
    // again.
    ScriptedObject scripted(sys_);
    scripted.mode = c.mode;
    scripted.text = u"abcdefg";
    scripted.store_chars = c.store_chars;
    as::HostString str = MakeString(u"", c.initial_capacity);

    EXPECT_EQ(as::ReadStringProperty(scripted.handle(), str, kWideProp), 0);
    EXPECT_EQ(Text(str), c.expected);
    ExpectTerminated(str);
    EXPECT_EQ(scripted.reads, c.expected_reads);
  }
}

}  // namespace
