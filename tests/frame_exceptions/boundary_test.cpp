/*
 * Exercises the two functions that turn a caught exception into a result code, one of which also
 * writes a trace record. A shared table supplies the thrown exception, the expected code and the
 * expected record text, and small wrappers throw each row and convert it inside the catch block.
 * Scripted locators then refuse the record, fail the tracer query or answer it without an object,
 * and the result code has to stay the same each time.
 */
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "plugin/frame/boundary.h"
#include "plugin/frame/exceptions.h"
#include "plugin/frame/internal/helpers/sync/locked_object/access_impl.h"
#include "scripted_tracer.h"

namespace {

constexpr tERROR Rc(uint32_t code) {
  return static_cast<tERROR>(code);
}

// A null what() is legal C++, so the conversion has to cope with it; the record then reads
// "(null)".
struct NullWhat : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

struct Sink {
  void Call() {}
};

// The arrow operator throws before Call runs, because the pointer was released one line earlier.
void ThrowThroughReleasedPointer() {
  Sink sink;
  as::AccessImpl<Sink> guarded(&sink);
  guarded.Release();
  guarded->Call();
}

struct BoundaryCase {
  const char* name;
  void (*raise)();
  tERROR result;
  // An empty optional means that no record may be opened at all, which differs from a record with
  // empty text.
  std::optional<std::string> record;  // behind the prefix
};

// The raisers are plain function pointers, so each test can throw the same rows afresh. Codes
// without the failure bit, such as 0, 1 and 0x7FFFFFFF, must come back as 0x80000040, while the
// record still shows the original code. A description that cannot be converted, like the lone
// surrogate, changes only the record text and keeps the code of its class.
const BoundaryCase kCases[] = {
    {"code 0", [] { throw yra::ResultCodeException("x", 29, 0); }, Rc(0x80000040),
     "ResultCodeException - 0x00000000 (No error). At x(29) "},
    // Any code that is not a failure would read as success at the interface.
    {"positive code", [] { throw yra::ResultCodeException("x", 29, 1); }, Rc(0x80000040),
     "ResultCodeException - 0x00000001 (False). At x(29) "},
    {"largest positive code", [] { throw yra::CheckResultFailedException("x", 29, 0x7FFFFFFF); },
     Rc(0x80000040), "CheckResultFailedException - 0x7fffffff (Unknown result code). At x(29) "},
    {"code", [] { throw yra::ResultCodeException("x", 29, Rc(0x8000004C)); }, Rc(0x8000004C),
     "ResultCodeException - 0x8000004c (Not found). At x(29) "},
    {"check result", [] { throw yra::CheckResultFailedException("x", 29, Rc(0x80000046)); },
     Rc(0x80000046), "CheckResultFailedException - 0x80000046 (Invalid argument). At x(29) "},
    {"interface query",
     [] { throw yra::GetInterfaceException("x", 29, yra::IID_UPDATER, Rc(0x8000004C)); },
     Rc(0x8000004C), "GetInterfaceException - 0x8000004c (Not found): iid = 0xf0b820ec. At x(29) "},
    {"check", [] { throw yra::CheckFailedException("x", 29, u"why"); }, Rc(0x80000072),
     "CheckFailedException - why. At x(29) "},
    {"require", [] { throw yra::RequireViolation("x", 29, u"pre"); }, Rc(0x80000073),
     "RequireViolation - pre. At x(29) "},
    {"invariant", [] { throw yra::InvariantViolation("x", 29); }, Rc(0x80000074),
     "InvariantViolation - . At x(29) "},
    {"ensure", [] { throw yra::EnsureViolation("x", 30, u"post"); }, Rc(0x80000075),
     "EnsureViolation - post. At x(30) "},
    {"non-ASCII description",
     [] { throw yra::CheckFailedException("x", 29, u"caf\u00e9 \U0001F4E7"); }, Rc(0x80000072),
     "CheckFailedException - caf\xC3\xA9 \xF0\x9F\x93\xA7. At x(29) "},
    {"lone surrogate",
     [] { throw yra::CheckFailedException("x", 29, std::u16string(1, char16_t{0xD800})); },
     Rc(0x80000072), "<Exception display text conversion error>"},
    {"out of memory", [] { throw std::bad_alloc(); }, Rc(0x80000041), std::bad_alloc().what()},
    {"array length", [] { throw std::bad_array_new_length(); }, Rc(0x80000041),
     std::bad_array_new_length().what()},
    {"length error", [] { throw std::length_error("too long"); }, Rc(0x80000041), "too long"},
    {"standard", [] { throw std::runtime_error("boom"); }, Rc(0x80000072), "boom"},
    {"released pointer", ThrowThroughReleasedPointer, Rc(0x80000072),
     "Released object access attempt"},
    {"what without text", [] { throw NullWhat(); }, Rc(0x80000072), "(null)"},
    {"integer", [] { throw 7; }, Rc(0x80000072), std::nullopt},
};

// The conversion receives no exception argument and works on the one being handled, so it must be
// called inside the catch block. Reaching kOk means nothing was thrown, which fails the comparison
// because each expected code in the table is a failure.
tERROR Untraced(void (*raise)()) {
  try {
    raise();
  } catch (...) {
    return as::ExceptionToResult();
  }
  return ts::kOk;
}

tERROR Traced(yra::IServiceLocator* locator, const char* prefix, void (*raise)()) {
  try {
    raise();
  } catch (...) {
    return as::ExceptionToResultTraced(locator, prefix);
  }
  return ts::kOk;
}

TEST(ExceptionToResult, AnswersEachKindInItsOrder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Untraced(c.raise), c.result);
  }
}

TEST(ExceptionToResultTraced, WritesOneRecordBehindThePrefix) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    as_test::ScriptedLocator locator;
    EXPECT_EQ(Traced(&locator, "p: ", c.raise), c.result);
    // The tracer is asked for exactly once, even for the thrown integer that leaves no record.
    EXPECT_EQ(locator.queried, std::vector<yra::iid_t>{yra::IID_TRACER});
    // The query added a reference, so zero here shows that the conversion gave it back.
    EXPECT_EQ(locator.tracer.references, 0);
    const auto& lines = locator.tracer.committed;
    if (!c.record) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 300u);
    EXPECT_EQ(lines[0].buffer_size, 512u);
    EXPECT_EQ(lines[0].text, "p: " + *c.record);
  }
}

TEST(ExceptionToResultTraced, WritesAMissingPrefixAsEmpty) {
  as_test::ScriptedLocator locator;
  EXPECT_EQ(Traced(&locator, nullptr, [] { throw std::runtime_error("boom"); }), Rc(0x80000072));
  ASSERT_EQ(locator.tracer.committed.size(), 1u);
  EXPECT_EQ(locator.tracer.committed[0].text, "boom");
}

// A tracer that cannot open a record costs the record, never the answer.
TEST(ExceptionToResultTraced, AnswersTheSameWhenNoRecordCanBeOpened) {
  as_test::ScriptedLocator locator;
  locator.tracer.open_answer = Rc(0x80000041);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The locator is shared by all rows and its counter keeps growing, so each row compares
    // against the count taken just before it.
    const int opened = locator.tracer.opened;
    EXPECT_EQ(Traced(&locator, "p: ", c.raise), c.result);
    EXPECT_EQ(locator.tracer.opened - opened, c.record ? 1 : 0);
  }
  EXPECT_TRUE(locator.tracer.committed.empty());
  // A refused open hands out no record, so there is nothing to discard.
  EXPECT_EQ(locator.tracer.discarded, 0);
  EXPECT_EQ(locator.tracer.references, 0);
}

// The failed query throws and catches an exception of its own; the answer must still be that of
// the exception the caller caught.
TEST(ExceptionToResultTraced, AnswersUntracedWithoutATracer) {
  as_test::ScriptedLocator failing;
  failing.answer = Rc(0x8000004B);
  // This locator reports success but leaves the object null, so a success code alone must not lead
  // to a call through the pointer.
  as_test::ScriptedLocator empty;
  empty.answer_without_object = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Traced(nullptr, "p: ", c.raise), c.result);
    EXPECT_EQ(Traced(&failing, "p: ", c.raise), c.result);
    EXPECT_EQ(Traced(&empty, "p: ", c.raise), c.result);
  }
  // One query per row: a failed query is neither repeated nor remembered for later exceptions.
  EXPECT_EQ(failing.queried.size(), std::size(kCases));
  EXPECT_TRUE(failing.tracer.committed.empty());
  EXPECT_TRUE(empty.tracer.committed.empty());
}

}  // namespace
