/*
 * Checks the text, copying and throw site of the framework exceptions. A table holds one exception
 * per row behind the common base class, and the tests read its class name and description, then
 * clone and throw it with a nested exception attached. Separate cases cover the full display text
 * with unusual file names and line numbers, and the recording of the site by the throw macro and
 * by LogicError.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "plugin/frame/exceptions.h"

namespace {

using yra::Exception;

constexpr tERROR Rc(uint32_t code) {
  return static_cast<tERROR>(code);
}

// Builds each exception with the fixed site x(29) and hands it out as the base type, so that the
// table can mix classes while the dynamic type stays the one under test.
template <class E, class... Args>
std::shared_ptr<const Exception> Make(Args&&... args) {
  return std::make_shared<const E>("x", 29, std::forward<Args>(args)...);
}

struct TextCase {
  const char* name;
  std::shared_ptr<const Exception> exception;
  const char* what;
  const char16_t* description;
};

// Codes and iids print as eight lowercase hex digits with leading zeros, so 0xA gives 0x0000000a
// and iid 0xABCD gives 0x0000abcd. A description given along with a code comes first, followed by
// a colon.
const TextCase kTexts[] = {
    {"code only", Make<yra::ResultCodeException>(Rc(0x8000004C)), "ResultCodeException",
     u"0x8000004c (Not found)"},
    {"code after description", Make<yra::ResultCodeException>(Rc(0x80000046), u"opening"),
     "ResultCodeException", u"opening: 0x80000046 (Invalid argument)"},
    {"leading zeros", Make<yra::ResultCodeException>(Rc(0x0000000A)), "ResultCodeException",
     u"0x0000000a (Unknown result code)"},
    {"check result", Make<yra::CheckResultFailedException>(Rc(0x8001010A)),
     "CheckResultFailedException", u"0x8001010a (Unknown platform result code)"},
    {"tracer query", Make<yra::GetInterfaceException>(0x6EF3329Bu, Rc(0x8000004C)),
     "GetInterfaceException", u"0x8000004c (Not found): iid = 0x6ef3329b"},
    {"small iid", Make<yra::GetInterfaceException>(0xABCDu, Rc(0x80010101)),
     "GetInterfaceException", u"0x80010101 (Invalid handle): iid = 0x0000abcd"},
    {"check", Make<yra::CheckFailedException>(u"why"), "CheckFailedException", u"why"},
    {"check without text", Make<yra::CheckFailedException>(), "CheckFailedException", u""},
    {"require", Make<yra::RequireViolation>(u"pre"), "RequireViolation", u"pre"},
    {"invariant", Make<yra::InvariantViolation>(), "InvariantViolation", u""},
    {"ensure", Make<yra::EnsureViolation>(u"post"), "EnsureViolation", u"post"},
};

TEST(FrameworkException, NamesItsClassAndDescribesItself) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.exception->what(), c.what);
    EXPECT_EQ(c.exception->DescriptionText(), c.description);
  }
}

// typeid on a reference yields the dynamic type, so a copy sliced to a base class fails here. The
// nested exceptions must match in type and text but live at different addresses, which proves a
// deep copy.
void ExpectSame(const Exception& copy, const Exception& original) {
  EXPECT_EQ(typeid(copy), typeid(original));
  EXPECT_EQ(copy.DescriptionText(), original.DescriptionText());
  EXPECT_EQ(copy.File(), original.File());
  EXPECT_EQ(copy.Line(), original.Line());
  // Stops this helper before the null pointer would be dereferenced below; the calling test goes
  // on with its next check.
  ASSERT_NE(copy.Nested(), nullptr);
  EXPECT_NE(copy.Nested(), original.Nested());
  EXPECT_EQ(typeid(*copy.Nested()), typeid(*original.Nested()));
  EXPECT_EQ(copy.Nested()->DescriptionText(), original.Nested()->DescriptionText());
}

TEST(FrameworkException, CloneAndThrowKeepTheMostDerivedClassAndANestedCopy) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.name);
    auto e = c.exception->Clone();
    // The table entries are const and shared between tests, so the nested exception is attached to
    // a clone.
    e->SetNested(yra::GetInterfaceException("y", 7, 0xF0B820EC, Rc(0x8000004B)));
    ExpectSame(*e->Clone(), *e);
    try {
      e->Throw();
    } catch (const Exception& thrown) {
      ExpectSame(thrown, *e);
    }
  }
}

struct DisplayCase {
  const char* file;
  int32_t line;
  const char16_t* text;
};

// File names are read as UTF-8: the cut-off sequence after "bad" turns into U+FFFD, and the
// four-byte one becomes a single character outside the basic plane. Line numbers print as signed
// values, so -1 stays -1.
const DisplayCase kDisplays[] = {
    {"x", 29, u"CheckResultFailedException - 0x80000046 (Invalid argument). At x(29) "},
    {"src/d\xC3\xA9j\xC3\xA0.cpp", -1,
     u"CheckResultFailedException - 0x80000046 (Invalid argument). At src/d\u00e9j\u00e0.cpp(-1) "},
    {"bad\xC3", 0, u"CheckResultFailedException - 0x80000046 (Invalid argument). At bad\uFFFD(0) "},
    {"\xF0\x9F\x93\xA7", 2147483647,
     u"CheckResultFailedException - 0x80000046 (Invalid argument). At \U0001F4E7(2147483647) "},
};

TEST(FrameworkException, DisplaysClassDescriptionAndThrowSite) {
  for (const auto& c : kDisplays) {
    SCOPED_TRACE(c.file);
    const yra::CheckResultFailedException e(c.file, c.line, Rc(0x80000046));
    EXPECT_EQ(e.DisplayText(), c.text);
  }
}

TEST(FrameworkException, ThrowMacroRecordsItsSite) {
  int line = 0;
  try {
    // The throw must stay on the very next line, or the expected number is off.
    line = __LINE__ + 1;
    YRA_THROW(yra::CheckFailedException);
  } catch (const yra::CheckFailedException& e) {
    EXPECT_EQ(e.File(), __FILE__);
    EXPECT_EQ(e.Line(), line);
  }
  try {
    line = __LINE__ + 1;
    YRA_THROW(yra::CheckResultFailedException, Rc(0x80000046), u"opening");
  } catch (const yra::CheckResultFailedException& e) {
    EXPECT_EQ(e.Line(), line);
    EXPECT_EQ(e.DescriptionText(), u"opening: 0x80000046 (Invalid argument)");
  }
}

TEST(LogicError, IsItsDescriptionAndRemembersTheThrowSite) {
  const int line = __LINE__ + 1;
  // No site is passed, yet the object reports this line, so the declaration has to stay directly
  // below the computed line number.
  const yra::LogicError e("Released object access attempt");
  EXPECT_STREQ(e.what(), "Released object access attempt");
  EXPECT_STREQ(e.File(), __FILE__);
  EXPECT_EQ(e.Line(), line);
}

}  // namespace
