// Ids of the host ABI that the plug-in uses: interfaces, plug-ins, properties, messages and host
// functions. One table each; never redefine an id elsewhere.
#pragma once

#include "sdk/tessel/types.h"

namespace ts {

// Value type of a property id: bits 20..26.
constexpr tDWORD PropType(tPROPID id) {
  return (id >> 20) & 0x7F;
}
constexpr tDWORD kPropTypeDword = 4;
constexpr tDWORD kPropTypeBool = 6;
constexpr tDWORD kPropTypeString = 9;
constexpr tDWORD kPropTypeWString = 10;
constexpr tDWORD kPropTypePointer = 12;
constexpr tDWORD kPropTypeIid = 20;
constexpr tDWORD kPropTypePid = 21;
constexpr tDWORD kPropTypeOrigin = 22;  // an object's origin code (pgOBJECT_ORIGIN)
constexpr tDWORD kPropTypeCode = 26;  // a 32-bit code, such as a class's constant
constexpr tDWORD kPropTypeObject = 50;

// Type codes for RegisterCustomProperty (already shifted into place).
constexpr tDWORD kCustomPropBool = 0x08600000;
constexpr tDWORD kCustomPropDword = 0x08400000;

// Interfaces.
constexpr tIID IID_ANTISPAMFILTER = 40011;
constexpr tIID IID_TASK = 23;
constexpr tIID IID_IO = 10;          // data stream over a message's bytes
constexpr tIID IID_OS = 12;          // object-system view of a message
constexpr tIID IID_LOCKOBJ = 17;     // lock object
constexpr tIID IID_STRINGOBJ = 100;  // host string object
constexpr tIID IID_PROCESS = 99;     // process information

// Plug-ins.
constexpr tPID PID_ANTISPAM = 40021;
constexpr tPID PID_MSOE = 49003;  // creator of the object-system view of a message
// Creator of the object-system views whose subject a training marks anew.
constexpr tPID PID_REMARKED_ON_TRAINING = 49001;
// Creator of mail message streams (interface 10).
constexpr tPID PID_MAIL_MESSAGE = 0xA804;

// The scripted mail-client plug-in of the tests.
constexpr tIID IID_MAIL_CLIENT = 49100;
constexpr tPID PID_MAIL_CLIENT = 49100;

// Class registration numbers.
constexpr tDWORD kClassSubtype = 0;
constexpr tDWORD kClassVersion = 1;
constexpr tDWORD kClassOrigin = 88;

// Properties.
constexpr tPROPID pgTASK_CONST_1 = 0x21A00082;
constexpr tPROPID pgTASK_CONST_STR = 0x20900083;
constexpr tPROPID pgTASK_OWNER = 0x23201002;
constexpr tPROPID pgTASK_STATE = 0x20401003;
constexpr tPROPID pgTASK_RESERVED = 0x20401004;
constexpr tPROPID pgFILTER_HOST_WORD = 0x33202000;
constexpr tPROPID pgROOT_SERVICE_LOCATOR = 0x20C000E7;
constexpr tPROPID pgINTERFACE_ID = 0x21400080;
constexpr tPROPID pgPLUGIN_ID = 0x215000C0;
constexpr tPROPID pgSTRINGOBJ_TEXT = 0x20A00100;  // the wide text of a host string object

// Properties of a message's object-system view (interface 12). Header texts are decoded and
// unfolded; the raw header block is the header lines as they stand, each with its CR LF.
constexpr tPROPID pgOBJECT_NAME = 0x20900040;
constexpr tPROPID pgMESSAGE_FROM = 0x20901000;
constexpr tPROPID pgMESSAGE_TO = 0x20901004;
constexpr tPROPID pgMESSAGE_CC = 0x20901006;
constexpr tPROPID pgMESSAGE_INFO = 0x20901009;
constexpr tPROPID pgMESSAGE_ID = 0x2090100A;
constexpr tPROPID pgMESSAGE_HEADERS = 0x2090100B;
constexpr tPROPID pgMESSAGE_SENDER = 0x2090100E;
constexpr tPROPID pgMESSAGE_SUBJECT = 0x20A01008;
constexpr tPROPID pgMESSAGE_X_PROP_SET = 0x20901032;  // write "Name: value": set that header
constexpr tPROPID pgMESSAGE_X_PROP_APP = 0x20901033;  // write "Name: value": add a header line
constexpr tPROPID pgMESSAGE_MARK_DETECTED_ONLY = 0x20601010;  // clean messages stay untouched
constexpr tPROPID pgMESSAGE_IO = 0x23201011;                  // the view's data stream
// Set on a message handed to the object-system parser; the host only keeps it.
constexpr tPROPID pgOBJECT_OS_REQUESTED = 0x206000FF;

// Properties of a mail message of the traffic (interface 10, plug-in 0xA804): the traffic
// processor's message data (traffic_processing::IMessageData) the object reads and writes back,
// and the mark of what made the object.
constexpr tPROPID pgTRAFFIC_MESSAGE_DATA = 0x30C02222;
constexpr tPROPID pgOBJECT_ORIGIN = 0x21600048;
constexpr tDWORD kObjectOriginMailTraffic = 0x6001;

// Properties of a process-info object (interface 99).
constexpr tPROPID pgPROCESS_ID = 0x30402000;
constexpr tPROPID pgPROCESS_USER_NAME = 0x20900041;

// Property table flags.
constexpr tDWORD kPropRead = 1;
constexpr tDWORD kPropReadWrite = 3;
constexpr tDWORD kPropReadWriteExtra = 0x23;
constexpr tDWORD kPropConstValue = 4;
constexpr tDWORD kPropConstPointer = 12;

// Host functions: interface number, function number, flags.
constexpr tDWORD kHfTraceInterface = 1;
constexpr tDWORD kHfTraceOutput = 0x5EC5256C;
constexpr tDWORD kHfTraceFlags = 2;
constexpr tDWORD kHfTimeInterface = 5;
constexpr tDWORD kHfCurrentTime = 0x3A5A2BBE;
constexpr tDWORD kHfStringInterface = 38;
constexpr tDWORD kHfStringReplace = 0x0A02700B;
constexpr tDWORD kHfStringCompare = 0xCB15477B;
constexpr tDWORD kHfStringFind = 0x3EE390D3;
constexpr tDWORD kHfStringCopyOut = 0x10A92E27;
constexpr tDWORD kHfStringRuleTransform = 0xDAE8A8D0;

// Code pages of the string functions.
constexpr tCODEPAGE cpUnicode = 1200;  // UTF-16
constexpr tCODEPAGE cpAnsi = -12;      // the host's narrow text (UTF-8 on this host)
constexpr tCODEPAGE cpOem = -14;       // narrow text for services and dumps (UTF-8 on this host)

// String function flags and markers.
constexpr tDWORD kStrCaseInsensitive = 0x06000000;
constexpr tDWORD kStrCopyTerminate = 0x10000;  // copy-out writes (and counts) a terminator
constexpr tDWORD kStrWhole = 0xFFFF;           // "up to the end" for positions and counts
constexpr tDWORD kStrNotFoundPos = 0xFFFE;

// Message classes and ids.
constexpr tDWORD kMsgClassStringObject = 0x7CF3D716;  // sent on the root, a string object as ctx
constexpr tDWORD kMsgExpandVariables = 0x4EED86CA;    // the host expands its variables in it
// Asked by the task: has a mail-client plug-in answered for this message already?
constexpr tDWORD kMsgClassAskMailClient = 0x28C7EE3A;
// Product reports of URLs, each carrying a report record, sent on the reporting object.
constexpr tDWORD kMsgClassReportDetected = 0xBFCA8487;     // a URL found dangerous
constexpr tDWORD kMsgClassReportLookedUp = 0xE532519D;     // a URL looked up, not found dangerous
constexpr tDWORD kMsgClassReportNotDetected = 0x10F87D4C;  // a phishing finding not confirmed
constexpr tDWORD kMsgClassThreatsListUpdate = 0xEB3C8145;  // a URL put on the threats list

// Message routing.
constexpr tDWORD kMsgSizeRecordValue = 0xFFFFFFFF;

// Reasons for the library entry.
constexpr tDWORD kEntryReasonLoad = 100;

}  // namespace ts

// Size pointer that marks a message buffer as a record.
#define TS_MSG_RECORD (reinterpret_cast<tDWORD*>(static_cast<uintptr_t>(-1)))
