/*
 * Registers a small class whose callbacks append to one event list, so that a test can compare the
 * order of calls with what it expects. The answers of the init and message callbacks come from
 * variables the test can set. The list and both answers last for the whole process, so a test that
 * changes them must reset them for the next.
 */
#include "test_class.h"

#include <cstddef>

namespace host_test {
namespace {

// Called for both ends of an object's life: nonzero sets the start values, zero only records the
// destruction.
tERROR TS_CALL Construct(hOBJECT obj, tDWORD construct) {
  auto* o = reinterpret_cast<TestObject*>(obj);
  if (construct) {
    o->read_only = 11;
    o->read_write = 22;
  }
  Events().push_back(construct ? "construct" : "destroy");
  return 0;
}
tERROR TS_CALL InitDone(hOBJECT) {
  Events().push_back("init");
  return InitResult();
}
tERROR TS_CALL Closing(hOBJECT) {
  Events().push_back("close");
  return 0;
}
tERROR TS_CALL Message(hOBJECT, tDWORD cls, tDWORD, hOBJECT, hOBJECT, hOBJECT, void*, tDWORD*) {
  Events().push_back("msg:" + std::to_string(cls));
  return MessageResult();
}
tERROR TS_CALL Add(hOBJECT obj, tDWORD a, tDWORD b) {
  // With the start value 22 in read_write, Add(2, 3) gives 27.
  return static_cast<tERROR>(a + b + reinterpret_cast<TestObject*>(obj)->read_write);
}

// Needs static storage, because the property table holds its address.
constexpr char kText[] = "abc";

}  // namespace

std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}
tERROR& InitResult() {
  static tERROR result = 0;
  return result;
}
tERROR& MessageResult() {
  static tERROR result = 0;
  return result;
}

tERROR RegisterTestClass(hOBJECT root, tIID iid) {
  // Static, so the table stays valid after this function returns. Slots not set below stay null.
  static tFuncPtr callbacks[ts::kCallbackCount] = {};
  callbacks[ts::kCbConstruct] = reinterpret_cast<tFuncPtr>(&Construct);
  callbacks[ts::kCbInitDone] = reinterpret_cast<tFuncPtr>(&InitDone);
  callbacks[ts::kCbClosing] = reinterpret_cast<tFuncPtr>(&Closing);
  callbacks[ts::kCbMessage] = reinterpret_cast<tFuncPtr>(&Message);
  static const tFuncPtr methods[] = {reinterpret_cast<tFuncPtr>(&Add), nullptr};
  // Property offsets count from the end of the object header: read_only is at 0 and read_write at
  // 4.
  constexpr size_t kData = sizeof(tObjectHeader);
  static const tPropertyEntry props[] = {
      {kReadOnlyNumber, offsetof(TestObject, read_only) - kData, 4, ts::kPropRead, {}, {}},
      {kReadWriteNumber, offsetof(TestObject, read_write) - kData, 4, ts::kPropReadWrite, {}, {}},
      {kConstNumber, 42, 4, ts::kPropConstValue, {}, {}},
      {kConstText, reinterpret_cast<uintptr_t>(kText), sizeof kText, ts::kPropConstPointer, {}, {}},
      {kMemberObject,
       offsetof(TestObject, member_object) - kData,
       sizeof(hOBJECT),
       ts::kPropReadWrite,
       {},
       {}},
  };
  // The method count of 2 includes the null entry, and the data size leaves out the header.
  return root->sys->RegisterClass(root, iid, kTestPid, 0, 1, 88, callbacks, ts::kCallbackCount,
                                  methods, 2, props, 5, sizeof(TestObject) - kData, 0);
}

}  // namespace host_test
