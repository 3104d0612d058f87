/*
 * Runs a plug-in host inside the process: an object tree with classes, properties, messages,
 * records and traces, which plug-ins reach through one static table of C functions. Those
 * functions find the single current host and work on its private state, whose containers share one
 * mutex. Plug-in callbacks are looked up under the lock and called after it is released, so they
 * can call back into the table. An object is created, told that its initialisation is done, and
 * later closed with its children before it. A string read that did not fit leaves its text with
 * the thread for the next call.
 */
#include "host/runtime/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>

#include "host/base/heap.h"
#include "host/base/string_functions.h"
#include "host/base/trace_format.h"
#include "host/base/unicode.h"
#include "host/components/message_components.h"
#include "host/components/string_object.h"
#include "host/runtime/lock_object.h"
#include "host/runtime/record_texts.h"
#include "host/yra/service_locator.h"
#include "host/yra/traffic_processor.h"
#include "host/yra/updater.h"
#include "plugin/frame/result_text.h"
#include "plugin/records/record_types.h"

namespace host {
namespace {

// The constructor claims this slot and the destructor clears it. The table functions rely on it,
// as they receive an object handle and no host.
std::atomic<Host*> g_current{nullptr};

// "%terr" reads with the same texts the plug-in and the component framework use.
std::u16string ResultTextOf(tERROR code) {
  return as::ResultText(code);
}

// Allocate and Deallocate must both name this alignment, because aligned new has to be paired with
// aligned delete.
constexpr size_t kObjectAlign = 16;

// 10 ns intervals since 0001-01-01 UTC (proleptic Gregorian), the host's date-time unit: the
// plug-in turns it into seconds since 1970 for its report records.
tQWORD HostTimeNow() {
  using namespace std::chrono;
  // 62135596800 seconds lie between the two epochs, and each holds 100000000 intervals of 10 ns,
  // which gives this product.
  constexpr tQWORD kUnixEpochAsHostTime = 6213559680000000000ull;
  const auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  return kUnixEpochAsHostTime + static_cast<tQWORD>(since_unix.count() / 10);
}

// A property value kept by the host for an object (everything not in the class's table).
struct PropValue {
  // At most one of number and pointer is nonzero: WriteScalar clears the one it does not set, and
  // ReadScalar prefers a pointer that is not null.
  tDWORD number = 0;
  void* pointer = nullptr;
  std::u16string text;  // string properties, kept as UTF-16 whatever the property's type
};

// The system's temporary folder, ending with a separator ("./" when the system names none).
std::u16string DefaultTraceRoot() {
  // The overload with an error code does not throw when the folder cannot be found. The separator
  // is added later by SetTraceRoot.
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? u"." : temp.u16string();
}

// A forward slash counts on every platform, the preferred separator besides it, so a Windows path
// may end with either sign.
bool IsSeparator(char16_t c) {
  return c == u'/' || c == static_cast<char16_t>(std::filesystem::path::preferred_separator);
}

bool IsStringType(tPROPID id) {
  const tDWORD t = ts::PropType(id);
  return t == ts::kPropTypeString || t == ts::kPropTypeWString;
}

// The kinds of value the scalar accessors move. An id's type field says which one it holds;
// an accessor of another kind does not reach it, as a real host keeps them apart.
enum class Scalar { kNumber, kBool, kPointer, kObject };

// Five property types share the number kind. String types belong to no kind, so the scalar
// accessors cannot reach a text.
bool IsOfKind(tPROPID id, Scalar kind) {
  const tDWORD t = ts::PropType(id);
  switch (kind) {
    case Scalar::kNumber:
      return t == ts::kPropTypeDword || t == ts::kPropTypeIid || t == ts::kPropTypePid ||
             t == ts::kPropTypeOrigin || t == ts::kPropTypeCode;
    case Scalar::kBool:
      return t == ts::kPropTypeBool;
    case Scalar::kPointer:
      return t == ts::kPropTypePointer;
    case Scalar::kObject:
      return t == ts::kPropTypeObject;
  }
  return false;
}

// What the host puts into new instance data before the class constructs its object: a plug-in
// that relies on zeros it never wrote shows at once.
constexpr unsigned char kFreshObjectFill = 0xCD;

}  // namespace

// Holds the host's state and the functions of the services table. The containers are touched under
// `mutex`; the two recording switches are atomic because they are read without it.
struct Host::Impl {
  struct ClassRec {
    ClassInfo info;
    std::shared_ptr<HostClass> host_class;
  };
  // The host's own record of an object, kept apart from the memory the plug-in sees. `parent` and
  // `children` describe the same link from both ends and must change together. The root has no
  // class, so `cls` has to be tested, and `impl` is set only for objects of host classes.
  struct ObjectRec {
    hOBJECT handle = nullptr;
    hOBJECT parent = nullptr;
    std::vector<hOBJECT> children;
    std::shared_ptr<ClassRec> cls;
    std::unique_ptr<HostClass::Impl> impl;
    std::map<tPROPID, PropValue> props;
    // Set once the construct callback has returned. Close sends the closing and destroying
    // callbacks only to objects that have it.
    bool constructed = false;
  };
  // One subscription to a message class. A null sender accepts messages from every object;
  // otherwise the message must come from that sender or something below it.
  struct HandlerRec {
    hOBJECT handler;
    tDWORD msg_class;
    tDWORD flags;
    hOBJECT sender;
  };

  explicit Impl(Host& h) : host(h) {}

  Host& host;
  // Recursive, so a thread that already holds it can enter another method that locks it.
  mutable std::recursive_mutex mutex;
  std::map<hOBJECT, std::unique_ptr<ObjectRec>> objects;
  std::vector<std::shared_ptr<ClassRec>> classes;
  size_t class_registrations = 0;
  std::map<std::string, tPROPID> custom_props;
  tDWORD next_custom_index = 0x100;
  unsigned custom_prop_calls = 0;
  std::vector<HandlerRec> handlers;
  // Several hooks may share a message class; the multimap keeps equal keys in the order they were
  // added, which is the order they run in.
  std::multimap<tDWORD, RootMessageHook> root_hooks;
  std::u16string trace_root;
  std::vector<SentMessage> messages;
  std::map<tDWORD, tRecordType> record_types;
  // Records made by NewRecord, with their type ids. DeleteRecord and a copy onto an existing
  // target accept only these.
  std::map<const void*, tDWORD> host_records;
  std::function<tDWORD(const void*)> record_type_of;
  std::vector<TraceLine> traces;
  std::FILE* trace_file = nullptr;
  ResultTextFn result_text = nullptr;
  std::atomic<bool> keep_log{true};
  std::atomic<tDWORD> max_trace_level{UINT32_MAX};

  // The argument is not looked at, since only one host can exist. A host must be alive, because
  // the pointer is dereferenced untested.
  static Impl& Of(hOBJECT) { return *Host::Current()->impl_; }

  // The caller holds the lock. The handle serves only as a key and is never dereferenced, so null
  // or an already closed object simply gives null.
  ObjectRec* Find(hOBJECT obj) const {
    auto it = objects.find(obj);
    return it == objects.end() ? nullptr : it->second.get();
  }

  // Climbs the parent links from `obj` and ends at the root, whose parent is null. An object
  // counts as its own ancestor.
  bool IsAncestorOrSelf(hOBJECT ancestor, hOBJECT obj) const {
    for (hOBJECT o = obj; o;) {
      if (o == ancestor) return true;
      const ObjectRec* rec = Find(o);
      o = rec ? rec->parent : nullptr;
    }
    return false;
  }

  // ---- object memory -------------------------------------------------------------------------

  hOBJECT Allocate(size_t data_size, const void* methods) {
    // Header and instance data share one block, with the data directly behind the header;
    // TableValue computes addresses from that layout. The nothrow form reports exhaustion as null,
    // which Create turns into an error code.
    void* mem = ::operator new(sizeof(tObjectHeader) + data_size, std::align_val_t(kObjectAlign),
                               std::nothrow);
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(tObjectHeader));
    std::memset(static_cast<char*>(mem) + sizeof(tObjectHeader), kFreshObjectFill, data_size);
    auto* hdr = static_cast<tObjectHeader*>(mem);
    hdr->methods = methods;
    hdr->sys = host.Services();
    hdr->reserved = 0;
    return hdr;
  }

  static void Deallocate(hOBJECT obj) { ::operator delete(obj, std::align_val_t(kObjectAlign)); }

  // ---- properties of plug-in classes ---------------------------------------------------------

  const tPropertyEntry* TableEntry(const ObjectRec& rec, tPROPID id) const {
    // The root has no class and therefore no table.
    if (!rec.cls) return nullptr;
    for (const auto& e : rec.cls->info.props)
      if (e.id == id) return &e;
    return nullptr;
  }

  // For a member, `value` is an offset into the instance data. For the two constant kinds it is
  // the value itself or the address of it.
  static bool IsMember(const tPropertyEntry& e) {
    return e.flags != ts::kPropConstValue && e.flags != ts::kPropConstPointer;
  }

  // Address of a table property's value, or null when the entry cannot be read as stored.
  const void* TableValue(hOBJECT obj, const ObjectRec& rec, const tPropertyEntry& e) const {
    if (e.flags == ts::kPropConstValue) return &e.value;
    if (e.flags == ts::kPropConstPointer) return reinterpret_cast<const void*>(e.value);
    // The same bound that RegisterClass checks: the member has to end within the instance data.
    if (e.value + e.size > rec.cls->info.data_size) return nullptr;
    return reinterpret_cast<const char*>(obj) + sizeof(tObjectHeader) + e.value;
  }

  // The state of a host-class object, through which it answers its own properties; taken
  // under the lock, used without it.
  HostClass::Impl* OwnProperties(hOBJECT obj) const {
    std::lock_guard lock(mutex);
    const ObjectRec* rec = Find(obj);
    // The pointer is borrowed from the record and dies when the object is closed, so it must not
    // be kept beyond the current operation.
    return rec ? rec->impl.get() : nullptr;
  }

  // Every object answers its class's interface and plug-in ids unless it holds its own.
  static bool ClassScalar(const ObjectRec& rec, tPROPID id, uint64_t* out) {
    // An object without a class, such as the root, has no ids to give.
    if (!rec.cls || (id != ts::pgINTERFACE_ID && id != ts::pgPLUGIN_ID)) return false;
    *out = id == ts::pgINTERFACE_ID ? rec.cls->info.iid : rec.cls->info.pid;
    return true;
  }

  // Reads a scalar property of up to 8 bytes: the table first, then what a host-class object
  // answers itself, then the host's own store, then the class's ids.
  bool ReadScalar(hOBJECT obj, tPROPID id, uint64_t* out) const {
    // A host-class object is asked before anything else and without the lock, so its answer may
    // itself use the host. No value means that it does not know the id and the search goes on.
    // Only host-class objects have such a state, and their classes register no table.
    if (HostClass::Impl* own = OwnProperties(obj)) {
      if (std::optional<uint64_t> v = own->GetScalar(id)) {
        *out = *v;
        return true;
      }
    }
    std::lock_guard lock(mutex);
    const ObjectRec* rec = Find(obj);
    if (!rec) return false;
    if (const tPropertyEntry* e = TableEntry(*rec, id)) {
      const void* p = TableValue(obj, *rec, *e);
      if (!p) return false;
      uint64_t v = 0;
      if (e->flags == ts::kPropConstValue) {
        v = e->value;
      } else {
        // `v` starts at zero and at most 8 bytes are copied, so a 4-byte member leaves the
        // remaining bytes clear and a larger one is cut.
        std::memcpy(&v, p, std::min<size_t>(e->size, sizeof v));
      }
      *out = v;
      return true;
    }
    auto it = rec->props.find(id);
    // The class's ids come last, so a value stored on the object itself overrides them.
    if (it == rec->props.end()) return ClassScalar(*rec, id, out);
    *out = it->second.pointer ? reinterpret_cast<uintptr_t>(it->second.pointer) : it->second.number;
    return true;
  }

  tERROR WriteScalar(hOBJECT obj, tPROPID id, uint64_t value, bool pointer) {
    // An engaged result, success or failure, is final. Without one the write goes on to the table
    // and then to the store.
    if (HostClass::Impl* own = OwnProperties(obj))
      if (std::optional<tERROR> err = own->SetScalar(id, value)) return *err;
    std::lock_guard lock(mutex);
    ObjectRec* rec = Find(obj);
    if (!rec) return ts::errParameterInvalid;
    if (const tPropertyEntry* e = TableEntry(*rec, id)) {
      // A table property can be written only when it lives in the instance data and its flags have
      // bit 2 set. Constants are shared by all objects of the class and are refused.
      if (!IsMember(*e) || (e->flags & 2) == 0) return ts::errAccessDenied;
      void* p = const_cast<void*>(TableValue(obj, *rec, *e));
      // A larger member would make the copy read past the 8 bytes of `value`.
      if (!p || e->size > sizeof value) return ts::errParameterInvalid;
      std::memcpy(p, &value, e->size);
      return ts::kOk;
    }
    // Texts enter the store only through SetString, which keeps them as UTF-16.
    if (IsStringType(id)) return ts::errParameterInvalid;
    PropValue& v = rec->props[id];
    // The other field must be cleared: a pointer left from an earlier write would hide a new
    // number from ReadScalar.
    if (pointer) {
      v.pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
      v.number = 0;
    } else {
      v.number = static_cast<tDWORD>(value);
      v.pointer = nullptr;
    }
    return ts::kOk;
  }

  // ---- callbacks -----------------------------------------------------------------------------

  static tFuncPtr Callback(const ObjectRec* rec, tDWORD index) {
    // No record, no class and an index past the table all give null, the same as a callback the
    // plug-in left out. The caller holds the lock.
    if (!rec || !rec->cls || index >= rec->cls->info.callbacks.size()) return nullptr;
    return rec->cls->info.callbacks[index];
  }

  // Returns the bare function pointer, so that the caller can call it after the lock is released.
  tFuncPtr CallbackOf(hOBJECT obj, tDWORD index) const {
    std::lock_guard lock(mutex);
    return Callback(Find(obj), index);
  }

  // Ends an object: it hears that it is about to close (and may close what it made itself),
  // then whatever is left below it is closed, last created first, then it is destroyed.
  void Close(hOBJECT obj) {
    // Copied under the lock because the callbacks below run without it.
    bool constructed;
    {
      std::lock_guard lock(mutex);
      ObjectRec* rec = Find(obj);
      if (!rec) return;
      constructed = rec->constructed;
    }
    // Runs unlocked, as the plug-in may close its own children or use other services here.
    // Everything after it looks the object up again.
    if (constructed)
      if (auto cb = reinterpret_cast<tCbClosing>(CallbackOf(obj, ts::kCbClosing))) cb(obj);

    // The last child is fetched anew on each turn, since closing one may have removed others.
    // Close takes each child out of this list, which is what ends the loop.
    for (;;) {
      hOBJECT child = nullptr;
      {
        std::lock_guard lock(mutex);
        ObjectRec* rec = Find(obj);
        if (!rec || rec->children.empty()) break;
        child = rec->children.back();
      }
      Close(child);
    }

    // One callback serves both ends of an object's life: 1 constructs, 0 destroys.
    if (constructed)
      if (auto cb = reinterpret_cast<tCbConstruct>(CallbackOf(obj, ts::kCbConstruct))) cb(obj, 0);
    // Takes the record out of the map, so that the host-class state is destroyed after the lock is
    // released.
    std::unique_ptr<ObjectRec> gone;
    {
      std::lock_guard lock(mutex);
      auto it = objects.find(obj);
      // A callback above may already have closed the object; its memory is then gone and must not
      // be freed again.
      if (it == objects.end()) return;
      gone = std::move(it->second);
      objects.erase(it);
      if (ObjectRec* parent = Find(gone->parent)) {
        auto& c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), obj), c.end());
      }
      // The object's subscriptions go with it, so no later message is aimed at its freed handle.
      handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                    [&](const HandlerRec& h) { return h.handler == obj; }),
                     handlers.end());
    }
    // The host-class state goes first, because it was created for the object whose memory is freed
    // next.
    gone->impl.reset();
    Deallocate(obj);
  }

  // Makes and constructs an object but does not finish its initialisation; that is the separate
  // step in Done. `*out` stays null on every failure. The class is chosen under the lock, while
  // construction runs without it.
  tERROR Create(hOBJECT parent, hOBJECT* out, tIID iid, tPID pid, tDWORD subtype) {
    if (!out) return ts::errParameterInvalid;
    *out = nullptr;
    std::shared_ptr<ClassRec> cls;
    {
      std::lock_guard lock(mutex);
      if (!Find(parent)) return ts::errParameterInvalid;
      // Lets a test make the creation of one interface fail before any class is looked at.
      if (auto f = host.faults_.fail_create.find(iid); f != host.faults_.fail_create.end())
        return f->second;
      // Searched from the back, so the newest registration of a plug-in class wins and host
      // classes, inserted at the front, come after all plug-in classes.
      for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
        const ClassInfo& i = (*it)->info;
        // A host class registered under plug-in 0 serves every plug-in id asked for.
        const bool pid_matches = pid == 0 || i.pid == pid || ((*it)->host_class && i.pid == 0);
        // Zero is a wildcard for both the plug-in id and the subtype in the request.
        if (i.iid == iid && pid_matches && (subtype == 0 || i.subtype == subtype)) {
          cls = *it;
          break;
        }
      }
    }
    if (!cls) return ts::errHostNotFound;

    // The header keeps this bare pointer. For a plug-in class it points into the class record,
    // which the object's `cls` keeps alive even after a newer registration.
    const void* methods = cls->host_class ? cls->host_class->Methods()
                                          : static_cast<const void*>(cls->info.methods.data());
    hOBJECT obj = Allocate(cls->info.data_size, methods);
    if (!obj) return ts::errNoMemory;
    auto rec = std::make_unique<ObjectRec>();
    rec->handle = obj;
    rec->parent = parent;
    rec->cls = cls;
    {
      // The lock was released during the allocation, so the parent has to be looked up again
      // before the object is linked to it.
      std::lock_guard lock(mutex);
      ObjectRec* parent_rec = Find(parent);
      if (!parent_rec) {  // closed meanwhile by another thread
        Deallocate(obj);
        return ts::errParameterInvalid;
      }
      // The object enters the tree before it is constructed, because its construct callback may
      // already call services with its own handle.
      parent_rec->children.push_back(obj);
      objects.emplace(obj, std::move(rec));
    }
    if (cls->host_class) {
      auto impl = cls->host_class->Create(obj);
      std::lock_guard lock(mutex);
      // A refusal by the class undoes both insertions above before the memory is freed. No
      // callback is due, as nothing was constructed.
      if (!impl) {
        auto& siblings = Find(parent)->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
        objects.erase(obj);
        Deallocate(obj);
        return ts::errObjectNotCreated;
      }
      Find(obj)->impl = std::move(impl);
    }
    if (auto cb = reinterpret_cast<tCbConstruct>(CallbackOf(obj, ts::kCbConstruct))) cb(obj, 1);
    {
      std::lock_guard lock(mutex);
      // Looked up again because the callback ran unlocked. From here on Close owes the object its
      // closing and destroying callbacks.
      if (ObjectRec* created = Find(obj)) created->constructed = true;
    }
    *out = obj;
    return ts::kOk;
  }

  // Finishes an object made by Create. A class without this callback counts as success, and only a
  // negative code is a refusal. After a refusal the object is gone, so the caller must drop the
  // handle.
  tERROR Done(hOBJECT obj) {
    if (!host.IsObject(obj)) return ts::errParameterInvalid;
    tERROR err = ts::kOk;
    if (auto cb = reinterpret_cast<tCbInitDone>(CallbackOf(obj, ts::kCbInitDone))) err = cb(obj);
    if (err < 0) {
      // A refused initialisation ends the object at once, without the closing notification.
      tCbConstruct destroy = nullptr;
      {
        // Clearing `constructed` makes Close skip both of its callbacks. The destroying one is
        // fetched here instead and called exactly once, before the children are closed.
        std::lock_guard lock(mutex);
        if (ObjectRec* rec = Find(obj)) {
          destroy = reinterpret_cast<tCbConstruct>(Callback(rec, ts::kCbConstruct));
          rec->constructed = false;
        }
      }
      if (destroy) destroy(obj, 0);
      Close(obj);
    }
    return err;
  }

  // ---- messages ------------------------------------------------------------------------------

  tERROR Send(hOBJECT obj, tDWORD cls, tDWORD id, hOBJECT ctx, void* buffer, tDWORD* size) {
    // TS_MSG_RECORD is a marker passed in place of a size pointer and says that the buffer is a
    // record. It must be compared first and never dereferenced.
    SentMessage m{obj, cls, id, ctx, size == TS_MSG_RECORD, 0, {}, ts::kOk, {}};
    struct Target {
      hOBJECT handler;
      hOBJECT receive_point;
      tCbMessage cb;
    };
    // Receivers are gathered under the lock and called after it is released, so a handler may
    // send, subscribe or close objects. Subscriptions made during delivery do not see this
    // message.
    std::vector<Target> targets;
    std::vector<RootMessageHook> hooks;
    std::optional<tERROR> forced;
    {
      std::lock_guard lock(mutex);
      if (!Find(obj)) return ts::errParameterInvalid;
      // A forced result replaces delivery altogether, yet the message is still logged with it.
      if (auto f = host.faults_.fail_send.find(cls); f != host.faults_.fail_send.end())
        forced = f->second;
      if (!keep_log) {
        // Nothing of the message is kept: the command-line host sends thousands of them.
      } else if (m.is_record && buffer) {
        // Copied before delivery, so the log shows the record as it was sent, not as the handlers
        // left it. The number of bytes comes from the registered type, so a record of an
        // unregistered type keeps only its type id.
        m.record_type = record_type_of ? record_type_of(buffer) : 0;
        auto t = record_types.find(m.record_type);
        if (t != record_types.end()) {
          const auto* b = static_cast<const uint8_t*>(buffer);
          m.record.assign(b, b + t->second.size);
          m.texts = RecordTexts(m.record_type, buffer);
        }
      } else if (buffer && size && size != TS_MSG_RECORD) {
        // A plain buffer is copied over the `*size` bytes it has on entry, before a handler can
        // change them.
        const auto* b = static_cast<const uint8_t*>(buffer);
        m.record.assign(b, b + *size);
      }
      if (!forced) {
        // The object's own callback comes first, then the subscribers in the order they
        // registered, then the root hooks.
        if (auto cb = reinterpret_cast<tCbMessage>(Callback(Find(obj), ts::kCbMessage)))
          targets.push_back({obj, obj, cb});
        for (const HandlerRec& h : handlers) {
          // The object already receives the message through its own callback; a subscription of
          // its own would deliver it twice.
          if (h.msg_class != cls || h.handler == obj) continue;
          // A subscriber that named a sender hears only that object and its descendants.
          if (h.sender && !IsAncestorOrSelf(h.sender, obj)) continue;
          if (auto cb = reinterpret_cast<tCbMessage>(Callback(Find(h.handler), ts::kCbMessage)))
            targets.push_back({h.handler, h.sender, cb});
        }
        // Hooks are the host's own answers and apply only to messages sent directly on the root.
        if (obj == host.root_) {
          auto [first, last] = root_hooks.equal_range(cls);
          for (auto it = first; it != last; ++it) hooks.push_back(it->second);
        }
      }
    }
    tERROR result = forced.value_or(ts::kOk);
    // Every target is called, whatever the earlier ones returned. The first failure wins, and
    // without one the first positive code does: answers 0, 5, -3, -7, 2 take the result from 0 to
    // 5 to -3, where it stays.
    for (const Target& t : targets) {
      const tERROR r = t.cb(t.handler, cls, id, obj, ctx, t.receive_point, buffer, size);
      if (r < 0 && result >= 0)
        result = r;
      else if (r > 0 && result == 0)
        result = r;
    }
    // Hooks join the same result, so a failure from a target above still stands.
    for (const RootMessageHook& hook : hooks) {
      const tERROR r = hook(id, ctx, buffer, size);
      if (r < 0 && result >= 0)
        result = r;
      else if (r > 0 && result == 0)
        result = r;
    }
    // Logged after delivery, so messages that a handler sends in turn appear in the log before the
    // one that caused them.
    m.result = result;
    if (!keep_log) return result;
    std::lock_guard lock(mutex);
    messages.push_back(std::move(m));
    return result;
  }

  // ---- tracing -------------------------------------------------------------------------------

  void Trace(hOBJECT obj, tDWORD level, std::string text) {
    // One lock covers the file and the list, so lines from several threads neither mix nor differ
    // in order between the two.
    std::lock_guard lock(mutex);
    if (trace_file) {
      std::fprintf(trace_file, "%u\t%s\n", level, text.c_str());
      // Flushed line by line, so that the last traces are not lost in the buffer if the process
      // ends abruptly.
      std::fflush(trace_file);
    }
    // The text is moved away here, so this has to follow the write to the file.
    if (keep_log) traces.push_back({obj, level, std::move(text)});
  }

  // ---- the services table --------------------------------------------------------------------

  static tERROR TS_CALL RegisterClass(hOBJECT root, tIID iid, tPID pid, tDWORD subtype,
                                      tDWORD version, tDWORD origin, const tFuncPtr* callbacks,
                                      tDWORD callback_count, const tFuncPtr* methods,
                                      tDWORD method_count, const tPropertyEntry* props,
                                      tDWORD prop_count, tDWORD data_size, tDWORD flags) {
    Impl& self = Of(root);
    std::lock_guard lock(self.mutex);
    // Classes belong to the whole host, so only the root may register them.
    if (root != self.host.root_) return ts::errParameterInvalid;
    if (auto f = self.host.faults_.refuse_class.find(iid);
        f != self.host.faults_.refuse_class.end())
      return f->second;
    // A null array is fine with a count of zero but not with any other.
    if ((callback_count && !callbacks) || (method_count && !methods) || (prop_count && !props))
      return ts::errParameterInvalid;
    auto rec = std::make_shared<ClassRec>();
    rec->info = ClassInfo{iid, pid, subtype, version, origin, data_size, flags, {}, {}, {}};
    rec->info.callbacks.assign(callbacks, callbacks + callback_count);
    // Brought to the full length, so callbacks that the plug-in's shorter table does not name are
    // null and count as absent.
    rec->info.callbacks.resize(ts::kCallbackCount);
    rec->info.methods.assign(methods, methods + method_count);
    rec->info.props.assign(props, props + prop_count);
    // Properties are read and written at these offsets inside the object's block. With a data size
    // of 16, a member at 12 of size 8 would end at 20, outside it, and the whole class is refused.
    for (const tPropertyEntry& e : rec->info.props)
      if (IsMember(e) && e.value + e.size > data_size) return ts::errParameterInvalid;
    // A class registered again replaces the earlier registration for new objects.
    self.classes.push_back(std::move(rec));
    // Counts accepted registrations only, repeated ones included.
    ++self.class_registrations;
    return ts::kOk;
  }

  static tERROR TS_CALL RegisterCustomProperty(hOBJECT root, tPROPID* out_id, const char* name,
                                               tDWORD type_code) {
    Impl& self = Of(root);
    std::lock_guard lock(self.mutex);
    // The low 20 bits of the type code must be clear, because the index of the property is put
    // there.
    if (!out_id || !name || !*name || (type_code & 0x000FFFFF) != 0) return ts::errParameterInvalid;
    // Counted before the fault is tested, so a test that names 3 makes the third well-formed call
    // fail. Known names count as calls too.
    ++self.custom_prop_calls;
    if (self.host.faults_.fail_custom_prop &&
        *self.host.faults_.fail_custom_prop == self.custom_prop_calls)
      return self.host.faults_.custom_prop_error;
    auto it = self.custom_props.find(name);
    if (it != self.custom_props.end()) {
      // A known name gives its old id again, but only for the same type. The mask removes the
      // index and leaves the type code to compare.
      if ((it->second & 0xFFF00000) != type_code) return ts::errParameterInvalid;
      *out_id = it->second;
      return ts::kOk;
    }
    // Indices start at 0x100: the first new name with type code 0x00300000 gets 0x00300100, the
    // next one 0x00300101.
    const tPROPID id = type_code | self.next_custom_index++;
    self.custom_props.emplace(name, id);
    *out_id = id;
    return ts::kOk;
  }

  static tERROR TS_CALL TraceOutput(hOBJECT obj, tDWORD level, const char* format, va_list args) {
    Host* h = Host::Current();
    if (!h || !format) return ts::errParameterInvalid;
    Impl& self = *h->impl_;
    // Tested before the rendering, so a trace above the limit costs no formatting and its
    // arguments stay unread.
    if (level > self.max_trace_level) return ts::kOk;  // not rendered at all
    ResultTextFn text;
    {
      std::lock_guard lock(self.mutex);
      // Copied under the lock, so the rendering can run without it while another thread sets a
      // different function.
      text = self.result_text;
    }
    self.Trace(obj, level, RenderTrace(format, args, text));
    return ts::kOk;
  }

  static tERROR TS_CALL CurrentTime(tQWORD* out) {
    if (!out) return ts::errParameterInvalid;
    Host* h = Host::Current();
    // The time can be asked even when no host exists. A fixed time set by a test replaces the
    // clock.
    std::optional<tQWORD> fixed;
    if (h) {
      std::lock_guard lock(h->impl_->mutex);
      fixed = h->faults_.fixed_time;
    }
    *out = fixed.value_or(HostTimeNow());
    return ts::kOk;
  }

  static tERROR TS_CALL FindHostFunction(hOBJECT root, tFuncPtr* out_fn, tDWORD iface,
                                         tDWORD number, tDWORD flags) {
    if (!out_fn) return ts::errParameterInvalid;
    *out_fn = nullptr;
    Impl& self = Of(root);
    // The switches in `faults_` let a test act out a host that lacks a group of functions.
    const Faults& f = self.host.faults_;
    // A function is known under its interface, number and flags together: a caller that
    // names other flags asks for something else.
    if (iface == ts::kHfTraceInterface && number == ts::kHfTraceOutput &&
        flags == ts::kHfTraceFlags && !f.no_trace_function)
      *out_fn = reinterpret_cast<tFuncPtr>(&TraceOutput);
    else if (iface == ts::kHfTimeInterface && number == ts::kHfCurrentTime && flags == 0 &&
             !f.no_time_function)
      *out_fn = reinterpret_cast<tFuncPtr>(&CurrentTime);
    else if (iface == ts::kHfStringInterface && flags == 0 && !f.no_string_functions)
      *out_fn = FindStringFunction(number);
    // The string lookup may give null for a number it does not know, which ends here like an
    // unknown interface.
    return *out_fn ? ts::kOk : ts::errNotFound;
  }

  static tERROR TS_CALL FindRecordType(hOBJECT root, tDWORD type_id, const tRecordType** out) {
    if (!out) return ts::errParameterInvalid;
    Impl& self = Of(root);
    std::lock_guard lock(self.mutex);
    // The caller receives a pointer into the map. Map nodes do not move, so it stays valid when
    // further types are registered.
    auto it = self.record_types.find(type_id);
    *out = it == self.record_types.end() ? nullptr : &it->second;
    return *out ? ts::kOk : ts::errNotFound;
  }

  static tERROR TS_CALL NewRecord(hOBJECT root, tDWORD type_id, void** out) {
    if (!out) return ts::errParameterInvalid;
    *out = nullptr;
    Impl& self = Of(root);
    // The type is copied so that its constructor can run without the lock.
    tRecordType type;
    {
      std::lock_guard lock(self.mutex);
      auto it = self.record_types.find(type_id);
      if (it == self.record_types.end()) return ts::errNotFound;
      type = it->second;
    }
    void* mem = Heap::Instance().Alloc(type.size);
    if (!mem) return ts::errNoMemory;
    type.construct(mem, 0);
    std::lock_guard lock(self.mutex);
    // Entered only after construction, so the record cannot be deleted through the table half
    // made.
    self.host_records.emplace(mem, type_id);
    *out = mem;
    return ts::kOk;
  }

  static tERROR TS_CALL DeleteRecord(hOBJECT root, void* record) {
    Impl& self = Of(root);
    tRecordType type;
    {
      // Only records the host made are accepted. The entry is erased before the record is
      // destroyed, so a second call with the same pointer finds nothing and fails rather than
      // freeing it twice.
      std::lock_guard lock(self.mutex);
      auto it = self.host_records.find(record);
      if (it == self.host_records.end()) return ts::errParameterInvalid;
      // The lookup cannot miss: the type was registered when the record was made, and types are
      // replaced but never removed.
      type = self.record_types.at(it->second);
      self.host_records.erase(it);
    }
    type.destroy(record);
    Heap::Instance().Free(record);
    return ts::kOk;
  }

  static tERROR TS_CALL CopyRecord(hOBJECT root, void** target, const void* source) {
    if (!target || !source) return ts::errParameterInvalid;
    Impl& self = Of(root);
    tDWORD type_id;
    tRecordType type;
    {
      std::lock_guard lock(self.mutex);
      // The type is read from the source itself, so the caller does not name it. With no function
      // to tell it, type 0 is looked up.
      type_id = self.record_type_of ? self.record_type_of(source) : 0;
      auto it = self.record_types.find(type_id);
      if (it == self.record_types.end()) return ts::errNotFound;
      type = it->second;
      // A target passed in must be a record of this host and of the same type, as the type's copy
      // function writes straight into it.
      if (*target) {
        auto held = self.host_records.find(*target);
        if (held == self.host_records.end() || held->second != type_id) return ts::errObjectBadType;
      }
    }
    bool created = false;
    if (!*target) {
      const tERROR err = NewRecord(root, type_id, target);
      if (err < 0) return err;
      created = true;
    }
    const tERROR err = type.copy(*target, source);
    // Only a target made here is deleted after a failed copy. One that the caller brought remains
    // the caller's.
    if (err < 0 && created) {
      DeleteRecord(root, *target);
      *target = nullptr;
    }
    return err;
  }

  // A read of another kind than the id's finds nothing: 0, false or null.
  static bool Read(hOBJECT obj, tPROPID id, Scalar kind, uint64_t* out) {
    return IsOfKind(id, kind) && Of(obj).ReadScalar(obj, id, out);
  }
  static tERROR Write(hOBJECT obj, tPROPID id, Scalar kind, uint64_t value) {
    // A write of the wrong kind is an error, while a read of the wrong kind just gives an empty
    // value.
    if (!IsOfKind(id, kind)) return ts::errParameterInvalid;
    return Of(obj).WriteScalar(obj, id, value, kind == Scalar::kPointer || kind == Scalar::kObject);
  }

  static tBOOL TS_CALL GetBool(hOBJECT obj, tPROPID id) {
    uint64_t v = 0;
    // Only the low 32 bits decide.
    return Read(obj, id, Scalar::kBool, &v) && (v & 0xFFFFFFFF) != 0;
  }
  static tDWORD TS_CALL GetNumber(hOBJECT obj, tPROPID id) {
    uint64_t v = 0;
    return Read(obj, id, Scalar::kNumber, &v) ? static_cast<tDWORD>(v) : 0;
  }
  static void* TS_CALL GetPointer(hOBJECT obj, tPROPID id) {
    uint64_t v = 0;
    return Read(obj, id, Scalar::kPointer, &v) ? reinterpret_cast<void*>(static_cast<uintptr_t>(v))
                                               : nullptr;
  }
  static hOBJECT TS_CALL GetObject(hOBJECT obj, tPROPID id) {
    uint64_t v = 0;
    return Read(obj, id, Scalar::kObject, &v) ? reinterpret_cast<hOBJECT>(static_cast<uintptr_t>(v))
                                              : nullptr;
  }
  static tERROR TS_CALL SetBool(hOBJECT obj, tPROPID id, tBOOL value) {
    ForgetPendingText();
    // Any nonzero value is stored as 1.
    return Write(obj, id, Scalar::kBool, value ? 1 : 0);
  }
  static tERROR TS_CALL SetNumber(hOBJECT obj, tPROPID id, tDWORD value) {
    ForgetPendingText();
    return Write(obj, id, Scalar::kNumber, value);
  }
  static tERROR TS_CALL SetPointer(hOBJECT obj, tPROPID id, void* value) {
    ForgetPendingText();
    return Write(obj, id, Scalar::kPointer, reinterpret_cast<uintptr_t>(value));
  }
  static tERROR TS_CALL SetObject(hOBJECT obj, tPROPID id, hOBJECT value) {
    ForgetPendingText();
    return Write(obj, id, Scalar::kObject, reinterpret_cast<uintptr_t>(value));
  }

  // The text of a string property as UTF-16, or nullopt when the object has none.
  std::optional<std::u16string> ReadText(hOBJECT obj, tPROPID id) const {
    std::lock_guard lock(mutex);
    const ObjectRec* rec = Find(obj);
    if (!rec) return std::nullopt;
    if (const tPropertyEntry* e = TableEntry(*rec, id)) {
      const char* p = static_cast<const char*>(TableValue(obj, *rec, *e));
      if (!p) return std::nullopt;
      if (ts::PropType(id) == ts::kPropTypeWString) {
        // The size is in bytes, two to a unit. A field filled to its end has no terminator; the
        // search then finds none and the whole field is the text.
        std::u16string s(e->size / 2, u'\0');
        std::memcpy(s.data(), p, s.size() * 2);
        return s.substr(0, s.find(u'\0'));
      }
      // The same for narrow fields, whose bytes are taken as UTF-8.
      std::string s(p, e->size);
      return Utf8ToUtf16(s.substr(0, s.find('\0')));
    }
    auto it = rec->props.find(id);
    if (it == rec->props.end()) return std::nullopt;
    return it->second.text;
  }

  // A caller whose buffer is too small for a text asks again at once with one that fits; the
  // text is kept for that second call on the same thread rather than made twice (a message's
  // header block, say). Any other change on the thread forgets it.
  struct PendingText {
    hOBJECT obj = nullptr;
    tPROPID id = 0;
    tCODEPAGE cp = 0;
    std::string encoded;
  };
  static std::optional<PendingText>& Pending() {
    // One slot for each thread, so two threads reading the same property cannot take each other's
    // text.
    thread_local std::optional<PendingText> pending;
    return pending;
  }
  static void ForgetPendingText() { Pending().reset(); }

  static tERROR TS_CALL GetString(hOBJECT obj, tDWORD* out_size, tPROPID id, void* buffer,
                                  tDWORD bytes, tCODEPAGE cp) {
    if (out_size) *out_size = 0;
    std::optional<PendingText>& pending = Pending();
    // All three must match. The text is then delivered without asking the object again, so both
    // calls of the pair see the same text even if another thread changes it in between.
    if (pending && pending->obj == obj && pending->id == id && pending->cp == cp) {
      // Moved out before the delivery, because Deliver fills the slot again when this buffer is
      // too small as well.
      std::string encoded = std::move(pending->encoded);
      pending.reset();
      return Deliver(std::move(encoded), obj, out_size, id, buffer, bytes, cp);
    }
    pending.reset();
    if (!IsStringType(id)) return ts::errParameterInvalid;
    std::optional<std::u16string> text;
    // As with scalars, a host-class object is asked first. A negative code ends the read, while no
    // answer leads on to the table and the store.
    if (HostClass::Impl* own = Of(obj).OwnProperties(obj)) {
      std::u16string value;
      if (std::optional<tERROR> err = own->GetText(id, value)) {
        if (*err < 0) return *err;
        text = std::move(value);
      }
    }
    if (!text) text = Of(obj).ReadText(obj, id);
    if (!text) return ts::errPropertyNotFound;
    std::string encoded;
    if (cp == ts::cpUnicode) {
      // The size includes the terminator, which c_str() guarantees: "abc" makes 8 bytes.
      encoded.assign(reinterpret_cast<const char*>(text->c_str()), (text->size() + 1) * 2);
    } else if (cp == ts::cpAnsi || cp == ts::cpOem) {
      // Both narrow code pages give UTF-8, so a text comes back unchanged whichever of them is
      // used.
      encoded = Utf16ToUtf8(*text);
      encoded.push_back('\0');
    } else {
      return ts::errNotSupported;
    }
    return Deliver(std::move(encoded), obj, out_size, id, buffer, bytes, cp);
  }

  static tERROR Deliver(std::string encoded, hOBJECT obj, tDWORD* out_size, tPROPID id,
                        void* buffer, tDWORD bytes, tCODEPAGE cp) {
    if (out_size) *out_size = static_cast<tDWORD>(encoded.size());
    // The full size is already reported at this point. A null buffer counts as too small, which is
    // how a caller asks for the size alone.
    if (!buffer || bytes < encoded.size()) {
      Pending() = PendingText{obj, id, cp, std::move(encoded)};
      return ts::errBufferTooSmall;
    }
    std::memcpy(buffer, encoded.data(), encoded.size());
    return ts::kOk;
  }

  static tERROR TS_CALL SetString(hOBJECT obj, tDWORD* out_size, tPROPID id, const void* text,
                                  tDWORD bytes, tCODEPAGE cp) {
    ForgetPendingText();
    if (out_size) *out_size = 0;
    if (!IsStringType(id)) return ts::errParameterInvalid;
    std::u16string value;
    // A null text stores an empty string; the property then exists and reads as empty.
    if (text) {
      if (cp == ts::cpUnicode) {
        const auto* w = static_cast<const char16_t*>(text);
        size_t n = 0;
        // A byte count of zero means that the text is terminated. Otherwise the count is halved
        // and an odd last byte is dropped: 5 bytes make 2 units.
        if (bytes) {
          n = bytes / 2;
        } else {
          while (w[n]) ++n;
        }
        value.assign(w, n);
      } else if (cp == ts::cpAnsi || cp == ts::cpOem) {
        const auto* c = static_cast<const char*>(text);
        value = Utf8ToUtf16(bytes ? std::string(c, bytes) : std::string(c));
      } else {
        return ts::errNotSupported;
      }
      // Cut at the first terminator, so a caller may include it in the count and no stored text
      // has one inside.
      value = value.substr(0, value.find(u'\0'));
    }
    Impl& self = Of(obj);
    if (HostClass::Impl* own = self.OwnProperties(obj)) {
      if (std::optional<tERROR> err = own->SetText(id, value)) {
        // The reported size is that of the UTF-16 form with its terminator, whatever code page the
        // caller used.
        if (out_size && *err >= 0) *out_size = static_cast<tDWORD>((value.size() + 1) * 2);
        return *err;
      }
    }
    std::lock_guard lock(self.mutex);
    ObjectRec* rec = self.Find(obj);
    if (!rec) return ts::errParameterInvalid;
    // Texts in a class's table can be read but not set this way; the plug-in changes them in its
    // own data.
    if (self.TableEntry(*rec, id)) return ts::errAccessDenied;
    rec->props[id].text = value;
    if (out_size) *out_size = static_cast<tDWORD>((value.size() + 1) * 2);
    return ts::kOk;
  }

  static hOBJECT TS_CALL GetParent(hOBJECT obj) { return Host::Current()->ParentOf(obj); }

  static tERROR TS_CALL CreateObject(hOBJECT parent, hOBJECT* out, tIID iid, tPID pid,
                                     tDWORD subtype) {
    return Of(parent).Create(parent, out, iid, pid, subtype);
  }
  static tERROR TS_CALL CreateObjectDone(hOBJECT obj) { return Of(obj).Done(obj); }
  static tERROR TS_CALL CreateObjectQuick(hOBJECT parent, hOBJECT* out, tIID iid, tPID pid,
                                          tDWORD subtype) {
    Impl& self = Of(parent);
    tERROR err = self.Create(parent, out, iid, pid, subtype);
    if (err < 0) return err;
    // Done closes the object when it refuses, so the handle must not be handed out afterwards.
    err = self.Done(*out);
    if (err < 0) *out = nullptr;
    return err;
  }
  static tERROR TS_CALL CloseObject(hOBJECT obj) {
    ForgetPendingText();
    Impl& self = Of(obj);
    // The root belongs to the Host and is freed by its destructor. An unknown or already closed
    // handle is refused before it is used.
    if (obj == self.host.root_ || !self.host.IsObject(obj)) return ts::errParameterInvalid;
    self.Close(obj);
    return ts::kOk;
  }

  static tERROR TS_CALL SendMsg(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT ctx,
                                void* buffer, tDWORD* size) {
    ForgetPendingText();
    return Of(obj).Send(obj, msg_class, msg_id, ctx, buffer, size);
  }

  static tERROR TS_CALL RegisterMessageHandler(hOBJECT obj, tDWORD msg_class, tDWORD flags,
                                               hOBJECT sender, tDWORD, tDWORD, tDWORD, tDWORD) {
    Impl& self = Of(obj);
    std::lock_guard lock(self.mutex);
    // A named sender must exist at this moment; null means messages from anywhere.
    if (!self.Find(obj) || (sender && !self.Find(sender))) return ts::errParameterInvalid;
    const Faults& f = self.host.faults_;
    if (auto it = f.fail_register_handler.find(msg_class); it != f.fail_register_handler.end())
      return it->second;
    // A second identical subscription would deliver each message twice. The flags are not
    // compared, so repeating a call with other flags is refused too.
    for (const HandlerRec& h : self.handlers)
      if (h.handler == obj && h.msg_class == msg_class && h.sender == sender)
        return ts::errAlreadyExists;
    self.handlers.push_back({obj, msg_class, flags, sender});
    return ts::kOk;
  }

  static tERROR TS_CALL UnregisterMessageHandler(hOBJECT obj, tDWORD msg_class, hOBJECT sender) {
    Impl& self = Of(obj);
    std::lock_guard lock(self.mutex);
    const size_t before = self.handlers.size();
    auto& v = self.handlers;
    // The sender has to be the one given at registration. Null removes only the subscription made
    // with null, not those for particular senders.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const HandlerRec& h) {
                             return h.handler == obj && h.msg_class == msg_class &&
                                    h.sender == sender;
                           }),
            v.end());
    return v.size() != before ? ts::kOk : ts::kFalse;
  }

  static tERROR TS_CALL MemAlloc(hOBJECT, void** out, tDWORD size) {
    if (!out) return ts::errParameterInvalid;
    *out = Heap::Instance().Alloc(size);
    return *out ? ts::kOk : ts::errNoMemory;
  }
  static tERROR TS_CALL MemRealloc(hOBJECT, void** out, void* old, tDWORD size) {
    if (!out) return ts::errParameterInvalid;
    // A block from another allocator is refused before the heap touches it. A null block passes on
    // to Realloc.
    if (old && !Heap::Instance().Owns(old)) {
      *out = nullptr;
      return ts::errParameterInvalid;
    }
    *out = Heap::Instance().Realloc(old, size);
    return *out ? ts::kOk : ts::errNoMemory;
  }
  static tERROR TS_CALL MemFree(hOBJECT, void* ptr) {
    return Heap::Instance().Free(ptr) ? ts::kOk : ts::errParameterInvalid;
  }

  // Filled by position, so the order must be exactly that of the fields of tHostServices;
  // functions with equal signatures could be swapped without a compile error. Being static, the
  // table outlives every object whose header points to it.
  static constexpr tHostServices kServices = {
      &RegisterClass,
      &RegisterCustomProperty,
      &FindHostFunction,
      &FindRecordType,
      &NewRecord,
      &DeleteRecord,
      &CopyRecord,
      &GetBool,
      &GetNumber,
      &GetPointer,
      &GetObject,
      &SetBool,
      &SetNumber,
      &SetPointer,
      &SetObject,
      &GetString,
      &SetString,
      &GetParent,
      &CreateObject,
      &CreateObjectDone,
      &CreateObjectQuick,
      &CloseObject,
      &SendMsg,
      &RegisterMessageHandler,
      &UnregisterMessageHandler,
      &MemAlloc,
      &MemRealloc,
      &MemFree,
  };
};

Host::Host() : impl_(std::make_unique<Impl>(*this)) {
  Host* expected = nullptr;
  // The slot is claimed before anything else, because much of the code below the services table
  // finds the host through it.
  if (!g_current.compare_exchange_strong(expected, this))
    throw std::logic_error("one host at a time");
  // The root is made by hand, as Create needs a parent and a class. It has no instance data, and
  // its methods are those of the service broker.
  root_ = impl_->Allocate(0, ServiceBroker::Methods());
  if (!root_) throw std::bad_alloc();
  auto rec = std::make_unique<Impl::ObjectRec>();
  rec->handle = root_;
  impl_->objects.emplace(root_, std::move(rec));
  // The locator has to exist first: the updater is registered in it and the traffic processor is
  // built on it.
  locator_ = std::make_unique<ServiceLocator>(*this);
  updater_ = std::make_unique<host::Updater>();
  locator_->Register(yra::IID_UPDATER, updater_.get());
  traffic_ = std::make_unique<TrafficProcessor>(*locator_);
  // The cast to the interface comes before the pointer loses its type, since the interface may sit
  // at another address than the whole object.
  impl_->objects.at(root_)->props[ts::pgROOT_SERVICE_LOCATOR].pointer =
      static_cast<yra::IServiceLocator*>(locator_.get());
  RegisterHostClass(ts::IID_LOCKOBJ, 0, std::make_shared<LockObjectClass>());
  SetTraceRoot(DefaultTraceRoot());
  InstallStringObjects(*this);
  InstallMessageComponents(*this);
  impl_->result_text = &ResultTextOf;
  // The built-in record types are registered before the function that recognises them is set, so
  // each type it names can be looked up.
  for (const tRecordType& type : as::records::AllRecordTypes()) RegisterRecordType(type);
  impl_->record_type_of = &as::records::RecordTypeOf;
}

Host::~Host() {
  // Walks a copy of the list, as closing changes the real one. If one child's callbacks closed
  // another, Close no longer finds it and returns.
  for (hOBJECT child : ChildrenOf(root_)) impl_->Close(child);
  updater_.reset();
  traffic_.reset();
  // Released after the traffic processor, which was built on it.
  locator_.reset();
  // The map owns the records but not the object memory, so the root's block is freed separately.
  impl_->objects.clear();
  Impl::Deallocate(root_);
  if (impl_->trace_file) std::fclose(impl_->trace_file);
  // Cleared last, because the closing callbacks above still reach the host through this pointer.
  g_current.store(nullptr);
}

Host* Host::Current() {
  return g_current.load();
}
Host& Host::Of(hOBJECT) {
  return *Current();
}
const tHostServices* Host::Services() const {
  return &Impl::kServices;
}

bool Host::IsObject(hOBJECT obj) const {
  std::lock_guard lock(impl_->mutex);
  // A closed handle is merely absent from the map, so asking about one is harmless.
  return obj && impl_->Find(obj);
}

hOBJECT Host::ParentOf(hOBJECT obj) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::ObjectRec* rec = impl_->Find(obj);
  return rec ? rec->parent : nullptr;
}

std::vector<hOBJECT> Host::ChildrenOf(hOBJECT obj) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::ObjectRec* rec = impl_->Find(obj);
  // A copy, so the caller can close children while going through it.
  return rec ? rec->children : std::vector<hOBJECT>{};
}

size_t Host::ObjectCount() const {
  std::lock_guard lock(impl_->mutex);
  // The root is counted too, so a host without other objects gives 1.
  return impl_->objects.size();
}

void Host::RegisterHostClass(tIID iid, tPID pid, std::shared_ptr<HostClass> cls) {
  auto rec = std::make_shared<Impl::ClassRec>();
  rec->info.iid = iid;
  rec->info.pid = pid;
  // Objects of host classes are a bare header; their state is kept in the separate `impl` and not
  // behind it.
  rec->info.subtype = rec->info.version = rec->info.origin = rec->info.data_size = 0;
  rec->info.flags = 0;
  rec->host_class = std::move(cls);
  std::lock_guard lock(impl_->mutex);
  // Put at the front while searches start at the back, so plug-in classes are found before host
  // classes, and among host classes the one registered first is found first.
  impl_->classes.insert(impl_->classes.begin(), std::move(rec));
}

std::shared_ptr<HostClass> Host::HostClassOf(tIID iid, tPID pid) const {
  std::lock_guard lock(impl_->mutex);
  // Newest first, as CreateObject looks for the class of a new object: the class this answers
  // is the one whose objects are made.
  for (auto it = impl_->classes.rbegin(); it != impl_->classes.rend(); ++it) {
    const auto& cls = *it;
    if (cls->host_class && cls->info.iid == iid && (pid == 0 || cls->info.pid == pid))
      return cls->host_class;
  }
  return nullptr;
}

HostClass::Impl* Host::ImplOf(hOBJECT obj) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::ObjectRec* rec = impl_->Find(obj);
  // Borrowed until the object is closed, and null for objects of plug-in classes.
  return rec ? rec->impl.get() : nullptr;
}

tFuncPtr Host::MethodOf(hOBJECT obj, size_t index) const {
  std::lock_guard lock(impl_->mutex);
  const Impl::ObjectRec* rec = impl_->Find(obj);
  // Host classes supply their own method table of unknown length, so an index cannot be checked
  // against it and gives null.
  if (!rec || !rec->cls || rec->cls->host_class || index >= rec->cls->info.methods.size())
    return nullptr;
  return rec->cls->info.methods[index];
}

std::optional<Host::ClassInfo> Host::FindClass(tIID iid, tPID pid) const {
  std::lock_guard lock(impl_->mutex);
  // Host classes are passed over. The answer is a copy, which a later registration does not
  // change.
  for (auto it = impl_->classes.rbegin(); it != impl_->classes.rend(); ++it)
    if (!(*it)->host_class && (*it)->info.iid == iid && (pid == 0 || (*it)->info.pid == pid))
      return (*it)->info;
  return std::nullopt;
}

size_t Host::RegisterClassCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->class_registrations;
}

std::optional<tPROPID> Host::CustomPropertyId(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->custom_props.find(name);
  if (it == impl_->custom_props.end()) return std::nullopt;
  return it->second;
}

std::vector<SentMessage> Host::Messages() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so a test can read it while other threads go on sending.
  return impl_->messages;
}

void Host::ClearMessages() {
  std::lock_guard lock(impl_->mutex);
  impl_->messages.clear();
}

std::vector<Host::HandlerInfo> Host::Handlers() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<HandlerInfo> out;
  for (const auto& h : impl_->handlers) out.push_back({h.handler, h.msg_class, h.flags, h.sender});
  return out;
}

void Host::AddRootMessageHook(tDWORD msg_class, RootMessageHook hook) {
  std::lock_guard lock(impl_->mutex);
  // Nothing here removes a hook again, so whatever it captures must stay valid for as long as
  // messages can be sent on the root.
  impl_->root_hooks.emplace(msg_class, std::move(hook));
}

void Host::SetTraceRoot(std::u16string folder) {
  // The folder always ends with a separator, so a file name can follow it directly: "." becomes
  // "./" where that is the preferred sign. An empty name becomes the separator alone.
  if (folder.empty() || !IsSeparator(folder.back()))
    folder.push_back(static_cast<char16_t>(std::filesystem::path::preferred_separator));
  std::lock_guard lock(impl_->mutex);
  impl_->trace_root = std::move(folder);
}

std::u16string Host::TraceRoot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->trace_root;
}

void Host::RegisterRecordType(const tRecordType& type) {
  std::lock_guard lock(impl_->mutex);
  // A type registered again overwrites the old entry in place, so pointers given out by
  // FindRecordType then show the new one.
  impl_->record_types[type.type_id] = type;
}

void Host::SetRecordTypeOf(std::function<tDWORD(const void*)> type_of) {
  std::lock_guard lock(impl_->mutex);
  impl_->record_type_of = std::move(type_of);
}

std::vector<TraceLine> Host::Traces() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->traces;
}

void Host::ClearTraces() {
  std::lock_guard lock(impl_->mutex);
  impl_->traces.clear();
}

bool Host::OpenTraceFile(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  // A file opened earlier is closed first. The new one is appended to, and when it cannot be
  // opened the host simply goes on without a trace file.
  if (impl_->trace_file) std::fclose(impl_->trace_file);
  impl_->trace_file = std::fopen(path.c_str(), "a");
  return impl_->trace_file != nullptr;
}

void Host::SetRecording(bool keep_log, tDWORD max_trace_level) {
  // Takes effect for the next message or trace. What is already logged stays until it is cleared.
  impl_->keep_log = keep_log;
  impl_->max_trace_level = max_trace_level;
}

void Host::AddTrace(hOBJECT obj, tDWORD level, std::string text) {
  // Goes straight to the log and the trace file, so the level limit applied by TraceOutput does
  // not hold here.
  impl_->Trace(obj, level, std::move(text));
}

void Host::SetResultText(std::u16string (*text)(tERROR)) {
  std::lock_guard lock(impl_->mutex);
  // Used from the next trace on; one being rendered keeps the function it copied.
  impl_->result_text = text;
}

}  // namespace host
