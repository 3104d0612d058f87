// Records the host framework defines and reads by their type id: report events, threats-list
// updates and an anti-phishing finding. The host knows their layout itself, so on the 32-bit
// target every field sits at the byte offset the host expects; fields the plug-in does not set
// keep their defaults and are only carried along.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/records/container_vectors.h"
#include "plugin/records/record_members.h"
#include "plugin/records/serializable.h"
#include "plugin/records/task_settings.h"

namespace as::records {

// The host framework's own vector of 32-bit numbers: three pointers (first element, end of the
// elements, end of the block) into one host heap block.
class NumberRange {
 public:
  // Starts without a block: the three null pointers read as a count of 0 and a capacity of 0.
  NumberRange() = default;
  // The block belongs to this range alone. Copying is deleted because two ranges with the same
  // pointers would both free it.
  ~NumberRange() { Free(); }
  NumberRange(const NumberRange&) = delete;
  NumberRange& operator=(const NumberRange&) = delete;

  // The difference of two tDWORD pointers is already a number of elements: 12 bytes between them
  // give 3.
  tDWORD Count() const { return static_cast<tDWORD>(end_ - begin_); }
  const tDWORD* begin() const { return begin_; }
  const tDWORD* end() const { return end_; }

  // A block that cannot be had leaves the range as it was and answers the host's error.
  tERROR CopyFrom(const NumberRange& source);
  // Puts `value` behind the last number; on failure the range stays as it was. The block can move
  // on success, so pointers taken from begin() or end() before the call must not be used after it.
  tERROR Append(tDWORD value);

 private:
  tERROR Grow(tDWORD capacity);
  void Free();

  // begin_ <= end_ <= capacity_ holds throughout, with all three null or all in one block. Their
  // order and width are the host's layout, so no member may be added or moved.
  tDWORD* begin_ = nullptr;
  tDWORD* end_ = nullptr;
  tDWORD* capacity_ = nullptr;
};

}  // namespace as::records

// ---- protection settings -----------------------------------------------------------------------

// The plain part of the scan settings, placed right behind the task settings.
struct cScanSettingsBase {
  // The 27 words of this struct take 108 bytes, from offset 48 to 156 on the target. A word added
  // or dropped shifts every field behind them.
  tDWORD ScanSwitches[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  tDWORD ScanWord1 = 0;
  tDWORD ScanLimits[3] = {4, 15, 0xFFFF};
  tDWORD ScanFlags[12] = {1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0};
  tDWORD ScanLevels[3] = {100, 0, 1};
};

// The order of the bases sets the layout: the task settings end at 48, cScanSettingsBase follows,
// and the members declared here begin at 156.
class cScanSettings : public as::records::Record<cScanSettings, cTaskSettings, 0x000F5200>,
                      public cScanSettingsBase {
 public:
  cScanSettings() = default;

  // Answers the first failure among the three string vectors and ScanExtra; the other fields are
  // copied all the same.
  tERROR CopyLevel(const cScanSettings& source);

  tDWORD ScanWord2 = 0;
  // Twelve bytes on the target, like the two vectors after it, which puts the words around them 16
  // bytes apart: 156, 172, 188, 204.
  as::records::StringVector ScanTexts1;
  tDWORD ScanWord3 = 0;
  as::records::StringVector ScanTexts2;
  tDWORD ScanWord4 = 0;
  as::records::StringVector ScanTexts3;
  tDWORD ScanWord5 = 0;
  tDWORD ScanWord6 = 0;
  tDWORD ScanWord7 = 1;
  // One pointer wide and null by default. The record it points to belongs to these settings and is
  // deleted with them.
  as::records::OwnedRecord ScanExtra;
  tDWORD ScanWord8 = 0xFFFFFFFF;
  tDWORD ScanWords[7] = {};
  as::HostString ScanText;
  tDWORD ScanWord9 = 0;
  tDWORD ScanWord10 = 0;
};

// On the target the levels follow one another without a gap: policy words at 8, the rest of the
// task settings at 40, scan settings at 48, and this level from 272 to 340.
class cProtectionSettings
    : public as::records::Record<cProtectionSettings, cScanSettings, 0x000F5100> {
 public:
  cProtectionSettings() = default;

  tERROR CopyLevel(const cProtectionSettings& source);

  tDWORD ProtectionWords[13] = {1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 15, 1, 0};
  // Four bytes fill exactly one word, 324 to 328, so the range behind them needs no padding.
  uint8_t ProtectionBytes[4] = {1, 0, 0, 0};
  as::records::NumberRange ProtectionRange;
};

// ---- the report event chain --------------------------------------------------------------------

class cTaskHeader : public as::records::Record<cTaskHeader, cSerializable, 0x00161600> {
 public:
  cTaskHeader() = default;

  tERROR CopyLevel(const cTaskHeader& source);

  // Being eight bytes wide, this field gives the record, and every record derived from it, an
  // alignment of 8 on the target. Their sizes are therefore rounded up to multiples of 8.
  tQWORD ProcessId = ~tQWORD{0};  // low half first
  tDWORD HeaderWords[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  as::HostString HeaderText1;
  as::HostString HeaderText2;
  // Ends the level at 56, a multiple of 8. There is no tail padding, so cObjectInfo begins right
  // there without an alignas.
  tDWORD HeaderWord4 = 0;
};

class cObjectInfo : public as::records::Record<cObjectInfo, cTaskHeader, 0x000F0400> {
 public:
  cObjectInfo() = default;

  tERROR CopyLevel(const cObjectInfo& source);

  tDWORD InfoWord1 = 0;
  tDWORD ObjectType = 0;
  tDWORD ObjectStatus = 1;
  tDWORD InfoWord2 = 0xFFFFFFFF;
  as::HostString ObjectLabel;
  // Ends the level at 88, again a multiple of 8. One more word here would leave tail padding, and
  // the start of cDetectObjectInfo would then need an alignas.
  tDWORD InfoWord3 = 0;
};

class cDetectObjectInfo : public as::records::Record<cDetectObjectInfo, cObjectInfo, 0x000F0600> {
 public:
  cDetectObjectInfo() = default;

  // DetectRange is the one member whose failure is answered; a string or buffer that could not be
  // copied keeps its old content without a sign in the result.
  tERROR CopyLevel(const cDetectObjectInfo& source);

  as::HostString DetectName;
  tDWORD DetectSource = 0;
  tDWORD DetectMethod = 0;
  tDWORD DetectVerdict = 0;
  tDWORD DetectWords1[2] = {};
  as::HostString DetectText1;
  as::HostString DetectText2;
  tDWORD DetectTime = 0;  // seconds since 1970
  tDWORD DetectWords2[2] = {};
  // The words before it end at 156, and this field needs an 8-byte boundary, so four bytes of
  // padding bring it to 160.
  tQWORD DetectValue = 0;
  uint8_t DetectBytes[16] = {};
  tDWORD DetectWord3 = 0;
  as::HostString DetectText3;
  tDWORD DetectWord4 = 0;
  // The host keeps these two groups on 8-byte boundaries.
  alignas(8) tDWORD DetectWords5[8] = {};
  // Takes 240 to 252; the alignment of the next group adds four unused bytes and puts that group
  // at 256.
  as::records::NumberRange DetectRange;
  alignas(8) tDWORD DetectWords6[2] = {};
  // Three buffers of 12 bytes end at 300, and the alignment of 8 rounds the record up to 304.
  // These four bytes are the tail padding that the next level must stay out of.
  as::HostBlock DetectBuffers[3];
};

class cInfectedObjectInfo
    : public as::records::Record<cInfectedObjectInfo, cDetectObjectInfo, 0x000F0500> {
 public:
  cInfectedObjectInfo() = default;

  // The result is that of copying the embedded ProtectionSettings, the only member here that can
  // report a failure.
  tERROR CopyLevel(const cInfectedObjectInfo& source);

  // Each level of the host's chain starts at the full size of the level below, tail padding
  // included; the alignment keeps the compiler from placing it in that padding.
  alignas(8) tDWORD ObjectAction = 1;
  as::HostString InfectedText1;
  as::HostString InfectedText2;
  // InfectedText2 ends at 332, so four bytes of padding come before this field at 336.
  tQWORD ObjectHash = 0;
  tDWORD InfectedWords1[2] = {};
  as::HostBlock InfectedBuffer;
  tDWORD InfectedWord2 = 0xFFFFFFFF;
  tDWORD InfectedWords3[2] = {};
  as::HostString InfectedText3;
  tDWORD InfectedWords4[2] = {};
  // A full record inside the record, 340 bytes from 396 to 736, with its own head of eight bytes.
  // 396 is a multiple of 4 but not of 8, so a member with 8-byte alignment anywhere in the
  // settings would push the start to 400 and break the layout.
  cProtectionSettings ProtectionSettings;
  // Ends the level at 744, a multiple of 8, so cAskObjectAction follows directly.
  tDWORD InfectedWords5[2] = {0xFFFFFFFF, 0xFFFFFFFF};
};

// The shared level under both event records below. Each of them adds a few fields and inherits the
// whole chain from cTaskHeader up to here, so a change at this level or beneath it moves the
// fields of both.
class cAskObjectAction
    : public as::records::Record<cAskObjectAction, cInfectedObjectInfo, 0x000F0800> {
 public:
  cAskObjectAction() = default;

  tERROR CopyLevel(const cAskObjectAction& source);

  tDWORD AskWord0 = 0;
  tDWORD AskWord1 = 512;
  tDWORD AskWord2 = 0;
  tDWORD AskWord3 = 0;
  tDWORD AskWord4 = 0;
  tDWORD AskWord5 = 512;
  tDWORD AskWord6 = 0;
  tDWORD AskWord7 = 10000;
  // The nine words end at 780, while the size of the record is rounded up to 784, where both event
  // classes have to begin.
  tDWORD AskWord8 = 1;
};

class cAntiMalwareReportEvent
    : public as::records::Record<cAntiMalwareReportEvent, cAskObjectAction, 0xBF870C00> {
 public:
  cAntiMalwareReportEvent() = default;

  tERROR CopyLevel(const cAntiMalwareReportEvent& source) {
    // These two fields are plain values, so this level cannot fail; only the inherited levels own
    // memory.
    ReportKind = source.ReportKind;
    EventValue = source.EventValue;
    return ts::kOk;
  }

  // The alignment puts this field at 784 instead of 780, inside the padding of the level below.
  // EventValue needs an 8-byte boundary too, so 788 to 792 stays unused.
  alignas(8) tDWORD ReportKind = 0;
  tQWORD EventValue = 0;
};

class cAPhishExReportEvent
    : public as::records::Record<cAPhishExReportEvent, cAskObjectAction, 0x0FB80100> {
 public:
  cAPhishExReportEvent() = default;

  tERROR CopyLevel(const cAPhishExReportEvent& source) {
    ReportKind = source.ReportKind;
    EventWord = source.EventWord;
    // When this copy finds no memory, the old text remains and the level still answers success.
    as::records::CopyString(EventText, source.EventText);
    return ts::kOk;
  }

  // At the same offset as ReportKind in cAntiMalwareReportEvent, but a separate member with a
  // default of 1 instead of 0. It cannot be reached through a cAskObjectAction pointer.
  alignas(8) tDWORD ReportKind = 1;
  tDWORD EventWord = 0;
  // Ends at 804; the alignment of the record rounds its size up to 808.
  as::HostString EventText;
};

// ---- one anti-phishing finding -----------------------------------------------------------------

class cAPhishExPhishingDetect
    : public as::records::Record<cAPhishExPhishingDetect, cSerializable, 0x0FB80300> {
 public:
  // The default argument makes this the default constructor as well, which DescribeRecord needs
  // for its `new T()`. `explicit` keeps a plain number from turning into a finding unnoticed.
  explicit cAPhishExPhishingDetect(tDWORD object_pid = 0) : ObjectPid(object_pid) {}

  tERROR CopyLevel(const cAPhishExPhishingDetect& source) {
    as::records::CopyString(Url, source.Url);
    ObjectPid = source.ObjectPid;
    PhishingKind = source.PhishingKind;
    as::records::CopyString(DetectText, source.DetectText);
    Detected = source.Detected;
    return ts::kOk;
  }

  as::HostString Url;
  // Has no initializer because the constructor sets it: 0 when the record is created by type id,
  // the caller's value otherwise.
  tDWORD ObjectPid;  // the message's process id
  tDWORD PhishingKind = 1;
  as::HostString DetectText;
  tDWORD Detected = 1;
};

#if defined(_WIN32) && !defined(_WIN64)
// Checked only in 32-bit Windows builds, where a pointer takes four bytes and three of them give
// 12. With 8-byte pointers the offsets differ, so none of the numbers below would hold.
static_assert(sizeof(as::records::NumberRange) == 12);

static_assert(sizeof(cProtectionSettings) == 340);
// The first eight bytes are the head that cSerializable brings along, so the fields of a record
// start at 8.
static_assert(offsetof(cProtectionSettings, PolicyWords) == 8);
static_assert(offsetof(cProtectionSettings, ExtraSettings) == 40);
static_assert(offsetof(cProtectionSettings, Revision) == 44);
static_assert(offsetof(cProtectionSettings, ScanSwitches) == 48);
static_assert(offsetof(cProtectionSettings, ScanWord1) == 80);
static_assert(offsetof(cProtectionSettings, ScanLimits) == 84);
static_assert(offsetof(cProtectionSettings, ScanFlags) == 96);
static_assert(offsetof(cProtectionSettings, ScanLevels) == 144);
static_assert(offsetof(cProtectionSettings, ScanWord2) == 156);
static_assert(offsetof(cProtectionSettings, ScanTexts1) == 160);
static_assert(offsetof(cProtectionSettings, ScanWord3) == 172);
static_assert(offsetof(cProtectionSettings, ScanTexts2) == 176);
static_assert(offsetof(cProtectionSettings, ScanWord4) == 188);
static_assert(offsetof(cProtectionSettings, ScanTexts3) == 192);
static_assert(offsetof(cProtectionSettings, ScanWord5) == 204);
static_assert(offsetof(cProtectionSettings, ScanWord6) == 208);
static_assert(offsetof(cProtectionSettings, ScanWord7) == 212);
static_assert(offsetof(cProtectionSettings, ScanExtra) == 216);
static_assert(offsetof(cProtectionSettings, ScanWord8) == 220);
static_assert(offsetof(cProtectionSettings, ScanWords) == 224);
static_assert(offsetof(cProtectionSettings, ScanText) == 252);
static_assert(offsetof(cProtectionSettings, ScanWord9) == 264);
static_assert(offsetof(cProtectionSettings, ScanWord10) == 268);
static_assert(offsetof(cProtectionSettings, ProtectionWords) == 272);
static_assert(offsetof(cProtectionSettings, ProtectionBytes) == 324);
static_assert(offsetof(cProtectionSettings, ProtectionRange) == 328);

static_assert(offsetof(cTaskHeader, ProcessId) == 8);
static_assert(offsetof(cTaskHeader, HeaderWords) == 16);
static_assert(offsetof(cTaskHeader, HeaderText1) == 28);
static_assert(offsetof(cTaskHeader, HeaderText2) == 40);
static_assert(offsetof(cTaskHeader, HeaderWord4) == 52);

// Offsets count from the start of the whole record and not of the level: cTaskHeader's last word
// at 52 ends at 56, where this level goes on.
static_assert(offsetof(cObjectInfo, InfoWord1) == 56);
static_assert(offsetof(cObjectInfo, ObjectType) == 60);
static_assert(offsetof(cObjectInfo, ObjectStatus) == 64);
static_assert(offsetof(cObjectInfo, InfoWord2) == 68);
static_assert(offsetof(cObjectInfo, ObjectLabel) == 72);
static_assert(offsetof(cObjectInfo, InfoWord3) == 84);

// The size is checked besides the offsets because it includes the tail padding: the last field
// ends at 300, the next level begins at 304.
static_assert(sizeof(cDetectObjectInfo) == 304);
static_assert(offsetof(cDetectObjectInfo, DetectName) == 88);
static_assert(offsetof(cDetectObjectInfo, DetectSource) == 100);
static_assert(offsetof(cDetectObjectInfo, DetectMethod) == 104);
static_assert(offsetof(cDetectObjectInfo, DetectVerdict) == 108);
static_assert(offsetof(cDetectObjectInfo, DetectWords1) == 112);
static_assert(offsetof(cDetectObjectInfo, DetectText1) == 120);
static_assert(offsetof(cDetectObjectInfo, DetectText2) == 132);
static_assert(offsetof(cDetectObjectInfo, DetectTime) == 144);
static_assert(offsetof(cDetectObjectInfo, DetectWords2) == 148);
static_assert(offsetof(cDetectObjectInfo, DetectValue) == 160);
static_assert(offsetof(cDetectObjectInfo, DetectBytes) == 168);
static_assert(offsetof(cDetectObjectInfo, DetectWord3) == 184);
static_assert(offsetof(cDetectObjectInfo, DetectText3) == 188);
static_assert(offsetof(cDetectObjectInfo, DetectWord4) == 200);
static_assert(offsetof(cDetectObjectInfo, DetectWords5) == 208);
static_assert(offsetof(cDetectObjectInfo, DetectRange) == 240);
static_assert(offsetof(cDetectObjectInfo, DetectWords6) == 256);
static_assert(offsetof(cDetectObjectInfo, DetectBuffers) == 264);

static_assert(sizeof(cInfectedObjectInfo) == 744);
static_assert(offsetof(cInfectedObjectInfo, ObjectAction) == 304);
static_assert(offsetof(cInfectedObjectInfo, InfectedText1) == 308);
static_assert(offsetof(cInfectedObjectInfo, InfectedText2) == 320);
static_assert(offsetof(cInfectedObjectInfo, ObjectHash) == 336);
static_assert(offsetof(cInfectedObjectInfo, InfectedWords1) == 344);
static_assert(offsetof(cInfectedObjectInfo, InfectedBuffer) == 352);
static_assert(offsetof(cInfectedObjectInfo, InfectedWord2) == 364);
static_assert(offsetof(cInfectedObjectInfo, InfectedWords3) == 368);
static_assert(offsetof(cInfectedObjectInfo, InfectedText3) == 376);
static_assert(offsetof(cInfectedObjectInfo, InfectedWords4) == 388);
static_assert(offsetof(cInfectedObjectInfo, ProtectionSettings) == 396);
static_assert(offsetof(cInfectedObjectInfo, InfectedWords5) == 736);

static_assert(offsetof(cAskObjectAction, AskWord0) == 744);
static_assert(offsetof(cAskObjectAction, AskWord1) == 748);
static_assert(offsetof(cAskObjectAction, AskWord2) == 752);
static_assert(offsetof(cAskObjectAction, AskWord3) == 756);
static_assert(offsetof(cAskObjectAction, AskWord4) == 760);
static_assert(offsetof(cAskObjectAction, AskWord5) == 764);
static_assert(offsetof(cAskObjectAction, AskWord6) == 768);
static_assert(offsetof(cAskObjectAction, AskWord7) == 772);
static_assert(offsetof(cAskObjectAction, AskWord8) == 776);

static_assert(sizeof(cAntiMalwareReportEvent) == 800);
static_assert(offsetof(cAntiMalwareReportEvent, ReportKind) == 784);
static_assert(offsetof(cAntiMalwareReportEvent, EventValue) == 792);

static_assert(sizeof(cAPhishExReportEvent) == 808);
static_assert(offsetof(cAPhishExReportEvent, ReportKind) == 784);
static_assert(offsetof(cAPhishExReportEvent, EventWord) == 788);
static_assert(offsetof(cAPhishExReportEvent, EventText) == 792);

// No member here needs more than 4-byte alignment, so the size is the plain sum: 8 for the head,
// 12 for each of the two texts and 4 for each of the three numbers.
static_assert(sizeof(cAPhishExPhishingDetect) == 44);
static_assert(offsetof(cAPhishExPhishingDetect, Url) == 8);
static_assert(offsetof(cAPhishExPhishingDetect, ObjectPid) == 20);
static_assert(offsetof(cAPhishExPhishingDetect, PhishingKind) == 24);
static_assert(offsetof(cAPhishExPhishingDetect, DetectText) == 28);
static_assert(offsetof(cAPhishExPhishingDetect, Detected) == 40);
#endif
