/*
 * Checks how an exception caught at the plugin's boundary becomes a result code and a trace line,
 * with the host's own service locator supplying the tracer. One test gets its exception from a
 * released guarded pointer, the other throws a coded one while the locator refuses the tracer.
 * Both convert it inside the catch block, where the exception is still current.
 */
#include <gtest/gtest.h>

#include "host/yra/service_locator.h"
#include "plugin/frame/boundary.h"
#include "plugin/frame/internal/helpers/sync/locked_object/access_impl.h"
#include "plugin/task/update_events_sink.h"
#include "tests/support/plugin_fixture.h"

namespace {

class BoundaryThroughHost : public frame_test::FrameTest {
 protected:
  yra::IServiceLocator* locator() {
    return static_cast<yra::IServiceLocator*>(sys->GetPointer(root, ts::pgROOT_SERVICE_LOCATOR));
  }
};

struct Sink : ot::antispam::IUpdateEventsSink {
  yra::result_t CheckInstalledComponent() override { return 0; }
  yra::result_t ComponentInstalled() override { return 0; }
};

TEST_F(BoundaryThroughHost, ReleasedGuardedPointerIsTracedToTheComponentTracer) {
  Sink sink;
  as::AccessImpl<ot::antispam::IUpdateEventsSink> guarded(&sink);
  // The call succeeds before Release, so the exception below comes from the released guard and not
  // from the sink.
  EXPECT_EQ(guarded->CheckInstalledComponent(), 0);
  guarded.Release();
  tERROR result = 0;
  try {
    guarded->CheckInstalledComponent();
  } catch (...) {
    result = as::ExceptionToResultTraced(locator(),
                                         "ot::antispam::UpdateEvents::CheckInstalledComponent");
  }
  EXPECT_EQ(result, ts::errUnknownException);
  const auto lines = Traces();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300u);
  // Prefix and exception text are joined without a separator; a caller who wants a gap puts it
  // into the prefix.
  EXPECT_EQ(lines[0].text,
            "ot::antispam::UpdateEvents::CheckInstalledComponentReleased object access attempt");
}

TEST_F(BoundaryThroughHost, RefusedTracerFallsBackToTheUntracedAnswer) {
  host.Locator().Refuse(yra::IID_TRACER, ts::errNotFound);
  tERROR result = 0;
  try {
    throw yra::ResultCodeException(__FILE__, __LINE__, ts::errAccessDenied);
  } catch (...) {
    result = as::ExceptionToResultTraced(locator(), "prefix: ");
  }
  EXPECT_EQ(result, ts::errAccessDenied);
  EXPECT_TRUE(Traces().empty());
}

}  // namespace
