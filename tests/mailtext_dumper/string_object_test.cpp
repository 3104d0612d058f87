// The host's string objects and the expansion of its variables in them.
#include <vector>

#include "dumper_fixture.h"
#include "host/components/string_object.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace dumper_test {
namespace {

TEST(ExpandVariables, ReplacesTraceRootAndNothingElse) {
  const std::u16string root = u"/traces/";
  struct Case {
    std::u16string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"%TraceRoot%", root},
      {u"%traceroot%dumps/", root + u"dumps/"},
      {u"a%TRACEROOT%b%TraceRoot%", u"a" + root + u"b" + root},
      {u"%Other%", u"%Other%"},
      {u"%Other%TraceRoot%", u"%Other" + root},  // a closing sign may open the next name
      {u"%%TraceRoot%", u"%" + root},
      {u"%TraceRoot", u"%TraceRoot"},
      {u"50%", u"50%"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(host::ExpandVariables(c.text, root), c.expected);
  }
  // A replacement is not expanded again.
  EXPECT_EQ(host::ExpandVariables(u"%TraceRoot%", u"%TraceRoot%"), u"%TraceRoot%");
}

class StringObjects : public HostTest {
 protected:
  hOBJECT NewStringObject(std::u16string_view text) {
    hOBJECT obj = nullptr;
    EXPECT_EQ(sys_->CreateObjectQuick(host_.Root(), &obj, ts::IID_STRINGOBJ, 0, 0), 0);
    const std::u16string copy(text);
    EXPECT_EQ(sys_->SetString(obj, nullptr, ts::pgSTRINGOBJ_TEXT, copy.c_str(), 0, ts::cpUnicode),
              0);
    return obj;
  }
  std::u16string TextOf(hOBJECT obj) {
    std::vector<char16_t> buffer(512);
    tDWORD size = 0;
    EXPECT_EQ(sys_->GetString(obj, &size, ts::pgSTRINGOBJ_TEXT, buffer.data(),
                              static_cast<tDWORD>(buffer.size() * 2), ts::cpUnicode),
              0);
    return buffer.data();
  }
  tERROR Expand(hOBJECT on, hOBJECT ctx) {
    return sys_->SendMsg(on, ts::kMsgClassStringObject, ts::kMsgExpandVariables, ctx, nullptr,
                         nullptr);
  }

  const tHostServices* sys_ = host_.Root()->sys;
};

TEST_F(StringObjects, ExpandTheirTextWhenAskedThroughTheRoot) {
  host_.SetTraceRoot(u"/var/trace/");
  hOBJECT str = NewStringObject(u"%TraceRoot%dumps/");
  EXPECT_EQ(Expand(host_.Root(), str), 0);
  EXPECT_EQ(TextOf(str), u"/var/trace/dumps/");

  // Only the root answers; another object's receivers are the plug-in's business.
  hOBJECT other = NewStringObject(u"%TraceRoot%");
  EXPECT_EQ(Expand(str, other), 0);
  EXPECT_EQ(TextOf(other), u"%TraceRoot%");

  // A context that is no string object is refused and left alone.
  hOBJECT lock = nullptr;
  ASSERT_EQ(sys_->CreateObjectQuick(host_.Root(), &lock, ts::IID_LOCKOBJ, 0, 0), 0);
  EXPECT_EQ(Expand(host_.Root(), lock), ts::errObjectBadType);
  EXPECT_EQ(Expand(host_.Root(), nullptr), ts::errObjectBadType);

  for (hOBJECT obj : {str, other, lock}) sys_->CloseObject(obj);
}

TEST_F(StringObjects, TraceRootAlwaysEndsWithASeparator) {
  const std::u16string def = host_.TraceRoot();
  ASSERT_FALSE(def.empty());
  EXPECT_TRUE(fs::is_directory(fs::path(def))) << "the default is the temporary folder";
  const char16_t separator = static_cast<char16_t>(fs::path::preferred_separator);
  EXPECT_TRUE(def.back() == u'/' || def.back() == separator);
  struct Case {
    std::u16string set;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"/t/", u"/t/"},
      {u"/t", std::u16string(u"/t") + separator},
  };
  for (const Case& c : cases) {
    host_.SetTraceRoot(c.set);
    EXPECT_EQ(host_.TraceRoot(), c.expected);
  }
}

}  // namespace
}  // namespace dumper_test
