#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "host/runtime/host.h"
#include "host/yra/service_locator.h"
#include "host/yra/traffic_driver.h"
#include "host/yra/traffic_processor.h"

namespace {

namespace tp = traffic_processing;

// A filter that tags every message it sees with its own name and says it handled it.
class TaggingFilter final : public tp::IFilter {
 public:
  // The counter belongs to the factory, so the factory must outlive its filters.
  TaggingFilter(std::string tag, std::atomic<int>& live) : tag_(std::move(tag)), live_(live) {
    ++live_;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // The count is kept in a local because the object may be gone by the time of the return.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  yra::result_t QueryInterface(yra::iid_t, void**) override { return ts::errNotSupported; }
  yra::result_t ProcessTrafficMessage(const uint32_t* direction, tp::IMessageData* message,
                                      uint32_t* result) override {
    // The tag replaces the whole message, so the final bytes name the last filter that ran.
    const std::string tagged = tag_ + (*direction == tp::kDirectionIncoming ? " in" : " out");
    message->Replace(tagged.data(), static_cast<uint32_t>(tagged.size()));
    *result = 0;
    return ts::kOk;
  }

 private:
  // Private, so that an outside holder can end the filter only through Release. The count starts
  // at 1 for whoever asked for it.
  ~TaggingFilter() { --live_; }
  std::atomic<uint32_t> refs_{1};
  std::string tag_;
  std::atomic<int>& live_;
};

class TaggingFactory final : public tp::IFilterFactory {
 public:
  explicit TaggingFactory(std::string tag) : tag_(std::move(tag)) {}
  uint32_t AddRef() override { return ++refs; }
  // Never deletes: the tests keep factories on the stack. As refs starts at 0, it shows exactly
  // the references taken by others.
  uint32_t Release() override { return --refs; }
  yra::result_t QueryInterface(yra::iid_t, void**) override { return ts::errNotSupported; }
  yra::result_t CreateFilter(tp::IConnection* connection, tp::IFilter** filter) override {
    uint32_t pid = 0, tid = 0;
    connection->GetClientProcess(&pid, &tid);
    // On refusal the output is left untouched and no filter is counted as live.
    if (refuse) return refuse;
    *filter = new TaggingFilter(tag_ + " " + std::to_string(pid), live_filters);
    return ts::kOk;
  }

  std::atomic<uint32_t> refs{0};
  std::atomic<int> live_filters{0};
  yra::result_t refuse = 0;

 private:
  std::string tag_;
};

class TrafficStandIn : public ::testing::Test {
 protected:
  // The caller gets a reference and must release it, or the registry's held count stays above
  // zero.
  tp::IFilterRegistrar* Registrar(uint32_t protocol) {
    tp::IFilterRegistrar* registrar = nullptr;
    EXPECT_EQ(host.Traffic().Registry(protocol).GetRegistrar(&registrar), ts::kOk);
    return registrar;
  }

  host::Host host;
};

TEST_F(TrafficStandIn, RegistriesAreFoundByProtocolThroughTheLocator) {
  yra::IServiceLocator& locator = host.Locator();
  for (uint32_t protocol : {tp::kProtocolImap, tp::kProtocolPop3, tp::kProtocolSmtp}) {
    SCOPED_TRACE(protocol);
    void* found = nullptr;
    ASSERT_EQ(locator.GetInterface(tp::IID_FILTER_REGISTRY, protocol, &found), ts::kOk);
    auto* registry = static_cast<tp::IFilterRegistry*>(found);
    EXPECT_EQ(registry, &host.Traffic().Registry(protocol));
    // Exactly one reference: the one the locator just handed out.
    EXPECT_EQ(host.Traffic().Registry(protocol).HeldReferences(), 1u);
    registry->Release();
  }
  void* found = nullptr;
  EXPECT_EQ(locator.GetInterface(tp::IID_FILTER_REGISTRY, 0, &found), ts::errNotFound);
  // The refusal covers this one protocol. IMAP is still found below.
  host.Locator().Refuse(tp::IID_FILTER_REGISTRY, tp::kProtocolPop3, ts::errAccessDenied);
  EXPECT_EQ(locator.GetInterface(tp::IID_FILTER_REGISTRY, tp::kProtocolPop3, &found),
            ts::errAccessDenied);
  ASSERT_EQ(locator.GetInterface(tp::IID_FILTER_REGISTRY, tp::kProtocolImap, &found), ts::kOk);
  static_cast<tp::IFilterRegistry*>(found)->Release();
}

TEST_F(TrafficStandIn, LatestRegistrationUnderAKeyServesNewConnections) {
  // Declared before the drivers and so destroyed after them, which keeps the counters valid for
  // the filters' destructors.
  TaggingFactory first("first"), second("second"), other("other");
  tp::IFilterRegistrar* registrar = Registrar(tp::kProtocolPop3);
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(registrar->Register({7, 0}, &first, &c1), ts::kOk);
  ASSERT_EQ(registrar->Register({7, 0}, &second, &c2), ts::kOk);
  ASSERT_EQ(registrar->Register({8, 0}, &other, &c3), ts::kOk);
  EXPECT_EQ(first.refs, 1u);
  {
    host::TrafficDriver driver(host.Traffic(), tp::kProtocolPop3, 41, 42);
    ASSERT_EQ(driver.Open(), ts::kOk);
    // c1 and c2 share the key {7, 0}, so only the later one serves, next to {8, 0}.
    EXPECT_EQ(driver.FilterCount(), 2u);  // second and other
    const auto delivery = driver.Deliver(5, "Subject: x\r\n\r\n");
    EXPECT_EQ(delivery.answer, ts::kOk);
    EXPECT_EQ(delivery.result, 0u);
    // The filter from second writes "second 41 out", then the one from other overwrites that.
    EXPECT_EQ(delivery.replaced, 2u);
    EXPECT_EQ(delivery.bytes, "other 41 out");  // each filter gets what the one before passed on

    // Ending the registration leaves the connection's filters alive.
    ASSERT_EQ(registrar->Unregister(c2), ts::kOk);
    // The registry gave back its reference to the factory, while the filter belongs to the open
    // connection.
    EXPECT_EQ(second.refs, 0u);
    EXPECT_EQ(second.live_filters, 1);
  }
  // The driver's end released the last filter.
  EXPECT_EQ(second.live_filters, 0);
  EXPECT_EQ(registrar->Unregister(c2), ts::errNotFound);

  // With the latest gone, the earlier registration under the key serves again.
  host::TrafficDriver driver(host.Traffic(), tp::kProtocolPop3, 43, 44);
  // Only first is told to refuse, so its code coming out of Open proves that it is being asked
  // again.
  first.refuse = ts::errNoMemory;
  EXPECT_EQ(driver.Open(), ts::errNoMemory);
  ASSERT_EQ(registrar->Unregister(c1), ts::kOk);
  ASSERT_EQ(registrar->Unregister(c3), ts::kOk);
  registrar->Release();

  const std::vector<host::RegistrationEvent> events = host.Traffic().Log().Events();
  ASSERT_EQ(events.size(), 6u);
  // Registrations come first, then removals in the order they were made. The second, failed
  // Unregister of c2 leaves no event, which is why there are six.
  const uint32_t order[] = {c1, c2, c3, c2, c1, c3};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].protocol, tp::kProtocolPop3);
    EXPECT_EQ(events[i].registered, i < 3);
    EXPECT_EQ(events[i].cookie, order[i]);
  }
  // The second driver still exists here, so a driver must not hold the registry.
  EXPECT_EQ(host.Traffic().Registry(tp::kProtocolPop3).HeldReferences(), 0u);
}

TEST_F(TrafficStandIn, RegistryFaultsAnswerTheirCodes) {
  host::FilterRegistry& registry = host.Traffic().Registry(tp::kProtocolSmtp);
  registry.RefuseRegistrar(ts::errAccessDenied);
  tp::IFilterRegistrar* registrar = nullptr;
  EXPECT_EQ(registry.GetRegistrar(&registrar), ts::errAccessDenied);
  EXPECT_EQ(registrar, nullptr);
  // A refusal stays in force until it is set back to 0.
  registry.RefuseRegistrar(0);
  // This fault hits Register alone, so getting the registrar still works.
  registry.RefuseRegistration(ts::errNoMemory);
  registrar = Registrar(tp::kProtocolSmtp);
  TaggingFactory factory("f");
  uint32_t cookie = 0;
  EXPECT_EQ(registrar->Register({1, 0}, &factory, &cookie), ts::errNoMemory);
  // A refused registration must not keep a reference to the factory.
  EXPECT_EQ(factory.refs, 0u);
  EXPECT_EQ(registry.RegistrationCount(), 0u);
  registrar->Release();
  EXPECT_EQ(registry.HeldReferences(), 0u);
}

TEST_F(TrafficStandIn, ComponentAllocatorCountsBlocksAndFailsTheNthAllocation) {
  host::ComponentAllocator& allocator = host.Locator().Allocator();
  void* a = nullptr;
  void* b = nullptr;
  // Counting starts here: the first allocation passes, the second fails and the third passes
  // again.
  allocator.FailAllocation(2, ts::errNoMemory);
  ASSERT_EQ(allocator.Allocate(32, &a), ts::kOk);
  EXPECT_EQ(allocator.Allocate(32, &b), ts::errNoMemory);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(allocator.Allocate(32, &b), ts::kOk);  // one allocation only
  EXPECT_EQ(allocator.LiveBlocks(), 2u);
  allocator.Free(a);
  allocator.Free(b);
  // Freeing null is accepted and leaves the count alone.
  allocator.Free(nullptr);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

}  // namespace
