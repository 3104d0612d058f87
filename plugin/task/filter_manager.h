// The filter manager stands between the task and its filter object: it creates the filter
// object on first use, serialises every use of it, keeps its settings and state in step with
// the task's, folds its statistics into running totals, and releases it after a spell without
// use so that an idle task holds no engine resources.
//
// Thread safety: every public operation may be called from any thread. Lock order: the filter
// lock (taken by cAutoFilter) first, then the settings lock inside it.
#pragma once

#include <chrono>
#include <mutex>

#include "plugin/records/antispam_settings.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/train_params.h"
#include "plugin/task/thread_imp.h"
#include "sdk/tessel/object.h"

class iAntispamFilter;

namespace ot::antispam {

class CFilterManager : public CThreadImp {
 public:
  static constexpr tDWORD kIdleReleaseMs = 60000;
  // A training batch holds the filter object across pauses, but one that sees no training
  // call for this long has been given up by its sender and holds it no longer.
  static constexpr tDWORD kBatchHoldMs = 10 * kIdleReleaseMs;
  static constexpr const char* kThreadName = "Antispam FilterManager";

  // The two times are kIdleReleaseMs and kBatchHoldMs in the product; tests shorten them.
  explicit CFilterManager(hOBJECT task, tDWORD idle_release_ms = kIdleReleaseMs,
                          tDWORD batch_hold_ms = kBatchHoldMs);
  ~CFilterManager() override;

  // All four synchronisation objects exist; an invalid manager refuses every filter operation.
  bool valid() const { return valid_; }

  // The filter object judges the settings; with none alive, one is built for it. A filter
  // object that refuses them has lost its engine: it is closed, so that the next use builds
  // one that works with the settings before, which stay in force here. `previous`, when
  // given, receives the manager's settings as they were before a change that was taken.
  tERROR SetSettings(const cSerializable* settings, cAntispamSettings* previous = nullptr);
  tERROR GetSettings(cSerializable* settings);
  // Only the running state builds a filter object; any other is passed to one that exists.
  tERROR SetState(tDWORD state);
  tERROR Process(tDWORD* verdict_flags, tBOOL use_header_verdict, tDWORD* found_in_header,
                 hOBJECT message, tDWORD mode, cAntispamStatisticsEx* statistics);
  tERROR Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
               cAntispamStatisticsEx* statistics);

  // The base total plus the live filter's own statistics, as of the last refresh. Taken under
  // a lock of its own so that a reader never sees a half-written total.
  tERROR ReadCurrentTotal(cSerializable* target) const;

  // The filter object now alive, or null.
  hOBJECT filter_object() const;

  // Opens an access guard and calls `fn(filter)` with the filter object (null without one);
  // for the operations of the local-base requests.
  template <class Fn>
  tERROR WithFilter(Fn fn);

 private:
  friend class cAutoFilter;

  using Clock = std::chrono::steady_clock;

  tDWORD Run() override;
  // Releases the filter object once it has been unused for a full spell; how long the worker
  // may sleep before it looks again.
  DWORD NextLook();
  // The filter object, built if there is none; null (and the reason in obtain_error_) when
  // it cannot be built. REQUIRES: filter lock.
  iAntispamFilter* Obtain();
  // Folds the filter's statistics into the base total and closes it. REQUIRES: filter lock.
  void CloseFilter();
  // Releases an unused filter object; true while a training batch still holds it.
  bool IdleRelease();
  void RefreshCurrentTotal();

  hOBJECT task_;
  hOBJECT filter_ = nullptr;
  tDWORD use_count_ = 0;
  Clock::time_point last_use_;  // when use_count_ last fell to 0
  // Set when a filter object is built: the worker sleeps without a time limit while there is
  // none, and the uses of one that exists cost it no wake-up each.
  HANDLE built_event_;
  hOBJECT settings_lock_ = nullptr;
  hOBJECT filter_lock_ = nullptr;
  bool valid_ = false;
  bool thread_started_ = false;
  bool release_when_idle_ = true;
  Clock::time_point last_training_;  // of the open batch
  tDWORD state_ = 0;
  tERROR obtain_error_ = 0;
  mutable std::mutex total_mutex_;  // guards current_total_ for readers outside the filter lock
  cAntispamStatistics current_total_;
  cAntispamStatistics base_total_;
  cAntispamSettings settings_;
  const tDWORD idle_release_ms_;
  const tDWORD batch_hold_ms_;
};

// The scope guard through which every operation reaches the filter object. Guards nest on one
// thread: the filter lock lets its holder in again.
class cAutoFilter {
 public:
  // Without `create` the guard hands out only a filter object that exists already.
  explicit cAutoFilter(CFilterManager& manager, bool create = true);
  virtual ~cAutoFilter();
  cAutoFilter(const cAutoFilter&) = delete;
  cAutoFilter& operator=(const cAutoFilter&) = delete;

  iAntispamFilter* filter() const { return filter_; }

 private:
  CFilterManager& manager_;
  iAntispamFilter* filter_ = nullptr;
};

template <class Fn>
tERROR CFilterManager::WithFilter(Fn fn) {
  cAutoFilter guard(*this);
  return fn(guard.filter());
}

}  // namespace ot::antispam
