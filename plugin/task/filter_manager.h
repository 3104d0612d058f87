// The filter manager stands between the task and its filter object: it creates the filter
// object on first use, serialises every use of it, keeps its settings and state in step with
// the task's, folds its statistics into running totals, and releases it after a spell without
// use so that an idle task holds no engine resources.
//
// Thread safety: every public operation may be called from any thread. Lock order: the filter
// lock (taken by cAutoFilter) first, then the settings lock inside it.
#pragma once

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
  static constexpr const char* kThreadName = "Antispam FilterManager";

  // `idle_release_ms` is kIdleReleaseMs in the product; tests shorten it.
  explicit CFilterManager(hOBJECT task, tDWORD idle_release_ms = kIdleReleaseMs);
  ~CFilterManager() override;

  // All four synchronisation objects exist; an invalid manager refuses every filter operation.
  bool valid() const { return valid_; }

  tERROR SetSettings(const cSerializable* settings);
  tERROR GetSettings(cSerializable* settings);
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

  tDWORD Run() override;
  iAntispamFilter* Obtain();
  // Folds the filter's statistics into the base total and closes it. REQUIRES: filter lock.
  void CloseFilter();
  void IdleRelease();
  void RefreshCurrentTotal();

  hOBJECT task_;
  hOBJECT filter_ = nullptr;
  tDWORD use_count_ = 0;
  HANDLE idle_event_;
  HANDLE busy_event_;
  hOBJECT settings_lock_ = nullptr;
  hOBJECT filter_lock_ = nullptr;
  bool valid_ = false;
  bool thread_started_ = false;
  bool release_when_idle_ = true;
  tDWORD state_ = 0;
  mutable std::mutex total_mutex_;  // guards current_total_ for readers outside the filter lock
  cAntispamStatistics current_total_;
  cAntispamStatistics base_total_;
  cAntispamSettings settings_;
  const tDWORD idle_release_ms_;
};

// The scope guard through which every operation reaches the filter object. Guards nest on one
// thread: the filter lock lets its holder in again.
class cAutoFilter {
 public:
  explicit cAutoFilter(CFilterManager& manager);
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
