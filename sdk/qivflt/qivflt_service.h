// The anti-spam engine service "QIVFltService": it checks a message for a user, keeps per-user
// parameters, keeps a local database of banned messages and describes the MIME structure of
// the messages it checked. Plug-ins obtain it by name from the task owner object
// (sdk/tessel/task_manager.h) and give it back there.
//
// [host imp] every method. The service is a host object; word 0 of its header points at
// tQivFltServiceMethods. Every method takes the service first and answers a result code,
// negative on failure. The records it reads and fills are those of plugin/records/
// engine_records.h, whose layouts are fixed byte by byte on the 32-bit target; the service
// works on them in place through the pointers it is given and never keeps such a pointer past
// the call. Host strings and vectors it fills inside them are allocated from the host heap,
// and the record's owner frees them.
//
// Threads. One service object serves every filter object and every task of the process at
// once: any method may be called from several threads at the same time, each with its own
// session. The calls that name a session work only on that session; the user parameters and
// the local database are shared by all sessions and must stay whole under concurrent use.
#pragma once

#include "sdk/tessel/object.h"

namespace qivflt {

class CQivFltSession;
class CQivFltResult;
class CQivFltUserParams;

// The narrow name under which the service is registered with the task owner object.
constexpr char kServiceName[] = "QIVFltService";

}  // namespace qivflt

struct tQivFltServiceMethods {
  // Slots 1 to 5 are not called by the plug-in; an implementation may keep host-side
  // operations of its own there or answer errNotImplemented. Their order is part of the ABI.
  // The engine keeps learning and unlearning in slots 1 and 2 (engine_options.h).
  tERROR(TS_CALL* Reserved1)(hOBJECT service);
  tERROR(TS_CALL* Reserved2)(hOBJECT service);
  tERROR(TS_CALL* Reserved3)(hOBJECT service);
  tERROR(TS_CALL* Reserved4)(hOBJECT service);
  tERROR(TS_CALL* Reserved5)(hOBJECT service);

  // Slot 6. /*out*/ present: non-zero when the service holds parameters for `user` (UTF-16,
  // zero-terminated, never null; empty text names the user without a name). The plug-in sends
  // the parameters again only when this says 0, so a service that drops them must say so.
  tERROR(TS_CALL* IsUserParameters)(hOBJECT service, const tWCHAR* user, tDWORD* present);
  // Slot 7. Stores a copy of `params` for `user`, replacing what it held for that name. The
  // record stays the caller's; the service copies the rule vectors it wants to keep. What the
  // engine makes of the options and lists: engine_options.h.
  tERROR(TS_CALL* InitUserParameters)(hOBJECT service, const tWCHAR* user,
                                      const qivflt::CQivFltUserParams* params);
  // Slot 8. Drops the stored parameters of every user. Called by each new filter object at its
  // first use of the service, so that parameters of settings it no longer has do not linger.
  tERROR(TS_CALL* ClearUserParameters)(hOBJECT service);

  // Slot 9. Opens a session: /*in,out*/ session.SessionId is filled with the service's handle
  // of it (the plug-in starts it at 0 and treats it as opaque). Every check, MIME request and
  // CloseSession names the session it belongs to.
  tERROR(TS_CALL* OpenSession)(hOBJECT service, qivflt::CQivFltSession* session);
  // Slot 10. Ends a session and drops what it kept (the last check's MIME information). MIME
  // information objects already handed out stay valid until their owners close them.
  tERROR(TS_CALL* CloseSession)(hOBJECT service, qivflt::CQivFltSession* session);

  // Slot 11. Checks `message` for `user` within `session` and fills /*in,out*/ result, which
  // the caller has just constructed (Status -10, every container empty). `message` is the
  // message's object-system view (interface 12): the service reads the message through its
  // properties and through its data stream (tOSMethods::GetIO). Status: 0 and 3 not spam,
  // 1 spam, 2 probable spam, 4 black sender address, 5 trusted, -1, -10 and -20 errors; a
  // failing call may leave the result as it was. StatusTexts become one "X-QIVFlt-Status"
  // header line each; the phrase and address lists name what the user's lists matched;
  // MimeFlags lists the message's properties (24 to 28 are read; 28: sent through MS Exchange).
  // The check is remembered in the session for GetMimeInfoLastProcess.
  tERROR(TS_CALL* Process)(hOBJECT service, const tWCHAR* user, qivflt::CQivFltSession* session,
                           hOBJECT message, qivflt::CQivFltResult* result);
  // Slot 12. /*out*/ mime_info: the MIME information object (sdk/qivflt/mime_info.h) of the
  // session's last check, a new reference owned by the caller, who closes it with
  // CloseObject. No check in the session yet: a failure code and null.
  tERROR(TS_CALL* GetMimeInfoLastProcess)(hOBJECT service, qivflt::CQivFltSession* session,
                                          hOBJECT* mime_info);
  // Slot 13. /*out*/ mime_info: the MIME information object of `message` (an object-system
  // view), parsed for this request, owned and closed by the caller. A success must deliver an
  // object; a message that cannot be parsed answers a failure code and null.
  tERROR(TS_CALL* GetMimeInfoForObject)(hOBJECT service, qivflt::CQivFltSession* session,
                                        hOBJECT message, hOBJECT* mime_info);

  // Slot 14. Rebuilds the service's rule bases from what the updater installed and swaps them
  // in whole; checks running meanwhile finish on the bases they began with. Called by the task
  // after an update of its component.
  tERROR(TS_CALL* CompileBases)(hOBJECT service);

  // Slot 15. Adds `message` (an object-system view) to the local database of banned messages.
  // /*out*/ id: the identifier of its entry, low half at the lower address; the caller presets
  // it to all ones and keeps it only on success. Banning a message that is already there
  // answers success with the identifier of its existing entry.
  tERROR(TS_CALL* BanMessageToLocalDb)(hOBJECT service, hOBJECT message, tQWORD* id);
  // Slot 16. Removes the entry with the identifier (id_high << 32 | id_low). An identifier
  // with no entry answers errNotFound.
  tERROR(TS_CALL* UnbanMessageFromLocalDb)(hOBJECT service, tDWORD id_low, tDWORD id_high);
};
