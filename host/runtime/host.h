// The Tessel host stand-in: a real, small implementation of the host ABI in sdk/tessel. One Host
// is active per process at a time (the plug-in keeps one root object for its whole life); the
// services table's functions find it through Host::Current().
//
// Thread safety: every operation may be called from any thread. Callbacks into plug-in code run
// without the host's lock held, so a plug-in may call back into the host from them.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/service_broker.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/object.h"
#include "sdk/tessel/result_codes.h"

namespace host {

class ServiceLocator;
class TrafficProcessor;
class Updater;

// One trace line as the sink keeps it.
struct TraceLine {
  hOBJECT object;
  tDWORD level;
  std::string text;  // rendered, UTF-8
};

// One message as the log keeps it.
struct SentMessage {
  hOBJECT object;  // the object the message was sent on
  tDWORD msg_class;
  tDWORD msg_id;
  hOBJECT ctx;
  bool is_record;
  tDWORD record_type;           // type id when the buffer is a record the host can name, else 0
  std::vector<uint8_t> record;  // bytes of the record (or the buffer) at the time of sending
  tERROR result;
  // The texts of a record the host reads itself (report records), by field name, as they
  // stood when it was sent: its bytes above only hold pointers to them.
  std::map<std::string, std::u16string> texts;
};

// What the host can be told to get wrong, for the failure paths of the plug-in.
struct Faults {
  std::map<tIID, tERROR> refuse_class;       // RegisterClass of this interface answers the code
  std::optional<unsigned> fail_custom_prop;  // the nth RegisterCustomProperty from now (1-based)
  tERROR custom_prop_error = ts::errUnexpected;
  bool no_trace_function = false;      // FindHostFunction misses TraceOutput
  bool no_string_functions = false;    // ... and the string functions of interface 38
  bool no_time_function = false;       // ... and the current date-time
  std::optional<tQWORD> fixed_time;    // the date-time function answers this, not the clock
  std::map<tIID, tERROR> fail_create;  // CreateObject of this interface answers the code
  std::map<tDWORD, tERROR> fail_send;  // SendMsg of this class answers the code
  std::map<tDWORD, tERROR> fail_register_handler;  // RegisterMessageHandler of this class
};

// A class implemented by the host itself (lock objects, streams, views...). Its objects carry
// their state in an Impl kept beside the object; word 0 of the header is the method table.
class HostClass {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    // Properties the object answers itself, ahead of the host's own store: std::nullopt
    // means "not one of mine", and the store answers as for any object. The host calls these
    // without its lock held, so they may call back into the host. Text is UTF-16 whatever the
    // code page of the caller; numbers, booleans, pointers and objects travel as one scalar.
    virtual std::optional<tERROR> GetText(tPROPID, std::u16string&) { return std::nullopt; }
    virtual std::optional<tERROR> SetText(tPROPID, std::u16string_view) { return std::nullopt; }
    virtual std::optional<uint64_t> GetScalar(tPROPID) { return std::nullopt; }
    virtual std::optional<tERROR> SetScalar(tPROPID, uint64_t) { return std::nullopt; }
  };
  virtual ~HostClass() = default;
  virtual const void* Methods() const = 0;
  // The state of a new object `obj` (its parent is already known to the host). Null refuses
  // the object: its creation then fails with errObjectNotCreated.
  virtual std::unique_ptr<Impl> Create(hOBJECT obj) = 0;
};

class Host {
 public:
  Host();
  ~Host();  // closes every object still open
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* Current();
  static Host& Of(hOBJECT obj);  // the host behind an object (the current one)

  hOBJECT Root() const { return root_; }
  const tHostServices* Services() const;
  Faults& faults() { return faults_; }

  // ---- objects -------------------------------------------------------------------------------
  bool IsObject(hOBJECT obj) const;
  hOBJECT ParentOf(hOBJECT obj) const;
  std::vector<hOBJECT> ChildrenOf(hOBJECT obj) const;
  size_t ObjectCount() const;  // root included
  void RegisterHostClass(tIID iid, tPID pid, std::shared_ptr<HostClass> cls);
  // The host class registered last for `iid` (and `pid`, 0 for any), or null.
  std::shared_ptr<HostClass> HostClassOf(tIID iid, tPID pid = 0) const;
  HostClass::Impl* ImplOf(hOBJECT obj) const;  // null for plug-in objects
  template <class T>
  T* ImplAs(hOBJECT obj) const {
    return dynamic_cast<T*>(ImplOf(obj));
  }

  // The registered class of an object, and calls into its method table: entry `index` is
  // called as (object, args...). Answers 0x80000057 for a missing entry.
  template <class... Args>
  tERROR CallMethod(hOBJECT obj, size_t index, Args... args) {
    tFuncPtr fn = MethodOf(obj, index);
    if (!fn) return static_cast<tERROR>(0x80000057u);
    return reinterpret_cast<tERROR(TS_CALL*)(hOBJECT, Args...)>(fn)(obj, args...);
  }
  tFuncPtr MethodOf(hOBJECT obj, size_t index) const;

  struct ClassInfo {
    tIID iid;
    tPID pid;
    tDWORD subtype, version, origin, data_size, flags;
    std::vector<tFuncPtr> callbacks;
    std::vector<tFuncPtr> methods;
    std::vector<tPropertyEntry> props;
  };
  std::optional<ClassInfo> FindClass(tIID iid, tPID pid = 0) const;
  size_t RegisterClassCount() const;  // RegisterClass calls that succeeded

  // ---- custom properties ---------------------------------------------------------------------
  std::optional<tPROPID> CustomPropertyId(const std::string& name) const;

  // ---- messages ------------------------------------------------------------------------------
  std::vector<SentMessage> Messages() const;
  void ClearMessages();
  struct HandlerInfo {
    hOBJECT handler;
    tDWORD msg_class;
    tDWORD flags;
    hOBJECT sender;
  };
  std::vector<HandlerInfo> Handlers() const;
  // The host's own receivers: `hook` runs for every message of `msg_class` sent on the root,
  // after the plug-in's receivers, without the host's lock held; its answer joins theirs.
  using RootMessageHook =
      std::function<tERROR(tDWORD msg_id, hOBJECT ctx, void* buffer, tDWORD* size)>;
  void AddRootMessageHook(tDWORD msg_class, RootMessageHook hook);

  // ---- settings ------------------------------------------------------------------------------
  // The folder that "%TraceRoot%" expands to. It always ends with a path separator (one is
  // added when missing), because plug-ins append file names to it directly. The default is
  // the system's temporary folder.
  void SetTraceRoot(std::u16string folder);
  std::u16string TraceRoot() const;

  // ---- records -------------------------------------------------------------------------------
  void RegisterRecordType(const tRecordType& type);
  // How the host tells the type id of a record it did not create (set by the records library).
  void SetRecordTypeOf(std::function<tDWORD(const void*)> type_of);

  // ---- tracing -------------------------------------------------------------------------------
  std::vector<TraceLine> Traces() const;
  void ClearTraces();
  bool OpenTraceFile(const std::string& path);  // appends every later line, one per line
  // A host that runs for long (the command-line host) keeps no log: with `keep_log` false sent
  // messages and trace lines are not kept in memory (the trace file still gets its lines), and
  // trace lines above `max_trace_level` are dropped before they are rendered.
  void SetRecording(bool keep_log, tDWORD max_trace_level);
  void AddTrace(hOBJECT obj, tDWORD level, std::string text);
  // The texts the trace renderer gives result codes for "%terr".
  void SetResultText(std::u16string (*text)(tERROR));

  // ---- the Yra runtime -----------------------------------------------------------------------
  ServiceLocator& Locator() { return *locator_; }
  // The task owner object's services. The root is the owner of every task in this host.
  ServiceBroker& Broker() { return broker_; }
  host::Updater& Updater() { return *updater_; }
  TrafficProcessor& Traffic() { return *traffic_; }

  // Service entry points (also reached through the table in every object's header).
  struct Impl;

 private:
  friend struct Impl;
  hOBJECT root_ = nullptr;
  Faults faults_;
  ServiceBroker broker_;
  std::unique_ptr<ServiceLocator> locator_;
  std::unique_ptr<host::Updater> updater_;
  std::unique_ptr<TrafficProcessor> traffic_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
