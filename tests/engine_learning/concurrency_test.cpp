// Checks on many threads while another thread learns and bans: run under the thread sanitizer
// this is what proves the stores' locking.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "services/engine/store/local_store.h"
#include "tests/engine_learning/sample_mail.h"
#include "tests/engine_learning/temp_folder.h"

namespace {

using engine::learning::Label;
using engine_test::MakeMail;

constexpr int kReaders = 4;
constexpr int kWrites = 40;

TEST(StoreConcurrency, ChecksRunWhileLearningAndBanningGoOn) {
  engine_test::TempFolder folder;
  engine::LocalStoreOptions options;
  options.classifier.refresh_interval = std::chrono::milliseconds(0);
  options.local_database.refresh_interval = std::chrono::milliseconds(0);
  engine::LocalStore store(folder.path(), options);
  // A second store on the folder stands for another process: its changes reach the first
  // through the files while the first is busy.
  engine::LocalStore other(folder.path(), options);

  const auto kept = MakeMail(true, 1);
  const auto kept_id = store.Ban(kept).id;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      const auto probe = MakeMail(r % 2 == 0, 500 + r);
      while (!done.load()) {
        const auto probed = store.Examine(probe);
        const double p = probed.classification.probability;
        if (!(p >= 0 && p <= 1)) failures++;
        const auto found = store.Examine(kept).banned;
        if (!found || found->id != kept_id) failures++;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      store.Learn(MakeMail(i % 2 == 0, 3000 + i), i % 2 == 0 ? Label::kSpam : Label::kHam);
      const auto id = store.Ban(MakeMail(true, 4000 + i)).id;
      if (i % 3 == 0) store.Unban(id);
    }
  });
  std::thread elsewhere([&] {
    for (int i = 0; i < kWrites; ++i) {
      other.Learn(MakeMail(i % 2 != 0, 5000 + i), i % 2 != 0 ? Label::kSpam : Label::kHam);
      other.Ban(MakeMail(false, 6000 + i));
    }
  });
  writer.join();
  elsewhere.join();
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  store.Refresh();
  EXPECT_EQ(store.model_totals().spam_messages + store.model_totals().ham_messages, 2u * kWrites);
  // The kept ban, two of every three of the writer's, every one of the other's.
  EXPECT_EQ(store.banned(), 1u + (kWrites - (kWrites + 2) / 3) + kWrites);
}

}  // namespace
