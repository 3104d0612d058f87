/*
 * Checks two things about the string functions as a group: the lookup by number and the refusal of
 * unusable arguments. The lookup must return the address of the matching function, or null for
 * zero and for numbers that belong to other host functions. The refusal table then calls the
 * functions directly with null pointers or contradictory strings and expects the same error code
 * from each row.
 */
#include <gtest/gtest.h>

#include "host/base/string_functions.h"
#include "host_string_support.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace {

using StringFunctionTable = HeapBalancedTest;

TEST_F(StringFunctionTable, AnswersEachNumberOfInterface38AndNullForOthers) {
  struct Case {
    tDWORD number;
    // The functions have different signatures, so they are cast to one pointer type just for
    // comparing addresses; nothing is called through it.
    tFuncPtr fn;
  };
  const Case cases[] = {
      {ts::kHfStringReplace, reinterpret_cast<tFuncPtr>(&host::StrReplace)},
      {ts::kHfStringCompare, reinterpret_cast<tFuncPtr>(&host::StrCompare)},
      {ts::kHfStringFind, reinterpret_cast<tFuncPtr>(&host::StrFind)},
      {ts::kHfStringCopyOut, reinterpret_cast<tFuncPtr>(&host::StrCopyOut)},
      {ts::kHfStringRuleTransform, reinterpret_cast<tFuncPtr>(&host::StrRuleTransform)},
      {0, nullptr},
      {ts::kHfTraceOutput, nullptr},
      {ts::kHfCurrentTime, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(host::FindStringFunction(c.number), c.fn);
  }
}

// A string whose words contradict each other must be refused, not read.
tHostString LongerThanItsCapacity() {
  // Static because the returned struct only points at the text, and a local array would be gone by
  // the time the caller uses it.
  static tWCHAR text[] = u"ab";
  return tHostString{text, 5, 2};
}
tHostString LengthWithoutText() {
  return tHostString{nullptr, 3, 3};
}

TEST_F(StringFunctionTable, RefusesNullAndInconsistentArguments) {
  struct Case {
    const char* what;
    // A lambda without captures converts to a plain function pointer, which lets calls with
    // different argument lists share one table.
    tERROR (*call)();
  };
  const Case cases[] = {
      {"replace, null string", [] { return host::StrReplace(nullptr, 0, 0, "a", 0, ts::cpAnsi); }},
      {"replace, length above capacity",
       [] {
         tHostString s = LongerThanItsCapacity();
         return host::StrReplace(&s, 0, 0, "a", 0, ts::cpAnsi);
       }},
      {"compare, null string",
       [] {
         int32_t r = 0;
         return host::StrCompare(nullptr, 0, ts::kStrWhole, "a", 0, ts::cpAnsi, 0, &r);
       }},
      {"compare, length without text",
       [] {
         tHostString s = LengthWithoutText();
         // A null result word is acceptable to StrCompare, so the string alone causes the refusal.
         return host::StrCompare(&s, 0, ts::kStrWhole, "a", 0, ts::cpAnsi, 0, nullptr);
       }},
      {"find, null string",
       [] {
         tDWORD at = 0;
         return host::StrFind(nullptr, 0, ts::kStrWhole, "a", 0, ts::cpAnsi, 0, &at);
       }},
      {"find, null out position",
       [] {
         // A valid empty string, which leaves the missing out position as the sole reason to
         // refuse.
         tHostString s{nullptr, 0, 0};
         return host::StrFind(&s, 0, ts::kStrWhole, "a", 0, ts::cpAnsi, 0, nullptr);
       }},
      {"find, length above capacity",
       [] {
         tHostString s = LongerThanItsCapacity();
         tDWORD at = 0;
         return host::StrFind(&s, 0, ts::kStrWhole, "a", 0, ts::cpAnsi, 0, &at);
       }},
      {"copy out, null buffer with a size",
       [] {
         tDWORD written = 0;
         // A null buffer is a size query only when its size is 0; claiming 8 bytes behind it is a
         // contradiction.
         return host::StrCopyOut(nullptr, 8, ts::cpAnsi, u"a", 0, ts::cpUnicode, 0, &written);
       }},
      {"rule transform, null string", [] { return host::StrRuleTransform(nullptr); }},
      {"rule transform, length without text",
       [] {
         tHostString s = LengthWithoutText();
         return host::StrRuleTransform(&s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), ts::errParameterInvalid);
  }
}

}  // namespace
