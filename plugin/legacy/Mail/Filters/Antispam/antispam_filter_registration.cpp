// Registration of the AntispamFilter class: its internal callbacks, method table, property
// table and the custom properties it uses.
#include <cstddef>

#include "plugin/frame/class_registration.h"
#include "plugin/frame/trace.h"
#include "plugin/legacy/Mail/Filters/Antispam/antispam_filter.h"
#include "sdk/tessel/ids.h"
#include "sdk/tessel/result_codes.h"

namespace filter_props {
// These ids are zero at load. Their addresses go to RegisterCustomProperties, and Train reads
// message properties through them, so registration has to come before the first message.
tPROPID MESSAGE_IS_INCOMING = 0;
tPROPID MAILER_PID = 0;
tPROPID MESSAGE_CHECK_ONLY = 0;
}  // namespace filter_props

namespace {

// Callers use the result without a null check, so the handle has to be that of a live
// CAntispamFilter.
CAntispamFilter* Self(hOBJECT obj) {
  return as::cObjectImpl::FromHandle<CAntispamFilter>(obj);
}

// Succeeds without touching the object. Starting the filter is a separate call, Init in method
// slot 6.
tERROR TS_CALL InitDone(hOBJECT) {
  return ts::kOk;
}
tERROR TS_CALL Closing(hOBJECT obj) {
  return Self(obj)->OnClosing();
}

tERROR TS_CALL Process(hOBJECT obj, tDWORD* flags, tBOOL use_header, tDWORD* found, hOBJECT msg,
                       tDWORD mode, cAntispamStatisticsEx* stats) {
  return Self(obj)->Process(flags, use_header, found, msg, mode, stats);
}
tERROR TS_CALL Train(hOBJECT obj, TrainParams_t* request, hOBJECT msg, tDWORD mode,
                     cAntispamStatisticsEx* stats) {
  return Self(obj)->Train(request, msg, mode, stats);
}
tERROR TS_CALL SetState(hOBJECT obj, tDWORD state) {
  return Self(obj)->SetState(state);
}
tERROR TS_CALL GetStatistics(hOBJECT obj, cSerializable* t) {
  return Self(obj)->GetStatistics(t);
}
tERROR TS_CALL SetSettings(hOBJECT obj, const cSerializable* s) {
  return Self(obj)->SetSettings(s);
}
tERROR TS_CALL GetSettings(hOBJECT obj, cSerializable* t) {
  return Self(obj)->GetSettings(t);
}
tERROR TS_CALL Init(hOBJECT obj) {
  return Self(obj)->Init();
}
tERROR TS_CALL Ban(hOBJECT obj, hOBJECT msg, tQWORD* id) {
  return Self(obj)->BanMessageToLocalDb(msg, id);
}
// The id comes as two tDWORD arguments, low before high, while Ban has a tQWORD pointer for it.
// Swapping the two here would still compile.
tERROR TS_CALL Unban(hOBJECT obj, tDWORD low, tDWORD high) {
  return Self(obj)->UnbanMessageFromLocalDb(low, high);
}
tERROR TS_CALL UnbanByObject(hOBJECT obj, hOBJECT msg) {
  return Self(obj)->UnbanMessageFromLocalDbByObject(msg);
}

// The cast drops the signature, so the compiler cannot check a table entry against its caller.
// Changing the parameters of a function above means changing whoever calls through its slot.
template <class Fn>
tFuncPtr Entry(Fn fn) {
  return reinterpret_cast<tFuncPtr>(fn);
}

constexpr tDWORD kMethodsFilled = 0x1;
tDWORD g_class_flags = 0;  // which of the class's static tables have been filled once

// Counts the null slot 10 as well, so ten of the eleven entries can be called.
constexpr size_t kMethodCount = 11;
// The arrays have static storage because pointers to them are handed to RegisterClass and returned
// by AntispamFilterClassTables.
tFuncPtr g_methods[kMethodCount];
tFuncPtr g_callbacks[ts::kCallbackCount];
tPropertyEntry g_properties[1];

// Counted from the end of the host's header, not from the start of the C++ object: an offset of
// 128 means the member lies at 128 + kHostHeaderSize in CAntispamFilter.
constexpr size_t kHostWordOffset =
    offsetof(CAntispamFilter, host_property_word_) - as::kHostHeaderSize;
#if defined(_WIN32) && !defined(_WIN64)
// The host and its creators know the word by this offset in the instance data.
static_assert(kHostWordOffset == 128);
#endif

void FillTables() {
  g_properties[0] = as::MemberProperty(ts::pgFILTER_HOST_WORD, kHostWordOffset, sizeof(tDWORD),
                                       ts::kPropReadWriteExtra);

  // Clearing comes first, so that a callback the class does not implement is null.
  for (tFuncPtr& cb : g_callbacks) cb = nullptr;
  g_callbacks[ts::kCbConstruct] = Entry(&as::ConstructCallback<CAntispamFilter>);
  g_callbacks[ts::kCbInitDone] = Entry(&InitDone);
  g_callbacks[ts::kCbClosing] = Entry(&Closing);

  // Properties and callbacks are rewritten on each call, the method table only on the first. Slot
  // numbers are the calling contract: a method put in the middle would shift those behind it.
  if (!(g_class_flags & kMethodsFilled)) {
    g_methods[0] = Entry(&Process);
    g_methods[1] = Entry(&Train);
    g_methods[2] = Entry(&SetState);
    g_methods[3] = Entry(&GetStatistics);
    g_methods[4] = Entry(&SetSettings);
    g_methods[5] = Entry(&GetSettings);
    g_methods[6] = Entry(&Init);
    g_methods[7] = Entry(&Ban);
    g_methods[8] = Entry(&Unban);
    g_methods[9] = Entry(&UnbanByObject);
    g_methods[10] = nullptr;
    g_class_flags |= kMethodsFilled;
  }
}

}  // namespace

namespace as {

// Does not fill the tables: until RegisterAntispamFilterClass has run, the method and callback
// entries are null.
ClassTables AntispamFilterClassTables() {
  return {g_methods, kMethodCount, g_callbacks, g_properties, 1};
}

tERROR RegisterAntispamFilterClass(hOBJECT root) {
  FillTables();
  const tERROR err = root->sys->RegisterClass(
      root, ts::IID_ANTISPAMFILTER, ts::PID_ANTISPAM, ts::kClassSubtype, ts::kClassVersion,
      ts::kClassOrigin, g_callbacks, ts::kCallbackCount, g_methods, kMethodCount, g_properties, 1,
      InstanceDataSize<CAntispamFilter>(), 0);
  // Negative codes are failures. The custom properties are then not registered, and their ids stay
  // as they were.
  if (err < 0) {
    // This one format is stored without the marker.
    Trace(root, kTraceRegistration, "as\tAntispamFilter(IID_ANTISPAMFILTER) registered [%terr]",
          err);
    return err;
  }
  static const CustomPropertySpec kCustom[] = {
      {"MESSAGE_IS_INCOMING", ts::kCustomPropBool, &filter_props::MESSAGE_IS_INCOMING},
      {"MAILER_PID", ts::kCustomPropDword, &filter_props::MAILER_PID},
      {"MESSAGE_CHECK_ONLY", ts::kCustomPropDword, &filter_props::MESSAGE_CHECK_ONLY},
  };
  // The class is registered by now, so this result speaks for the custom properties alone.
  return RegisterCustomProperties(root, kCustom);
}

}  // namespace as
