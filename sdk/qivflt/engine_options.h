// What the engine service (qivflt_service.h) makes of the user parameters it is given, which
// MIME flags it reports, and the host-side operations it keeps in its reserved slots. The
// plug-in only passes the option words on (plugin/records/engine_records.h); their meaning is
// the service's, and this is it.
//
// Options of CQivFltUserParams:
//   Option0 (EngineOption)     0: only the user's lists, the test strings and the local database
//                              decide; no rules, no classifier. Any other value: every method
//                              Option1 allows.
//   Option1 (first method word) a mask of the methods in use, kMethod* below; the default of
//                              all ones uses every method.
//   options 10 to 15           the rule families by what they look at: 10 header rules, 11 text
//                              rules, 12 HTML rules, 13 URL rules, 14 raw rules (the raw body and
//                              the whole message), 15 meta rules. 0 leaves the family out.
//   options 24 to 27           one trigger per MIME flag of the same number: 0 reports the flag
//                              and checks the message as any other; 1 also takes the message for
//                              not spam (status 3) unless the user's lists, the local database or
//                              a test string say otherwise. Other values count as 0.
//   option 28 (EngineValue)    the user's sensitivity: a signed number of percentage points
//                              (the 32-bit word read as signed, kept within ±50) added to the
//                              engine's spam probability before the thresholds; 0 changes
//                              nothing.
//   options 16 to 20, Tail0-3  not read.
//   SpamLevelHigh, SpamLevelLow the spam and probable-spam thresholds in percent; 0 takes the
//                              defaults below, and a probable-spam threshold above the spam one
//                              is lowered to it.
// List rules: an address rule is a wildcard pattern (plugin/records/wildcard_match.h) matched
// on the sender's address; a phrase rule a text (wildcards allowed) looked for in the subject
// and the message text, case ignored, with its Weight in percent. A white sender makes status
// 5, a black one status 4; white or black phrases found that weigh 100 % or more together make
// status 5 or 4, lighter ones move the spam probability by their weight. Rules whose Enabled is
// 0 are left out; Type is not read.
#pragma once

#include "sdk/qivflt/qivflt_service.h"

namespace qivflt {

// Bits of Option1.
constexpr tDWORD kMethodRules = 1u << 0;        // the rule bases
constexpr tDWORD kMethodClassifier = 1u << 1;   // the learning classifier
constexpr tDWORD kMethodLocalDb = 1u << 2;      // the local database of banned messages
constexpr tDWORD kMethodNearCopies = 1u << 3;   // banned messages found after small edits too
constexpr tDWORD kMethodTestStrings = 1u << 4;  // the test strings below

// Default thresholds, in percent, for parameters that give none.
constexpr tDWORD kDefaultSpamLevel = 90;
constexpr tDWORD kDefaultProbableSpamLevel = 60;

// MIME flags of CQivFltResult::MimeFlags.
constexpr tDWORD kFlagDeliveryReport = 24;  // a delivery status notification (a bounce)
constexpr tDWORD kFlagReadReceipt = 25;     // a message disposition notification
constexpr tDWORD kFlagSigned = 26;          // signed: S/MIME or OpenPGP signature
constexpr tDWORD kFlagEncrypted = 27;       // encrypted: S/MIME enveloped data or OpenPGP
constexpr tDWORD kFlagExchange = 28;        // sent through an MS Exchange server

// Lines of the message text that make a test message of the engine, for checking that a
// filter works end to end: spam, probable spam and not spam, whatever else the message holds
// (the user's lists and the local database still come first).
constexpr char kSpamTestString[] = "ASFLT-SPAM-TEST*5E1C9A3B*THIS-MESSAGE-IS-SPAM";
constexpr char kProbableSpamTestString[] = "ASFLT-SPAM-TEST*5E1C9A3B*THIS-MESSAGE-IS-PROBABLE-SPAM";
constexpr char kHamTestString[] = "ASFLT-SPAM-TEST*5E1C9A3B*THIS-MESSAGE-IS-NOT-SPAM";

// Host-side operations in the service's reserved slots (qivflt_service.h), for hosts and
// tools that train the engine; the plug-in never calls them. `message` is a data stream or an
// object-system view of the message.
//   Slot 1: learns the message as spam (spam non-zero) or as not spam; learning it again on
//           the other side moves it over.
//   Slot 2: forgets what slot 1 learned of the message; errNotFound when it was not learned.
//   Slot 3: begins (begin non-zero) or ends a training run. Between the two, what slot 1
//           learns may be kept and written many messages at a time, and checks see it only
//           once written; the end writes the rest and answers a failure of that write (what
//           was kept is then not learned: learning it again later counts it once). Runs nest.
//           A service closed inside a run writes what it kept.
using LearnMessageMethod = tERROR(TS_CALL*)(hOBJECT service, hOBJECT message, tDWORD spam);
using UnlearnMessageMethod = tERROR(TS_CALL*)(hOBJECT service, hOBJECT message);
using LearningRunMethod = tERROR(TS_CALL*)(hOBJECT service, tDWORD begin);

// The three from a service's method table, back under the types they were stored with.
inline LearnMessageMethod LearnMessageOf(hOBJECT service) {
  return reinterpret_cast<LearnMessageMethod>(
      reinterpret_cast<tFuncPtr>(ts::MethodsOf<tQivFltServiceMethods>(service)->Reserved1));
}
inline UnlearnMessageMethod UnlearnMessageOf(hOBJECT service) {
  return reinterpret_cast<UnlearnMessageMethod>(
      reinterpret_cast<tFuncPtr>(ts::MethodsOf<tQivFltServiceMethods>(service)->Reserved2));
}
inline LearningRunMethod LearningRunOf(hOBJECT service) {
  return reinterpret_cast<LearningRunMethod>(
      reinterpret_cast<tFuncPtr>(ts::MethodsOf<tQivFltServiceMethods>(service)->Reserved3));
}

}  // namespace qivflt
