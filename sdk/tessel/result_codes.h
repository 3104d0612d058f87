// Result codes of the host and of the component framework. One table; never redefine a code
// elsewhere.
#pragma once

#include "sdk/tessel/types.h"

// Maps each 32-bit result code to a signed value whose sign alone separates failure from success.
// TS_RC pastes a u suffix onto the hex literal and casts it to the signed tERROR, so a code with
// the top bit set becomes negative: 0x80000044 turns into -2147483580. Failed and Succeeded then
// need only compare with zero and hold no list of codes.
#define TS_RC(x) static_cast<tERROR>(x##u)

namespace ts {

constexpr tERROR kOk = 0;
// A success too, being non-negative, so a test against kOk alone would take it for a failure.
constexpr tERROR kFalse = 1;

constexpr tERROR errInterfaceNotSupported = TS_RC(0x80000001);
constexpr tERROR errUnexpected = TS_RC(0x80000040);
constexpr tERROR errNoMemory = TS_RC(0x80000041);
constexpr tERROR errNotSupported = TS_RC(0x80000042);
constexpr tERROR errNotImplemented = TS_RC(0x80000043);
constexpr tERROR errBufferTooSmall = TS_RC(0x80000044);
constexpr tERROR errAccessDenied = TS_RC(0x80000045);
constexpr tERROR errParameterInvalid = TS_RC(0x80000046);
// Also the ordinary answer of tStrCompare for unequal text, so there a negative code need not mean
// that the call broke down.
constexpr tERROR errNotMatched = TS_RC(0x8000004A);
constexpr tERROR errUnspecified = TS_RC(0x8000004B);
constexpr tERROR errNotFound = TS_RC(0x8000004C);
constexpr tERROR errFound = TS_RC(0x8000004D);
constexpr tERROR errLocked = TS_RC(0x8000004F);
constexpr tERROR errNotLocked = TS_RC(0x80000050);
constexpr tERROR errOperationCanceled = TS_RC(0x80000051);
constexpr tERROR errObjectBadType = TS_RC(0x8000005D);
constexpr tERROR errBadIndex = TS_RC(0x8000005E);
constexpr tERROR errTaskStateFailed = TS_RC(0x80000060);
constexpr tERROR errNotReady = TS_RC(0x80000063);
constexpr tERROR errAlreadyDone = TS_RC(0x80000067);
constexpr tERROR errInvalidState = TS_RC(0x8000006A);
constexpr tERROR errNotInitialized = TS_RC(0x8000006B);
constexpr tERROR errUnknownException = TS_RC(0x80000072);
constexpr tERROR errRequireViolation = TS_RC(0x80000073);
constexpr tERROR errInvariantViolation = TS_RC(0x80000074);
constexpr tERROR errEnsureViolation = TS_RC(0x80000075);
constexpr tERROR errRecordNotBased = TS_RC(0x800000C0);
constexpr tERROR errObjectNotImplemented = TS_RC(0x800000C2);
constexpr tERROR errObjectNotCreated = TS_RC(0x800000C3);
constexpr tERROR errHostNotFound = TS_RC(0x800000C5);
constexpr tERROR errLockObjectMissing = TS_RC(0x800000C7);
constexpr tERROR errAlreadyExists = TS_RC(0x800000D1);
constexpr tERROR errPropertyNotFound = TS_RC(0x80000180);
constexpr tERROR errHostItemNotFound = TS_RC(0x8000D002);
constexpr tERROR errOutOfRange = TS_RC(0x80064001);

// Platform (facility 1) codes of the component framework.
constexpr tERROR errPlatformUnspecified = TS_RC(0x80010100);
// The facility sits above the low 16 bits: 0x80010101 is the failure bit, facility 1 and code
// 0x0101.
constexpr tERROR errPlatformInvalidHandle = TS_RC(0x80010101);
constexpr tERROR errPlatformAlreadyExists = TS_RC(0x80010105);
constexpr tERROR errPlatformWaitAbandoned = TS_RC(0x80010106);

constexpr bool Failed(tERROR e) {
  return e < 0;
}
// Exact complement of Failed, so kFalse passes. It says nothing about out parameters:
// ObtainService may succeed and deliver null.
constexpr bool Succeeded(tERROR e) {
  return e >= 0;
}

}  // namespace ts
