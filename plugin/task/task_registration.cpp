// Registration of the Task class: its internal callbacks, method table, property table and the
// custom properties it uses.
#include <cstddef>

#include "plugin/frame/class_registration.h"
#include "plugin/frame/trace.h"
#include "plugin/task/task.h"
#include "plugin/task/task_properties.h"
#include "sdk/tessel/ids.h"

namespace ot::antispam {

namespace task_props {
// The ids are 0 until RegisterTaskClass hands their addresses to the registration of custom
// properties, so message handling depends on that step having succeeded.
tPROPID MESSAGE_IS_INCOMING = 0;
tPROPID MAILER_PID = 0;
tPROPID PROTOCOL_TYPE = 0;
tPROPID MESSAGE_CHECK_ONLY = 0;
tPROPID MESSAGE_UNCOMPLETE = 0;
}  // namespace task_props

namespace {

// Turns the host's handle into the C++ object behind it. The callbacks and methods below are plain
// functions that take the handle first, because the host calls them through tables of pointers,
// not through the virtual table.
CTask* Self(hOBJECT obj) {
  return as::cObjectImpl::FromHandle<CTask>(obj);
}

tERROR TS_CALL InitDone(hOBJECT obj) {
  return Self(obj)->OnInitDone();
}
tERROR TS_CALL Closing(hOBJECT obj) {
  return Self(obj)->OnClosing();
}
tERROR TS_CALL Message(hOBJECT obj, tDWORD msg_class, tDWORD msg_id, hOBJECT sender, hOBJECT ctx,
                       hOBJECT, void* buffer, tDWORD* size) {
  return Self(obj)->OnMessage(msg_class, msg_id, sender, ctx, buffer, size);
}

tERROR TS_CALL SetSettings(hOBJECT obj, const cSerializable* s) {
  return Self(obj)->SetSettings(s);
}
tERROR TS_CALL GetSettings(hOBJECT obj, cSerializable* s) {
  return Self(obj)->GetSettings(s);
}
tERROR TS_CALL Reserved3(hOBJECT obj) {
  return Self(obj)->Reserved3();
}
tERROR TS_CALL SetState(hOBJECT obj, tDWORD state) {
  return Self(obj)->SetState(state);
}
tERROR TS_CALL GetStatistics(hOBJECT obj, cSerializable* s) {
  return Self(obj)->GetStatistics(s);
}

// Erases the signature, so the compiler no longer checks it: each function must keep exactly the
// parameters and calling convention the host uses for its slot.
template <class Fn>
tFuncPtr Entry(Fn fn) {
  return reinterpret_cast<tFuncPtr>(fn);
}

constexpr tDWORD kMethodsFilled = 0x1;
// Guards the method table alone; the properties and callbacks are written afresh on each call of
// FillTables.
tDWORD g_class_flags = 0;  // which of the class's static tables have been filled once

constexpr size_t kMethodCount = 5;
tFuncPtr g_methods[kMethodCount];
tFuncPtr g_callbacks[ts::kCallbackCount];
constexpr size_t kPropertyCount = 5;
tPropertyEntry g_properties[kPropertyCount];

// Needs static storage, since the property table keeps its address.
constexpr char kVersionText[] = "1";

// Converts an offset within the C++ object to one within the instance data, which begins after the
// host's header. On 32-bit Windows state_ comes out as 4, behind the 4-byte pointer of the event
// sink.
size_t DataOffset(size_t object_offset) {
  return object_offset - as::kHostHeaderSize;
}

// Has to run before the class is registered, because the host is handed these arrays.
void FillTables() {
  g_properties[0] = {ts::pgTASK_CONST_1, 1, 4, ts::kPropConstValue, nullptr, nullptr};
  // For constant properties the second field holds the value or its address, not a member offset.
  // The size here is 2, the digit and its terminating zero.
  g_properties[1] = {ts::pgTASK_CONST_STR,
                     reinterpret_cast<uintptr_t>(kVersionText),
                     sizeof kVersionText,
                     ts::kPropConstPointer,
                     nullptr,
                     nullptr};
  // The host writes the owner straight into the member, with no method call to notice it.
  g_properties[2] = as::MemberProperty(ts::pgTASK_OWNER, DataOffset(offsetof(CTask, owner_)),
                                       sizeof(hOBJECT), ts::kPropReadWrite);
  // Read-only for the host, so the state changes only through SetState, which also moves the
  // handlers and the filter along with it.
  g_properties[3] = as::MemberProperty(ts::pgTASK_STATE, DataOffset(offsetof(CTask, state_)),
                                       sizeof(tDWORD), ts::kPropRead);
  g_properties[4] =
      as::MemberProperty(ts::pgTASK_RESERVED, DataOffset(offsetof(CTask, reserved_word_)),
                         sizeof(tDWORD), ts::kPropRead);

  // Slots that stay null are callbacks this class does not supply.
  for (tFuncPtr& cb : g_callbacks) cb = nullptr;
  g_callbacks[ts::kCbConstruct] = Entry(&as::ConstructCallback<CTask>);
  g_callbacks[ts::kCbInitDone] = Entry(&InitDone);
  g_callbacks[ts::kCbClosing] = Entry(&Closing);
  g_callbacks[ts::kCbMessage] = Entry(&Message);

  if (!(g_class_flags & kMethodsFilled)) {
    // The index is the contract with the host: the order must match the method table declared in
    // CTask, and a new method also needs a larger kMethodCount.
    g_methods[0] = Entry(&SetSettings);
    g_methods[1] = Entry(&GetSettings);
    g_methods[2] = Entry(&Reserved3);
    g_methods[3] = Entry(&SetState);
    g_methods[4] = Entry(&GetStatistics);
    g_class_flags |= kMethodsFilled;
  }
}

#if defined(_WIN32) && !defined(_WIN64)
// The host's view of the instance data on the target platform: the event-sink table first.
static_assert(offsetof(CTask, state_) - as::kHostHeaderSize == 4);
// These offsets fix the order of the public members: anything inserted before them shifts the
// layout and stops the build.
static_assert(offsetof(CTask, owner_) - as::kHostHeaderSize == 8);
static_assert(offsetof(CTask, reserved_word_) - as::kHostHeaderSize == 12);
#endif

}  // namespace
}  // namespace ot::antispam

namespace as {

// Returns pointers to the static arrays without filling them, so their entries are empty until
// RegisterTaskClass has run.
ClassTables TaskClassTables() {
  using namespace ot::antispam;
  return {g_methods, kMethodCount, g_callbacks, g_properties, kPropertyCount};
}

tERROR RegisterTaskClass(hOBJECT root) {
  using namespace ot::antispam;
  FillTables();
  const tERROR err = root->sys->RegisterClass(
      root, ts::IID_TASK, ts::PID_ANTISPAM, ts::kClassSubtype, ts::kClassVersion, ts::kClassOrigin,
      g_callbacks, ts::kCallbackCount, g_methods, kMethodCount, g_properties, kPropertyCount,
      InstanceDataSize<CTask>(), 0);
  // Without the class the custom properties are not registered either, and their ids stay 0.
  if (err < 0) {
    Trace(root, kTraceRegistration, AS_MARKED("as\tTask(IID_TASK) registered [%terr]"), err);
    return err;
  }
  // Each type has to suit the accessor used in the message handlers: GetBool for the incoming
  // mark, GetNumber for the process, protocol and check-only values.
  static const CustomPropertySpec kCustom[] = {
      {"MESSAGE_IS_INCOMING", ts::kCustomPropBool, &task_props::MESSAGE_IS_INCOMING},
      {"MAILER_PID", ts::kCustomPropDword, &task_props::MAILER_PID},
      {"PROTOCOL_TYPE", ts::kCustomPropDword, &task_props::PROTOCOL_TYPE},
      {"MESSAGE_CHECK_ONLY", ts::kCustomPropDword, &task_props::MESSAGE_CHECK_ONLY},
      {"MESSAGE_UNCOMPLETE", ts::kCustomPropDword, &task_props::MESSAGE_UNCOMPLETE},
  };
  return RegisterCustomProperties(root, kCustom);
}

}  // namespace as
