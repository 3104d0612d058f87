/*
 * Drives the host's object services through the same function table a plug-in would use: creating
 * and closing objects, calling methods, reading and writing properties, registering classes. Each
 * test starts with a fresh host on which the test class is registered, and objects are made from
 * that class. Its callbacks write to Events() and take their answer from InitResult(), both shared
 * between tests and so reset in SetUp. Instance data is also read directly through TestObject, to
 * see what the services really stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/base/heap.h"
#include "test_class.h"

namespace {

using host_test::Events;

class HostObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    Events().clear();
    host_test::InitResult() = 0;
    ASSERT_EQ(host_test::RegisterTestClass(root), 0);
  }
  // Runs while the host is still alive, so a block left over by a test is seen before the host's
  // destructor could give it back.
  void TearDown() override { EXPECT_EQ(host::Heap::Instance().LiveBlocks(), live_at_start); }

  // Uses EXPECT because ASSERT would need a function returning void. After a failure the caller
  // gets whatever the service left in obj.
  hOBJECT Create(hOBJECT parent) {
    hOBJECT obj = nullptr;
    EXPECT_EQ(sys->CreateObjectQuick(parent, &obj, host_test::kTestIid, 0, 0), 0);
    return obj;
  }

  // Declared before the host, so it is initialised first and counts the blocks from before the
  // host existed.
  size_t live_at_start = host::Heap::Instance().LiveBlocks();
  host::Host host;
  hOBJECT root = host.Root();
  const tHostServices* sys = root->sys;
};

// CreateObject only constructs; the object is finished by CreateObjectDone, and CreateObjectQuick
// does both in one call. When the parent closes, both objects hear of it before either is
// destroyed, and the one object left is the root.
TEST_F(HostObjects, LifeCycleRunsTheCallbacksInOrderAndDestroysChildrenFirst) {
  hOBJECT parent = nullptr;
  ASSERT_EQ(sys->CreateObject(root, &parent, host_test::kTestIid, host_test::kTestPid, 0), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"construct"}));
  EXPECT_EQ(parent->sys, sys);
  ASSERT_EQ(sys->CreateObjectDone(parent), 0);
  hOBJECT child = Create(parent);
  EXPECT_EQ(sys->GetParent(child), parent);
  EXPECT_EQ(sys->GetParent(parent), root);

  Events().clear();
  ASSERT_EQ(sys->CloseObject(parent), 0);
  // The parent hears first that it closes, while its children still work.
  EXPECT_EQ(Events(), (std::vector<std::string>{"close", "close", "destroy", "destroy"}));
  EXPECT_FALSE(host.IsObject(child));
  EXPECT_FALSE(host.IsObject(parent));
  EXPECT_EQ(host.ObjectCount(), 1u);
}

TEST_F(HostObjects, RefusedInitialisationEndsTheObjectAndAnswersItsResult) {
  host_test::InitResult() = ts::errNotSupported;
  // Starts with a value that is not null, so the null found afterwards must have been written by
  // the failed call.
  hOBJECT obj = reinterpret_cast<hOBJECT>(1);
  EXPECT_EQ(sys->CreateObjectQuick(root, &obj, host_test::kTestIid, 0, 0), ts::errNotSupported);
  EXPECT_EQ(obj, nullptr);
  // No "close" appears, as the object was never finished; what was constructed is still destroyed.
  EXPECT_EQ(Events(), (std::vector<std::string>{"construct", "init", "destroy"}));
  EXPECT_EQ(host.ObjectCount(), 1u);
}

// An unknown class, a null result pointer and a planned fault are each caught before the class is
// called, so no event is noted.
TEST_F(HostObjects, CreationFailures) {
  hOBJECT obj = nullptr;
  EXPECT_EQ(sys->CreateObject(root, &obj, 99999, 0, 0), ts::errHostNotFound);
  EXPECT_EQ(sys->CreateObject(root, nullptr, host_test::kTestIid, 0, 0), ts::errParameterInvalid);
  host.faults().fail_create[host_test::kTestIid] = ts::errNoMemory;
  EXPECT_EQ(sys->CreateObject(root, &obj, host_test::kTestIid, 0, 0), ts::errNoMemory);
  EXPECT_EQ(obj, nullptr);
  EXPECT_TRUE(Events().empty());
}

TEST_F(HostObjects, MethodTableDispatchPassesTheObjectFirst) {
  hOBJECT obj = Create(root);
  // The member comes from the object itself, so the sum is right only if the object arrives as
  // first argument ahead of 1 and 2.
  EXPECT_EQ(host.CallMethod(obj, 0, tDWORD{1}, tDWORD{2}), 25);          // 1 + 2 + member 22
  EXPECT_EQ(host.CallMethod(obj, 1), static_cast<tERROR>(0x80000057u));  // empty entry
  EXPECT_EQ(host.CallMethod(obj, 5), static_cast<tERROR>(0x80000057u));  // beyond the table
  EXPECT_EQ(host.CallMethod(root, 0), static_cast<tERROR>(0x80000057u));
}

// The flags decide who may write: a refused write answers errAccessDenied and the old value stays.
// The handle points to the start of the instance, so the cast shows the member that a property
// maps to.
TEST_F(HostObjects, TablePropertiesFollowTheirFlags) {
  hOBJECT obj = Create(root);
  EXPECT_EQ(sys->GetNumber(obj, host_test::kReadOnlyNumber), 11u);
  EXPECT_EQ(sys->SetNumber(obj, host_test::kReadOnlyNumber, 5), ts::errAccessDenied);
  EXPECT_EQ(sys->GetNumber(obj, host_test::kReadOnlyNumber), 11u);

  EXPECT_EQ(sys->SetNumber(obj, host_test::kReadWriteNumber, 77), 0);
  EXPECT_EQ(reinterpret_cast<host_test::TestObject*>(obj)->read_write, 77u);

  EXPECT_EQ(sys->GetNumber(obj, host_test::kConstNumber), 42u);
  EXPECT_EQ(sys->SetNumber(obj, host_test::kConstNumber, 1), ts::errAccessDenied);

  EXPECT_EQ(sys->SetObject(obj, host_test::kMemberObject, root), 0);
  EXPECT_EQ(sys->GetObject(obj, host_test::kMemberObject), root);
  EXPECT_EQ(reinterpret_cast<host_test::TestObject*>(obj)->member_object, root);
}

// Instance data a class does not initialise itself holds a pattern, not zeros: a plug-in that
// forgets a field must not pass for one that cleared it.
TEST_F(HostObjects, NewInstanceDataHoldsAFillPattern) {
  hOBJECT obj = Create(root);
  const auto* o = reinterpret_cast<const host_test::TestObject*>(obj);
  EXPECT_EQ(o->header.sys, sys);
  EXPECT_EQ(o->header.reserved, 0u);
  EXPECT_EQ(o->read_write, 22u);  // set by the class
  // The member is copied out as bytes, so that no pointer with a meaningless value has to be read
  // as one.
  std::vector<unsigned char> untouched(sizeof o->member_object);
  std::memcpy(untouched.data(), &o->member_object, untouched.size());
  EXPECT_EQ(untouched, std::vector<unsigned char>(untouched.size(), 0xCD));
}

// Each scalar accessor takes the ids whose type field names its kind of value; any other id is
// not a property it can read or write.
TEST_F(HostObjects, ScalarAccessorsTakeOnlyIdsOfTheirType) {
  hOBJECT obj = Create(root);
  tPROPID flag = 0;
  // The test class brings no boolean property, so one is registered under a name.
  ASSERT_EQ(sys->RegisterCustomProperty(root, &flag, "A_FLAG", ts::kCustomPropBool), 0);
  ASSERT_EQ(sys->SetBool(obj, flag, 1), 0);
  ASSERT_EQ(sys->SetObject(obj, host_test::kMemberObject, root), 0);

  constexpr tPROPID kNumber = host_test::kReadWriteNumber;  // type 4, holds 22
  constexpr tPROPID kObject = host_test::kMemberObject;     // type 50, holds the root
  constexpr tPROPID kPointer = ts::pgROOT_SERVICE_LOCATOR;  // type 12, on the root
  EXPECT_EQ(sys->GetNumber(obj, kNumber), 22u);
  EXPECT_EQ(sys->GetNumber(obj, host_test::kConstNumber), 42u);  // type 26, a number too
  EXPECT_EQ(sys->GetNumber(obj, ts::pgINTERFACE_ID), host_test::kTestIid);
  EXPECT_EQ(sys->GetBool(obj, flag), 1u);
  EXPECT_EQ(sys->GetObject(obj, kObject), root);
  EXPECT_NE(sys->GetPointer(root, kPointer), nullptr);

  // Getters have no way to answer a code, so a wrong type gives 0 or null. All values were set to
  // something else above, so a zero here can only mean a refusal.
  EXPECT_EQ(sys->GetBool(obj, kNumber), 0u);
  EXPECT_EQ(sys->GetPointer(obj, kNumber), nullptr);
  EXPECT_EQ(sys->GetObject(obj, kNumber), nullptr);
  EXPECT_EQ(sys->GetNumber(obj, flag), 0u);
  EXPECT_EQ(sys->GetNumber(obj, kObject), 0u);
  EXPECT_EQ(sys->GetPointer(obj, kObject), nullptr);
  EXPECT_EQ(sys->GetObject(root, kPointer), nullptr);
  EXPECT_EQ(sys->GetNumber(root, kPointer), 0u);

  // Setters can answer a code and name the wrong type as an invalid parameter, even when the value
  // itself would fit or is null.
  EXPECT_EQ(sys->SetBool(obj, kNumber, 1), ts::errParameterInvalid);
  EXPECT_EQ(sys->SetPointer(obj, kNumber, root), ts::errParameterInvalid);
  EXPECT_EQ(sys->SetObject(obj, kNumber, root), ts::errParameterInvalid);
  EXPECT_EQ(sys->SetNumber(obj, flag, 2), ts::errParameterInvalid);
  EXPECT_EQ(sys->SetNumber(obj, kObject, 2), ts::errParameterInvalid);
  EXPECT_EQ(sys->SetPointer(obj, kObject, nullptr), ts::errParameterInvalid);
  EXPECT_EQ(sys->SetNumber(obj, 0x20907777, 1), ts::errParameterInvalid);  // a string id
  // What the refused writes would have changed is as it was.
  EXPECT_EQ(sys->GetNumber(obj, kNumber), 22u);
  EXPECT_EQ(sys->GetBool(obj, flag), 1u);
  EXPECT_EQ(sys->GetObject(obj, kObject), root);
}

// Sizes are in bytes and include the terminator. When the buffer is null or too short, the call
// fails but still reports the full size, so a caller can ask first, allocate and ask again.
TEST_F(HostObjects, StringPropertiesUseTheShortBufferProtocol) {
  hOBJECT obj = Create(root);
  tDWORD size = 0;
  char16_t wide[8] = {};
  // A constant narrow property read as UTF-16: "abc" and the terminator, 8 bytes.
  EXPECT_EQ(sys->GetString(obj, &size, host_test::kConstText, nullptr, 0, ts::cpUnicode),
            ts::errBufferTooSmall);
  EXPECT_EQ(size, 8u);
  // 6 bytes would hold "abc" without its zero. The size reported is the 8 bytes needed, not the 6
  // offered.
  EXPECT_EQ(sys->GetString(obj, &size, host_test::kConstText, wide, 6, ts::cpUnicode),
            ts::errBufferTooSmall);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(sys->GetString(obj, &size, host_test::kConstText, wide, sizeof wide, ts::cpUnicode), 0);
  EXPECT_EQ(std::u16string(wide), u"abc");

  // A host-kept wide property, written and read in both code pages.
  constexpr tPROPID kSubject = 0x20A01008;
  const char16_t subject[] = u"\u041F\u0440\u0438\u0432\u0435\u0442 hi";
  // The byte count 0 makes the host measure the text: 9 characters and the zero, 10 * 2 = 20
  // bytes. Read back as narrow text it takes 6 * 2 + 3 + 1 = 16, since each Cyrillic letter needs
  // two bytes.
  ASSERT_EQ(sys->SetString(obj, &size, kSubject, subject, 0, ts::cpUnicode), 0);
  EXPECT_EQ(size, sizeof subject);
  char narrow[32] = {};
  ASSERT_EQ(sys->GetString(obj, &size, kSubject, narrow, sizeof narrow, ts::cpAnsi), 0);
  EXPECT_STREQ(narrow, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 hi");
  EXPECT_EQ(size, std::strlen(narrow) + 1);
}

TEST_F(HostObjects, BadPropertyRequestsAnswerCodesNotCrashes) {
  hOBJECT obj = Create(root);
  // Starts at 123 so that the 0 after the failed read is seen to be written by the host.
  tDWORD size = 123;
  char buffer[8];
  EXPECT_EQ(sys->GetNumber(obj, 0x20407777), 0u);  // unknown number property
  EXPECT_EQ(sys->GetPointer(obj, 0x20C07777), nullptr);
  EXPECT_EQ(sys->GetString(obj, &size, 0x20907777, buffer, sizeof buffer, ts::cpAnsi),
            ts::errPropertyNotFound);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sys->GetString(obj, &size, host_test::kReadOnlyNumber, buffer, 8, ts::cpAnsi),
            ts::errParameterInvalid);  // not a string type
  EXPECT_EQ(sys->GetString(obj, &size, host_test::kConstText, buffer, 8, 437), ts::errNotSupported);
  EXPECT_EQ(sys->SetString(obj, nullptr, host_test::kConstText, "x", 0, ts::cpAnsi),
            ts::errAccessDenied);

  // An object that is no longer there: a stale header that still points at the services.
  tObjectHeader stale{nullptr, sys, 0};
  EXPECT_EQ(sys->GetNumber(&stale, host_test::kConstNumber), 0u);
  EXPECT_EQ(sys->SetNumber(&stale, host_test::kReadWriteNumber, 1), ts::errParameterInvalid);
  EXPECT_EQ(sys->CloseObject(&stale), ts::errParameterInvalid);
  EXPECT_EQ(sys->CloseObject(root), ts::errParameterInvalid);
  EXPECT_EQ(sys->GetParent(&stale), nullptr);
}

// The name decides the id: the same name and type give the same id again, and the same name with
// another type is refused. Values belong to the single object, so one that was never set reads 0
// even after another object got 4242.
TEST_F(HostObjects, CustomPropertiesAreNamedOnceAndStoredPerObject) {
  tPROPID a = 0, b = 0, again = 0, flag = 0;
  ASSERT_EQ(sys->RegisterCustomProperty(root, &a, "MAILER_PID", ts::kCustomPropDword), 0);
  ASSERT_EQ(sys->RegisterCustomProperty(root, &b, "MESSAGE_CHECK_ONLY", ts::kCustomPropDword), 0);
  ASSERT_EQ(sys->RegisterCustomProperty(root, &again, "MAILER_PID", ts::kCustomPropDword), 0);
  ASSERT_EQ(sys->RegisterCustomProperty(root, &flag, "MESSAGE_IS_INCOMING", ts::kCustomPropBool),
            0);
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  EXPECT_EQ(ts::PropType(a), 4u);
  EXPECT_EQ(ts::PropType(flag), 6u);
  tPROPID wrong = 0;
  EXPECT_EQ(sys->RegisterCustomProperty(root, &wrong, "MAILER_PID", ts::kCustomPropBool),
            ts::errParameterInvalid);

  hOBJECT one = Create(root), two = Create(root);
  ASSERT_EQ(sys->SetNumber(one, a, 4242), 0);
  // Any value other than zero is stored as true, so 7 reads back as 1.
  ASSERT_EQ(sys->SetBool(two, flag, 7), 0);
  EXPECT_EQ(sys->GetNumber(one, a), 4242u);
  EXPECT_EQ(sys->GetNumber(two, a), 0u);
  EXPECT_EQ(sys->GetBool(two, flag), 1u);
}

TEST_F(HostObjects, RegisterClassRejectsBadTables) {
  // The entry reaches up to 64 + 4 = 68, beyond the 8 passed near the end of the call. Accepting
  // it would let property access leave the instance.
  const tPropertyEntry beyond[] = {{0x20401200, 64, 4, ts::kPropRead, {}, {}}};
  EXPECT_EQ(sys->RegisterClass(root, 7100, 1, 0, 1, 88, nullptr, 0, nullptr, 0, beyond, 1, 8, 0),
            ts::errParameterInvalid);
  // Three entries are announced but the table pointer is null.
  EXPECT_EQ(sys->RegisterClass(root, 7100, 1, 0, 1, 88, nullptr, 3, nullptr, 0, nullptr, 0, 8, 0),
            ts::errParameterInvalid);
  host.faults().refuse_class[7100] = ts::errAccessDenied;
  EXPECT_EQ(sys->RegisterClass(root, 7100, 1, 0, 1, 88, nullptr, 0, nullptr, 0, nullptr, 0, 8, 0),
            ts::errAccessDenied);
  // A refused registration must leave no trace: the class cannot be found afterwards.
  EXPECT_FALSE(host.FindClass(7100).has_value());
}

}  // namespace
