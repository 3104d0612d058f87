// Ids of the host ABI that the plug-in uses: interfaces, plug-ins, properties, messages and host
// functions. One table each; never redefine an id elsewhere.
#pragma once

#include "sdk/tessel/types.h"

namespace ts {

// Value type of a property id: bits 20..26.
constexpr tDWORD PropType(tPROPID id) { return (id >> 20) & 0x7F; }
constexpr tDWORD kPropTypeString = 9;
constexpr tDWORD kPropTypeWString = 10;

// Type codes for RegisterCustomProperty (already shifted into place).
constexpr tDWORD kCustomPropBool = 0x08600000;
constexpr tDWORD kCustomPropDword = 0x08400000;

// Interfaces.
constexpr tIID IID_ANTISPAMFILTER = 40011;
constexpr tIID IID_TASK = 23;
constexpr tIID IID_IO = 10;         // data stream over a message's bytes
constexpr tIID IID_OS = 12;         // object-system view of a message
constexpr tIID IID_LOCKOBJ = 17;    // lock object
constexpr tIID IID_STRINGOBJ = 100; // host string object
constexpr tIID IID_PROCESS = 99;    // process information

// Plug-ins.
constexpr tPID PID_ANTISPAM = 40021;
constexpr tPID PID_MSOE = 49003;  // creator of the object-system view of a message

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

// Message routing.
constexpr tDWORD kMsgSizeRecordValue = 0xFFFFFFFF;

// Reasons for the library entry.
constexpr tDWORD kEntryReasonLoad = 100;

}  // namespace ts

// Size pointer that marks a message buffer as a record.
#define TS_MSG_RECORD (reinterpret_cast<tDWORD*>(static_cast<uintptr_t>(-1)))
