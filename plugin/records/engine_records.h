// The records exchanged with the anti-spam engine service. The engine reads and writes them in
// place, so on the 32-bit target their layout is the engine's interface, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/records/bw_list_rule.h"
#include "plugin/records/container_vectors.h"
#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"

namespace qivflt {

// The engine's handle of an open session.
class CQivFltSession : public as::records::Record<CQivFltSession, cSerializable, 0x0FA50200> {
 public:
  CQivFltSession() = default;

  tERROR CopyLevel(const CQivFltSession& source) {
    SessionId = source.SessionId;
    return ts::kOk;
  }

  tDWORD SessionId = 0;
};

// The engine's answer for one message.
class CQivFltResult : public as::records::Record<CQivFltResult, cSerializable, 0x0FA50300> {
 public:
  // Status words of the engine. A result the engine never touched keeps kUntouched, which reads
  // as an engine error.
  static constexpr int32_t kNotSpam = 0;
  static constexpr int32_t kSpam = 1;
  static constexpr int32_t kProbableSpam = 2;
  static constexpr int32_t kNotSpamChecked = 3;
  static constexpr int32_t kBlackAddress = 4;
  static constexpr int32_t kTrusted = 5;
  static constexpr int32_t kError = -1;
  static constexpr int32_t kUntouched = -10;
  static constexpr int32_t kFailed = -20;

  CQivFltResult() = default;

  tERROR CopyLevel(const CQivFltResult& source);

  int32_t Status = kUntouched;
  tDWORD Reserved = 0;
  as::HostString Text;
  as::records::StringVector StatusTexts;  // one "X-QIVFlt-Status" header line each
  as::records::StringVector WhitePhrases;
  as::records::StringVector BlackPhrases;
  as::records::StringVector WhiteAddresses;
  as::records::StringVector BlackAddresses;
  as::records::NumberVector MimeFlags;  // properties of the message
};

// The URLs of a message as the MIME information lists them.
class CUrlCollection : public as::records::Record<CUrlCollection, cSerializable, 0x0FA50400> {
 public:
  CUrlCollection() = default;

  tERROR CopyLevel(const CUrlCollection& source) { return Urls.CopyFrom(source.Urls); }

  // One entry per URL; Urls.Text counts the length of an entry whose length word is all ones.
  as::records::StringVector Urls;
};

// One option of the engine's user parameters: the option's number and its value.
struct COptionEntry {
  tDWORD Number;
  tDWORD Value;
};

// The per-user parameters the plug-in hands the engine once per user.
class CQivFltUserParams : public as::records::Record<CQivFltUserParams, cSerializable, 0x0FA50100> {
 public:
  CQivFltUserParams() = default;

  tERROR CopyLevel(const CQivFltUserParams& source);

  tDWORD Option0 = 1;           // EngineOption
  tDWORD Option1 = 0xFFFFFFFF;  // the first EngineMethods word
  // Options 10 to 15: the other six EngineMethods words.
  COptionEntry MethodOptions[6] = {{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}};
  // Options 24 to 27: the Value of the four triggers.
  COptionEntry TriggerOptions[4] = {{24, 1}, {25, 1}, {26, 1}, {27, 1}};
  COptionEntry UserOption = {28, 1};  // the engine word of the user's list
  // Options 16 to 20 keep these values.
  COptionEntry FixedOptions[5] = {{16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 1}};
  tDWORD SpamLevelLow = 0;   // percent
  tDWORD SpamLevelHigh = 0;  // percent
  // The user's rules of the lists in use; the others stay empty.
  as::records::RecordVector<cAsBwListRule> WhiteAddresses;
  as::records::RecordVector<cAsBwListRule> WhitePhrases;
  as::records::RecordVector<cAsBwListRule> BlackAddresses;
  as::records::RecordVector<cAsBwListRule> BlackPhrases;
  tDWORD UseWhiteAddresses = 1;
  tDWORD UseWhitePhrases = 0;
  tDWORD UseBlackAddresses = 1;
  tDWORD UseBlackPhrases = 0;
  tDWORD Tail0 = 3;
  tDWORD Tail1 = 1;
  tDWORD Tail2 = 2;
  tDWORD Tail3 = 2;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(CQivFltSession) == 12);
static_assert(offsetof(CQivFltSession, SessionId) == 8);

static_assert(sizeof(CQivFltResult) == 100);
static_assert(offsetof(CQivFltResult, Status) == 8);
static_assert(offsetof(CQivFltResult, Reserved) == 12);
static_assert(offsetof(CQivFltResult, Text) == 16);
static_assert(offsetof(CQivFltResult, StatusTexts) == 28);
static_assert(offsetof(CQivFltResult, WhitePhrases) == 40);
static_assert(offsetof(CQivFltResult, BlackPhrases) == 52);
static_assert(offsetof(CQivFltResult, WhiteAddresses) == 64);
static_assert(offsetof(CQivFltResult, BlackAddresses) == 76);
static_assert(offsetof(CQivFltResult, MimeFlags) == 88);

static_assert(sizeof(CUrlCollection) == 20);
static_assert(offsetof(CUrlCollection, Urls) == 8);

static_assert(sizeof(COptionEntry) == 8);
static_assert(sizeof(CQivFltUserParams) == 232);
static_assert(offsetof(CQivFltUserParams, Option0) == 8);
static_assert(offsetof(CQivFltUserParams, Option1) == 12);
static_assert(offsetof(CQivFltUserParams, MethodOptions) == 16);
static_assert(offsetof(CQivFltUserParams, TriggerOptions) == 64);
static_assert(offsetof(CQivFltUserParams, UserOption) == 96);
static_assert(offsetof(CQivFltUserParams, FixedOptions) == 104);
static_assert(offsetof(CQivFltUserParams, SpamLevelLow) == 144);
static_assert(offsetof(CQivFltUserParams, SpamLevelHigh) == 148);
static_assert(offsetof(CQivFltUserParams, WhiteAddresses) == 152);
static_assert(offsetof(CQivFltUserParams, WhitePhrases) == 164);
static_assert(offsetof(CQivFltUserParams, BlackAddresses) == 176);
static_assert(offsetof(CQivFltUserParams, BlackPhrases) == 188);
static_assert(offsetof(CQivFltUserParams, UseWhiteAddresses) == 200);
static_assert(offsetof(CQivFltUserParams, UseWhitePhrases) == 204);
static_assert(offsetof(CQivFltUserParams, UseBlackAddresses) == 208);
static_assert(offsetof(CQivFltUserParams, UseBlackPhrases) == 212);
static_assert(offsetof(CQivFltUserParams, Tail0) == 216);
static_assert(offsetof(CQivFltUserParams, Tail3) == 228);
#endif

}  // namespace qivflt
