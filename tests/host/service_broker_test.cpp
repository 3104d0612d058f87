// The task owner object's service broker: services handed out by name and given back, and
// the faults it can be told to show.
#include <gtest/gtest.h>

#include "host/base/heap.h"
#include "host/runtime/host.h"
#include "sdk/tessel/task_manager.h"

namespace {

class ServiceBroker : public ::testing::Test {
 protected:
  // Goes through the root object's methods table, as a client of the task owner would. The
  // requester may be left null.
  tERROR Obtain(const char* name, hOBJECT* service, hOBJECT requester = nullptr) {
    return Broker().ObtainService(root, 0, requester, name, service, ts::kObtainAnyService);
  }
  tERROR Release(hOBJECT service) { return Broker().ReleaseService(root, 0, service); }
  const tTaskManagerMethods& Broker() const { return *ts::MethodsOf<tTaskManagerMethods>(root); }

  host::Host host;
  hOBJECT root = host.Root();
  // Any host object serves as a registered service here.
  hOBJECT registered = [this] {
    // This runs while the fixture's members are being initialised, so host and root must stay
    // declared above it.
    hOBJECT obj = nullptr;
    root->sys->CreateObjectQuick(root, &obj, ts::IID_LOCKOBJ, 0, 0);
    return obj;
  }();
};

TEST_F(ServiceBroker, HandsOutRegisteredServicesAndCountsTheirReferences) {
  host.Broker().Register("Engine", registered);
  hOBJECT got = nullptr, again = nullptr;
  // Only this first call names a requester, which matters for the last check on "Engine" below.
  EXPECT_EQ(Obtain("Engine", &got, registered), 0);
  EXPECT_EQ(got, registered);
  EXPECT_EQ(Obtain("Engine", &again), 0);
  EXPECT_EQ(host.Broker().Outstanding("Engine"), 2u);
  EXPECT_EQ(host.Broker().ObtainCalls("Engine"), 2u);
  EXPECT_EQ(Release(got), 0);
  EXPECT_EQ(Release(again), 0);
  EXPECT_EQ(host.Broker().Outstanding("Engine"), 0u);
  EXPECT_EQ(Release(got), ts::errParameterInvalid);  // nothing left to give back
  // The second obtain passed no requester, and that replaced the object named by the first.
  EXPECT_EQ(host.Broker().LastRequester("Engine"), nullptr);

  // Preset to a live object, so the null check shows that a failed obtain clears the output.
  hOBJECT other = registered;
  EXPECT_EQ(Obtain("engine", &other), ts::errNotFound);  // names compare exactly
  EXPECT_EQ(other, nullptr);
  // The name is registered, so the refusal comes from the nonzero second argument alone.
  EXPECT_EQ(Broker().ObtainService(root, 1, nullptr, "Engine", &other, ts::kObtainAnyService),
            ts::errParameterInvalid);
  EXPECT_EQ(Obtain(nullptr, &other), ts::errParameterInvalid);
}

TEST_F(ServiceBroker, FaultsDeliverNothing) {
  host.Broker().Register("Engine", registered);
  struct Case {
    const char* name;
    void (*fault)(host::ServiceBroker&);
    tERROR code;
  };
  const Case cases[] = {
      {"hidden", [](host::ServiceBroker& b) { b.Hide("Engine"); }, ts::errNotFound},
      {"refused", [](host::ServiceBroker& b) { b.Refuse("Engine", ts::errAccessDenied); },
       ts::errAccessDenied},
      {"success without a registered",
       [](host::ServiceBroker& b) { b.Refuse("Engine", ts::kFalse); }, ts::kFalse},
      {"unregistered", [](host::ServiceBroker& b) { b.Unregister("Engine"); }, ts::errNotFound},
  };
  // The cases share one broker, so each must leave "Engine" obtainable for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(host.Broker());
    hOBJECT got = registered;
    EXPECT_EQ(Obtain("Engine", &got), c.code);
    // This must hold for kFalse too: a caller has to look at the pointer and not only at the code.
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(host.Broker().Outstanding("Engine"), 0u);
    // Restore lifts a hidden or refused state, and Register brings back the entry that the last
    // case removes. Both run after each case, so registering a name that is still present must
    // work.
    host.Broker().Restore("Engine");
    host.Broker().Register("Engine", registered);
    EXPECT_EQ(Obtain("Engine", &got), 0);
    EXPECT_EQ(Release(got), 0);
  }
}

}  // namespace
