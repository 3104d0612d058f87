/*
 * Checks that a guarded object can be reached directly or through a held lock, even nested, until
 * it is released, after which access throws.
 */
#include <gtest/gtest.h>

#include "plugin/frame/internal/helpers/sync/locked_object/access_impl.h"

namespace {

struct Sink {
  int calls = 0;
  int Call() { return ++calls; }
};

TEST(AccessImpl, ReachesTheObjectUntilReleased) {
  Sink sink;
  as::AccessImpl<Sink> guarded(&sink);
  EXPECT_EQ(guarded->Call(), 1);
  {
    auto access = guarded.Lock();
    access->Call();
    EXPECT_EQ((*access).Call(), 3);
    EXPECT_EQ(guarded->Call(), 4);  // the owning thread may enter again
  }
  guarded.Release();
  EXPECT_THROW(guarded->Call(), yra::LogicError);
  auto access = guarded.Lock();
  try {
    (void)*access;
    ADD_FAILURE() << "nothing thrown";
  } catch (const yra::LogicError& e) {
    EXPECT_STREQ(e.what(), "Released object access attempt");
  }
  // Both attempts after Release threw before reaching the sink, so the count stays at the four
  // calls made earlier.
  EXPECT_EQ(sink.calls, 4);
}

}  // namespace
