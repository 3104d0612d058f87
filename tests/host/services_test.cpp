/*
 * Checks the services table that a root object offers: memory, lookup of host functions, time,
 * tracing and the component locator. The tests reach the functions as a client does, through
 * root->sys, and use the host object or the heap instance to inject faults and read back what was
 * recorded. The heap instance is shared beyond one test, so the fixture notes its block count
 * first and compares at the end. Functions found by number come back untyped and must be cast to
 * their real signature before the call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "host/yra/service_locator.h"

namespace {

class HostServices : public ::testing::Test {
 protected:
  // Faults are cleared first so that an armed one cannot reach the next test. The host is still
  // alive here, so blocks it held itself would also show up as a difference.
  void TearDown() override {
    host::Heap::Instance().ClearFaults();
    EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start);
  }
  // Must stay declared before host, so that the count is taken before the host is built.
  size_t live_at_start = host::Heap::Instance().LiveBlocks();
  host::Host host;
  hOBJECT root = host.Root();
  const tHostServices* sys = root->sys;
};

TEST_F(HostServices, HeapCountsBlocksAndFailsOnRequest) {
  void* p = nullptr;
  ASSERT_EQ(sys->MemAlloc(root, &p, 16), 0);
  EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start + 1);
  void* q = nullptr;
  // q takes over from p here. Only q may be freed later, and p merely serves as an output again.
  ASSERT_EQ(sys->MemRealloc(root, &q, p, 4096), 0);
  EXPECT_EQ(host::Heap::Instance().LiveBytes() >= 4096, true);

  host::Heap::Instance().FailNthAllocation(1);
  // A non-null preset shows that the failing call itself writes null.
  void* r = reinterpret_cast<void*>(1);
  EXPECT_EQ(sys->MemRealloc(root, &r, q, 8192), ts::errNoMemory);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(host::Heap::Instance().Owns(q));  // the old block survives a failed realloc
  EXPECT_EQ(sys->MemAlloc(root, &r, 1), 0);     // the fault was for one allocation only

  // A stack address the heap never handed out: it must be refused, not released.
  int foreign = 0;
  EXPECT_EQ(sys->MemFree(root, &foreign), ts::errParameterInvalid);
  EXPECT_EQ(sys->MemRealloc(root, &p, &foreign, 8), ts::errParameterInvalid);
  EXPECT_EQ(sys->MemFree(root, q), 0);
  EXPECT_EQ(sys->MemFree(root, r), 0);
}

TEST_F(HostServices, HostFunctionsAreFoundByInterfaceAndNumber) {
  struct Case {
    tDWORD iface, number, flags;
    bool found;
  };
  const Case cases[] = {
      {1, 0x5EC5256C, 2, true},
      {1, 0x5EC5256C, 0, false},
      {5, 0x3A5A2BBE, 0, true},
      {38, 0x0A02700B, 0, true},
      {38, 0xCB15477B, 0, true},
      {38, 0x3EE390D3, 0, true},
      {38, 0x10A92E27, 0, true},
      {38, 0xDAE8A8D0, 0, true},
      {38, 0x12345678, 0, false},
      {77, 0x5EC5256C, 2, false},
      // Every function is found under its own flags only.
      {5, 0x3A5A2BBE, 2, false},
      {38, 0x0A02700B, 2, false},
      {38, 0xCB15477B, 1, false},
      {38, 0xDAE8A8D0, 0x06000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iface << "/" << std::hex << c.number);
    // Preset to a non-null value, so a miss has to clear it to pass.
    tFuncPtr fn = reinterpret_cast<tFuncPtr>(1);
    const tERROR err = sys->FindHostFunction(root, &fn, c.iface, c.number, c.flags);
    EXPECT_EQ(err >= 0, c.found);
    EXPECT_EQ(fn != nullptr, c.found);
  }
  // The same key was found in the first row above, so only the switch can make it fail now.
  host.faults().no_trace_function = true;
  tFuncPtr fn = nullptr;
  EXPECT_LT(sys->FindHostFunction(root, &fn, 1, 0x5EC5256C, 2), 0);
  EXPECT_EQ(fn, nullptr);
}

TEST_F(HostServices, CurrentTimeCountsTenNanosecondsSinceTheYearOne) {
  tFuncPtr fn = nullptr;
  ASSERT_EQ(sys->FindHostFunction(root, &fn, 5, 0x3A5A2BBE, 0), 0);
  const auto current_time = reinterpret_cast<tCurrentTime>(fn);
  tQWORD now = 0;
  ASSERT_EQ(current_time(&now), 0);
  // 737424 days lie between 0001-01-01 and 2020-01-01. Times 86400 seconds and 100000000 counts
  // per second, that gives this number.
  constexpr tQWORD k2020 = 6371343360000000000ull;  // 2020-01-01 as such a count
  constexpr tQWORD k2100 = 6623804160000000000ull;
  EXPECT_GT(now, k2020);
  EXPECT_LT(now, k2100);

  // The function found earlier follows the new setting, and zero counts as a real fixed time, not
  // as "unset".
  host.faults().fixed_time = 0;
  ASSERT_EQ(current_time(&now), 0);
  EXPECT_EQ(now, 0u);
  host.faults().no_time_function = true;
  EXPECT_LT(sys->FindHostFunction(root, &fn, 5, 0x3A5A2BBE, 0), 0);
}

// The sink takes a va_list, which only a variadic function can build. The result is held in a
// variable because va_end must run before the return.
tERROR CallTrace(tTraceOutput out, hOBJECT obj, tDWORD level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const tERROR err = out(obj, level, format, args);
  va_end(args);
  return err;
}

TEST_F(HostServices, TraceSinkKeepsRenderedLinesAndWritesTheFile) {
  tFuncPtr fn = nullptr;
  ASSERT_EQ(sys->FindHostFunction(root, &fn, 1, 0x5EC5256C, 2), 0);
  auto out = reinterpret_cast<tTraceOutput>(fn);
  const std::string path = ::testing::TempDir() + "host_trace_test.log";
  std::remove(path.c_str());
  ASSERT_TRUE(host.OpenTraceFile(path));
  // The literal is split after \xBF because a hex escape swallows every hex digit that follows,
  // and the "a" of "as" is one.
  const char marked[] =
      "\x01\xD8\xAD\xFE\x9F\xDA\xC9\xBF"
      "as\t%S has %u [%terr] %q %d";
  EXPECT_EQ(CallTrace(out, root, 400, marked, u"task", 3u, ts::errNotFound, -7), 0);

  const auto lines = host.Traces();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 400u);
  EXPECT_EQ(lines[0].object, root);
  // The bytes ahead of "as" are gone from the text. The unknown %q stays as written and uses up no
  // argument, so -7 still reaches %d.
  EXPECT_EQ(lines[0].text, "as\ttask has 3 [0x8000004c (Not found)] %q -7");

  std::ifstream file(path);
  std::stringstream all;
  all << file.rdbuf();
  // The host is still alive at this point, so the line must have reached the file without waiting
  // for its shutdown.
  EXPECT_EQ(all.str(), "400\t" + lines[0].text + "\n");
}

TEST_F(HostServices, LocatorHandsOutTheComponentTracer) {
  auto* locator = static_cast<yra::IServiceLocator*>(sys->GetPointer(root, 0x20C000E7));
  ASSERT_NE(locator, nullptr);
  void* obj = nullptr;
  ASSERT_EQ(locator->GetInterface(yra::IID_TRACER, 0, &obj), 0);
  auto* tracer = static_cast<yra::ITracer*>(obj);
  yra::ITraceRecord* record = nullptr;
  ASSERT_EQ(tracer->OpenRecord(300, 8, &record), 0);
  record->Write("prefix: ");
  record->Write("cut off here");
  record->Commit();
  tracer->Release();
  const auto lines = host.Traces();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "prefix:");  // 7 characters and the terminator fill 8 bytes
  // A record opened through the tracer names no object, unlike the line traced with root above.
  EXPECT_EQ(lines[0].object, nullptr);

  host.Locator().Refuse(yra::IID_TRACER, ts::errNotFound);
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(locator->GetInterface(yra::IID_TRACER, 0, &obj), ts::errNotFound);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(locator->GetInterface(0x12345, 0, &obj), ts::errNotFound);
}

}  // namespace
