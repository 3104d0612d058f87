// The host-visible anti-spam filter: the object of the registered class AntispamFilter. The
// filter manager of the task creates one and the task calls it. It keeps the current settings,
// the running statistics and the verdict engine (antispam_engine.h), which its Init creates;
// Process has the engine rate a message, turns the rating into a verdict with the settings'
// two thresholds, counts, and marks the message. Train teaches the engine what a message is,
// remembering the messages trained lately so that none is trained twice the same way; the
// local-database methods ban and unban messages through the engine.
//
// Thread safety: Process, SetSettings, GetSettings and GetStatistics may run on different
// threads at once. The settings reference and the engine reference are read as counted copies
// under the settings lock held shared, and replaced under it held exclusive; the statistics are
// added to under the statistics lock held exclusive and copied out under it held shared. Train
// runs inside the training lock, one at a time, and may run beside the others; the batch flag
// and the memory of trained messages are touched only there. The build's verdict engine has no
// lock of its own and its training changes the user's lists in the shared settings record, so
// with that engine the filter manager's serialisation of every call is what keeps a training
// apart from a check.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "plugin/frame/host_object.h"
#include "plugin/legacy/Mail/Filters/Antispam/rw_lock.h"
#include "plugin/records/antispam_statistics.h"
#include "plugin/records/record_members.h"
#include "sdk/tessel/result_codes.h"

class cAntispamSettings;
class cSerializable;
class TrainParams_t;

namespace antispam_impl {
class CAntispamFilter;
}

// The AntispamFilter method table, in this order (the table's eleventh entry is empty).
class iAntispamFilter : public as::cObjectImpl {
 public:
  using as::cObjectImpl::cObjectImpl;
  virtual tERROR Process(tDWORD* verdict_flags, tBOOL use_header_verdict, tDWORD* found_in_header,
                         hOBJECT message, tDWORD mode, cAntispamStatisticsEx* statistics) = 0;
  virtual tERROR Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
                       cAntispamStatisticsEx* statistics) = 0;
  virtual tERROR SetState(tDWORD state) = 0;
  virtual tERROR GetStatistics(cSerializable* target) = 0;
  virtual tERROR SetSettings(const cSerializable* settings) = 0;
  virtual tERROR GetSettings(cSerializable* target) = 0;
  virtual tERROR Init() = 0;
  virtual tERROR BanMessageToLocalDb(hOBJECT message, tQWORD* local_db_id) = 0;
  virtual tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) = 0;
  virtual tERROR UnbanMessageFromLocalDbByObject(hOBJECT message) = 0;
};

class cAntispamFilter : public iAntispamFilter {
 public:
  using iAntispamFilter::iAntispamFilter;
};

// The host object interface: what a host object may do for the host besides the methods of
// its class. The filter keeps every default.
class iObj {
 public:
  virtual tERROR ObjectInit() { return ts::kOk; }
  virtual tERROR ObjectInitDone() { return ts::kOk; }
  virtual tERROR ObjectPreClose() { return ts::kOk; }
  virtual tERROR ObjectClose() { return ts::errObjectNotImplemented; }
  virtual tERROR ChildNew(hOBJECT) { return ts::errObjectNotImplemented; }
  virtual tERROR ChildClose(hOBJECT) { return ts::errObjectNotImplemented; }
  virtual tERROR MsgReceive(tDWORD, tDWORD, hOBJECT, hOBJECT, hOBJECT, void*, tDWORD*) {
    return ts::errObjectNotImplemented;
  }
  virtual tERROR IOCtl(tDWORD, void*, tDWORD) { return ts::errObjectNotImplemented; }

 protected:
  iObj() = default;
  ~iObj() = default;
};

// One message trained lately: its name and the action it was trained with (-1 until set).
struct LastObjectName {
  as::HostString Name;
  int32_t Action = -1;

  tERROR CopyAll(const LastObjectName& source) {
    as::records::CopyString(Name, source.Name);
    Action = source.Action;
    return ts::kOk;
  }
};

// The filter is working, so that its working operations run, in this state (the task's
// running state, which the filter manager passes on) and with an engine.
constexpr tDWORD kFilterStateRunning = 0x00300031;

// Sent to the filter's parent, without context or buffer, when training changed the settings
// (the user's address lists), so that the task can take them.
constexpr tDWORD kMsgTaskSettingsChanged = 0x214EBCA6;

// How many of the messages trained lately the filter remembers.
constexpr tDWORD kLastObjectNamesKept = 100;

class CAntispamFilter : public cAntispamFilter, public iObj {
 public:
  explicit CAntispamFilter(const tObjectHeader& header);
  ~CAntispamFilter() override;

  // Verdict flags F, found H: both may be null. H is 0 unless the verdict came from the
  // message's header. Answers 0x80000051 when the filter is not working or the message has no
  // object-system view; otherwise the engine's failure, or the marking's result.
  tERROR Process(tDWORD* verdict_flags, tBOOL use_header_verdict, tDWORD* found_in_header,
                 hOBJECT message, tDWORD mode, cAntispamStatisticsEx* statistics) override;
  // Action -4 opens a training batch and -2 closes it (then Init runs); a begin answers
  // 0x80000051 whether or not it opened the batch, an end 0x80000051 when none was open.
  // Any other action trains the message, unless it was trained that way lately: that answers
  // 0 with Rating -2.0 and reaches no engine. A training in the other direction first undoes
  // the earlier one. A message is known by its name (its subject when it is outgoing) without
  // the marking's subject prefix; one without a name is trained every time. When the user's address
  // lists changed, the parent gets kMsgTaskSettingsChanged, the statistics' SettingsChanged is set
  // and Init answers. errParameterInvalid without a request.
  tERROR Train(TrainParams_t* request, hOBJECT message, tDWORD mode,
               cAntispamStatisticsEx* statistics) override;
  // 0x80000051, and the state unchanged, while there is no engine.
  tERROR SetState(tDWORD state) override;
  // A null target is nothing to fill (0).
  tERROR GetStatistics(cSerializable* target) override;
  // Takes a copy of a whole cAntispamSettings (else 0x800000C0, nothing changed) and runs
  // Init with it; when Init fails the settings before are put back and its error answered.
  tERROR SetSettings(const cSerializable* settings) override;
  // errParameterInvalid for a null target.
  tERROR GetSettings(cSerializable* target) override;
  // Replaces the engine by a new one initialised with the current settings and the parent.
  // 0x8000004B when the engine cannot be made; a failed engine Init leaves no engine.
  tERROR Init() override;
  // The engine's answer. After a ban the id goes into the message's
  // "X-QIVFlt-LocalDatabaseId" header (a data stream is flushed so that it stays); a header
  // that cannot be written does not undo the ban.
  tERROR BanMessageToLocalDb(hOBJECT message, tQWORD* local_db_id) override;
  tERROR UnbanMessageFromLocalDb(tDWORD id_low, tDWORD id_high) override;
  // Unbans the id the message's header holds; errNotFound, without asking the engine, when it
  // holds none.
  tERROR UnbanMessageFromLocalDbByObject(hOBJECT message) override;

  // The close callback: drops the engine.
  tERROR OnClosing();

  // Counted copies, taken under the settings lock. The settings record behind the reference
  // is replaced, never changed in place, by SetSettings; it is null only when the default
  // record could not be allocated at construction and no settings have been set since.
  std::shared_ptr<cAntispamSettings> Settings();
  std::shared_ptr<antispam_impl::CAntispamFilter> Engine();

  // The object data, in the order of the host's layout: the host reads and writes
  // host_property_word_ at its offset in the instance data (property 0x33202000).
  std::shared_ptr<cAntispamSettings> settings_;
  antispam_impl::CReadWriteLock settings_lock_;
  cAntispamStatistics statistics_;
  std::atomic<tDWORD> state_{0};
  tDWORD host_property_word_ = 0;  // written by the host or the creator, never read here
  std::shared_ptr<antispam_impl::CAntispamFilter> engine_;
  uint8_t training_batch_open_ = 0;
  as::records::RecordVector<LastObjectName> last_object_names_;  // oldest first
  antispam_impl::CCriticalSection training_lock_;
  antispam_impl::CReadWriteLock statistics_lock_;

 private:
  tERROR ProcessMessage(tDWORD& flags, tBOOL use_header_verdict, tDWORD& found, hOBJECT message,
                        tDWORD mode, cAntispamStatisticsEx* statistics);
  // The parts of Train, all run inside the training lock.
  tERROR BeginTrainingBatch(cAntispamStatisticsEx& s);
  tERROR EndTrainingBatch(antispam_impl::CAntispamFilter& engine, cAntispamStatisticsEx& s);
  tERROR TrainMessage(antispam_impl::CAntispamFilter& engine, TrainParams_t& request,
                      hOBJECT message, tDWORD mode, cAntispamStatisticsEx& s);
  // The subject of a view that the re-marked creator made follows the training `action`.
  void Remark(const cAntispamSettings& settings, hOBJECT os, int32_t action);
  void NotifySettingsChanged();
  // The engine, when the filter is working; else null.
  std::shared_ptr<antispam_impl::CAntispamFilter> WorkingEngine();
  // Makes a new heap record holding an exact copy of `source` the current settings.
  tERROR InstallSettings(const cAntispamSettings& source);
  void ReplaceSettings(std::shared_ptr<cAntispamSettings> settings);
  void ReplaceEngine(std::shared_ptr<antispam_impl::CAntispamFilter> engine);
};

// The custom property ids the filter registered (its own set, apart from the task's).
namespace filter_props {
extern tPROPID MESSAGE_IS_INCOMING;
extern tPROPID MAILER_PID;
extern tPROPID MESSAGE_CHECK_ONLY;
}  // namespace filter_props
