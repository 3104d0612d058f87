/*
 * Moves messages from one reading thread through a pool of workers to the calling thread, which
 * reports them in reading order. Each message gets a number as it is read; workers take from the
 * queue in any order and file their outcomes under that number, and the calling thread waits for
 * the next number due. The threads meet in Shared, under one mutex and one condition variable.
 * With a single worker no thread is started and the same callbacks run in turn.
 */
#include "cli/spamflt/mail_pipeline.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace spamflt {
namespace {

using Clock = std::chrono::steady_clock;

// How far reading may run ahead of the workers, per worker.
constexpr size_t kQueuedPerWorker = 16;

// Guarded by `mutex` throughout. Reader, workers and reporter wait on the same `changed` for
// different conditions, so each change wakes all of them.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<size_t, MailItem>> queue;
  // Outcomes by reading number, held until their turn: if message 3 is done before message 2, it
  // waits here.
  std::map<size_t, std::pair<MailItem, Outcome>> finished;
  // Each with the number of messages read before it, so that it is reported in its place.
  std::deque<std::pair<size_t, SourceError>> errors;
  bool reading_done = false;
};

// Progress on standard error, a few times a second.
class Progress {
 public:
  Progress(bool shown, Clock::time_point start) : shown_(shown), start_(start), last_(start) {}
  ~Progress() {
    // Returns to the start of the line and erases it, so that no progress text is left behind;
    // skipped when none was written.
    if (written_) std::fprintf(stderr, "\r\033[K");
  }
  void Update(size_t messages) {
    if (!shown_) return;
    const auto now = Clock::now();
    // `last_` begins at the start time, so a run shorter than 250 ms shows no progress at all.
    if (now - last_ <= std::chrono::milliseconds(250)) return;
    last_ = now;
    const double s = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r\033[K%zu messages  %.0f msgs/s", messages, s > 0 ? messages / s : 0.0);
    written_ = true;
  }

 private:
  const bool shown_;
  const Clock::time_point start_;
  Clock::time_point last_;
  bool written_ = false;
};

// One worker: reading, checking and reporting take turns on the calling thread, which costs
// no hand-over between threads per message.
PipelineCounts RunInline(const std::vector<std::string>& paths,
                         const std::function<Outcome(unsigned worker, const MailItem& item)>& work,
                         const std::function<void(const MailItem& item, Outcome& outcome)>& done,
                         const std::function<void(const SourceError& error)>& unreadable,
                         bool progress) {
  const auto start = Clock::now();
  PipelineCounts counts;
  {
    Progress shown(progress, start);
    ReadMail(
        paths,
        [&](MailItem&& item) {
          Outcome outcome = work(0, item);
          ++counts.messages;
          done(item, outcome);
          shown.Update(counts.messages);
        },
        [&](const SourceError& error) {
          ++counts.unreadable;
          unreadable(error);
        });
  }
  counts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return counts;
}

}  // namespace

PipelineCounts RunPipeline(
    World& world, const std::vector<std::string>& paths,
    const std::function<Outcome(unsigned worker, const MailItem& item)>& work,
    const std::function<void(const MailItem& item, Outcome& outcome)>& done,
    const std::function<void(const SourceError& error)>& unreadable, bool progress) {
  const unsigned workers = world.workers();
  if (workers <= 1) return RunInline(paths, work, done, unreadable, progress);
  const auto start = Clock::now();
  // With 4 workers, up to 64 messages may wait in the queue.
  const size_t capacity = kQueuedPerWorker * workers;
  Shared shared;
  // Messages read so far, which is also the next number to give out. The reader changes it and the
  // reporter reads it, both under the mutex.
  size_t total = 0;

  std::thread reader([&] {
    ReadMail(
        paths,
        [&](MailItem&& item) {
          std::unique_lock lock(shared.mutex);
          // A full queue holds the reader back until a worker takes a message, which limits the
          // mail waiting in memory.
          shared.changed.wait(lock, [&] { return shared.queue.size() < capacity; });
          shared.queue.emplace_back(total++, std::move(item));
          shared.changed.notify_all();
        },
        [&](const SourceError& error) {
          std::lock_guard lock(shared.mutex);
          // An error met after two messages is stored with 2 and falls due once messages 0 and 1
          // have been reported.
          shared.errors.emplace_back(total, error);
          shared.changed.notify_all();
        });
    std::lock_guard lock(shared.mutex);
    shared.reading_done = true;
    shared.changed.notify_all();
  });

  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      for (;;) {
        std::pair<size_t, MailItem> next;
        {
          std::unique_lock lock(shared.mutex);
          shared.changed.wait(lock, [&] { return !shared.queue.empty() || shared.reading_done; });
          // The wait ends with an empty queue only when reading is done, so workers finish what is
          // queued before they leave.
          if (shared.queue.empty()) return;
          next = std::move(shared.queue.front());
          shared.queue.pop_front();
          shared.changed.notify_all();
        }
        // The check runs outside the lock, so workers run in parallel and `work` must allow calls
        // from several threads, each with its own `w`.
        Outcome outcome = work(w, next.second);
        std::lock_guard lock(shared.mutex);
        shared.finished.emplace(next.first,
                                std::make_pair(std::move(next.second), std::move(outcome)));
        shared.changed.notify_all();
      }
    });
  }

  PipelineCounts counts;
  size_t next_out = 0;
  Progress shown(progress, start);
  for (;;) {
    std::optional<std::pair<MailItem, Outcome>> ready;
    std::vector<SourceError> errors;
    {
      // Everything comes out in the order it was read, an unreadable path after the messages
      // read before it, whichever worker finishes first.
      std::unique_lock lock(shared.mutex);
      const auto error_due = [&] {
        return !shared.errors.empty() && shared.errors.front().first <= next_out;
      };
      // The time limit lets the loop come round without a result, so the progress line keeps
      // moving during a slow check.
      shared.changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
        return error_due() || shared.finished.count(next_out) ||
               (shared.reading_done && next_out == total);
      });
      for (; error_due(); shared.errors.pop_front())
        errors.push_back(std::move(shared.errors.front().second));
      // Errors due go out first; the message in turn, if ready, on the next pass.
      if (errors.empty()) {
        if (auto it = shared.finished.find(next_out); it != shared.finished.end()) {
          ready = std::move(it->second);
          shared.finished.erase(it);
        } else if (shared.reading_done && next_out == total) {
          // Nothing is lost by leaving here: an error carries at most `total`, so by now it would
          // have been due and handed out first.
          break;
        }
      }
    }
    // The callbacks run after the lock is released, so slow output does not hold up the workers.
    for (const SourceError& e : errors) {
      ++counts.unreadable;
      unreadable(e);
    }
    if (ready) {
      ++next_out;
      ++counts.messages;
      done(ready->first, ready->second);
    }
    shown.Update(counts.messages);
  }
  // By now the reader has set reading_done and the queue is empty, so these joins end soon. They
  // must come before `shared` goes out of scope, as the threads use it by reference.
  reader.join();
  for (std::thread& t : pool) t.join();
  counts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return counts;
}

}  // namespace spamflt
