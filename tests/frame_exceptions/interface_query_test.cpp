/*
 * Checks the helpers that turn failed interface queries, failed result codes and false conditions
 * into exceptions. Each failure test compares the recorded file and line with its own call, so the
 * site must be that of the caller and not of the helper. The scripted locator supplies the query
 * answers and counts references.
 */
#include <gtest/gtest.h>

#include "plugin/frame/interface_query.h"
#include "scripted_tracer.h"

namespace {

constexpr tERROR Rc(uint32_t code) {
  return static_cast<tERROR>(code);
}

TEST(GetInterface, AnswersTheObjectWithOneReference) {
  as_test::ScriptedLocator locator;
  yra::ITracer* tracer = as::GetInterface<yra::ITracer>(locator, yra::IID_TRACER);
  EXPECT_EQ(tracer, &locator.tracer);
  // The reference added by the query is passed on to the caller, neither dropped nor doubled.
  EXPECT_EQ(locator.tracer.references, 1);
  EXPECT_EQ(locator.queried, std::vector<yra::iid_t>{yra::IID_TRACER});
}

struct QueryFailure {
  const char* name;
  tERROR answer;
  bool without_object;
  yra::iid_t iid;
  tERROR thrown;
};

// In the second row the scripted answer is success, but the locator refuses any iid other than the
// tracer's. In the third the query succeeds with a null object, which GetInterface has to report
// as errUnexpected and not return.
const QueryFailure kQueryFailures[] = {
    {"not found", Rc(0x8000004C), false, yra::IID_TRACER, Rc(0x8000004C)},
    {"not supported", ts::kOk, false, yra::IID_UPDATER, ts::errInterfaceNotSupported},
    {"success without object", ts::kOk, true, yra::IID_TRACER, ts::errUnexpected},
};

TEST(GetInterface, ThrowsTheIidAndCodeAtTheCallersSite) {
  for (const auto& c : kQueryFailures) {
    SCOPED_TRACE(c.name);
    as_test::ScriptedLocator locator;
    locator.answer = c.answer;
    locator.answer_without_object = c.without_object;
    int line = 0;
    try {
      // Keep the call directly below this line, since the expected number is counted from here.
      line = __LINE__ + 1;
      as::GetInterface<yra::ITracer>(locator, c.iid);
      ADD_FAILURE() << "nothing thrown";
    } catch (const yra::GetInterfaceException& e) {
      EXPECT_EQ(e.Iid(), c.iid);
      EXPECT_EQ(e.Code(), c.thrown);
      EXPECT_EQ(e.File(), __FILE__);
      EXPECT_EQ(e.Line(), line);
    }
    EXPECT_EQ(locator.tracer.references, 0);
  }
}

TEST(CheckResult, PassesSuccessCodesThrough) {
  // Success is any code with the top bit clear, so 0x7FFFFFFF is the largest that passes.
  for (tERROR code : {ts::kOk, ts::kFalse, Rc(0x7FFFFFFF)}) EXPECT_EQ(as::CheckResult(code), code);
}

TEST(CheckResult, ThrowsFailuresWithTheCallersSite) {
  // The first and last values are the two ends of the failure range, where the top bit is set.
  for (tERROR code : {Rc(0x80000000), Rc(0x80000046), Rc(0xFFFFFFFF)}) {
    int line = 0;
    try {
      line = __LINE__ + 1;
      as::CheckResult(code);
      ADD_FAILURE() << "nothing thrown for " << code;
    } catch (const yra::CheckResultFailedException& e) {
      EXPECT_EQ(e.Code(), code);
      EXPECT_EQ(e.File(), __FILE__);
      EXPECT_EQ(e.Line(), line);
    }
  }
}

TEST(Check, ThrowsOnlyForAFailedConditionWithTheCallersSite) {
  EXPECT_NO_THROW(as::Check(true));
  int line = 0;
  try {
    line = __LINE__ + 1;
    as::Check(false);
    ADD_FAILURE() << "nothing thrown";
  } catch (const yra::CheckFailedException& e) {
    EXPECT_EQ(e.File(), __FILE__);
    EXPECT_EQ(e.Line(), line);
    EXPECT_EQ(e.DescriptionText(), u"");
  }
}

}  // namespace
