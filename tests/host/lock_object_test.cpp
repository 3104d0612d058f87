#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/runtime/host.h"

namespace {

class LockObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sys->CreateObjectQuick(root, &lock, ts::IID_LOCKOBJ, 0, 0), 0);
    methods = ts::MethodsOf<tLockMethods>(lock);
  }
  void TearDown() override { sys->CloseObject(lock); }

  tERROR Lock(tDWORD exclusive) { return methods->Lock(lock, exclusive); }
  tERROR Unlock() { return methods->Unlock(lock, 0); }

  // Another thread takes the lock in `mode`; it must get through while this thread holds on.
  void ExpectOtherThreadGetsIt(tDWORD mode) {
    std::thread other([&] {
      EXPECT_EQ(methods->Lock(lock, mode), 0);
      methods->Unlock(lock, 0);
    });
    other.join();  // would hang (and time the test out) if the lock kept it out
  }

  // Another thread asks for the lock in `mode`; it must not get it before `holds` Unlocks.
  void ExpectOtherThreadWaits(tDWORD mode, int holds) {
    std::atomic<bool> got{false};
    std::thread other([&] {
      methods->Lock(lock, mode);
      got = true;
      methods->Unlock(lock, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    for (int i = 0; i < holds; ++i) EXPECT_EQ(Unlock(), 0);
    other.join();
    EXPECT_TRUE(got.load());
  }

  host::Host host;
  hOBJECT root = host.Root();
  const tHostServices* sys = root->sys;
  hOBJECT lock = nullptr;
  const tLockMethods* methods = nullptr;
};

TEST_F(LockObjects, ExclusiveIsReentrantAndExcludesEveryOtherThread) {
  ASSERT_EQ(Lock(1), 0);
  ASSERT_EQ(Lock(1), 0);
  ASSERT_EQ(Lock(0), 0);  // the writer may read too
  ExpectOtherThreadWaits(0, 3);
  EXPECT_EQ(Unlock(), ts::errNotLocked);  // every hold was matched
}

TEST_F(LockObjects, SharedAdmitsReadersAndKeepsWritersOut) {
  ASSERT_EQ(Lock(0), 0);
  ExpectOtherThreadGetsIt(0);
  ExpectOtherThreadWaits(1, 1);
}

TEST_F(LockObjects, SoleReaderMayUpgradeAndFailedCreationIsReported) {
  ASSERT_EQ(Lock(0), 0);
  ASSERT_EQ(Lock(1), 0);
  EXPECT_EQ(Unlock(), 0);
  EXPECT_EQ(Unlock(), 0);
  host.faults().fail_create[ts::IID_LOCKOBJ] = ts::errNoMemory;
  hOBJECT second = nullptr;
  EXPECT_EQ(sys->CreateObjectQuick(root, &second, ts::IID_LOCKOBJ, 0, 0), ts::errNoMemory);
  EXPECT_EQ(second, nullptr);
}

}  // namespace
