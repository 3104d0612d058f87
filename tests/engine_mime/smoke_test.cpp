/*
 * Parses one tiny message and checks its subject, as a quick sign that the MIME code links and
 * runs.
 */
#include <gtest/gtest.h>

#include "services/engine/mime/message.h"

TEST(Smoke, Parses) {
  auto m = engine::mime::ParseMessage("Subject: hi\n\nhello http://x.example/a.\n");
  EXPECT_EQ(m.Subject(), "hi");
}
