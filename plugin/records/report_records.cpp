/*
 * Copies the settings and report records level by level and manages the memory of NumberRange.
 * Each CopyLevel takes over only what its own class adds and leaves inherited fields to the levels
 * below. Strings, byte buffers and plain words report no failure here, so a level's result comes
 * from its vectors, ranges, owned records and embedded records alone. A level with such members
 * runs to its end before it answers a failure.
 */
#include "plugin/records/report_records.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "plugin/frame/host_memory.h"

using as::records::CopyBuffer;
using as::records::CopyEmbedded;
using as::records::CopyString;

namespace {

// Every owned member is copied even after one of them failed; the first failure is the answer.
tERROR FirstFailure(std::initializer_list<tERROR> results) {
  // The order of the list decides: for {kOk, errNoMemory, kOk, errNotInitialized} the answer is
  // errNoMemory.
  const auto failed = std::find_if(results.begin(), results.end(), ts::Failed);
  return failed == results.end() ? ts::kOk : *failed;
}

// N is deduced from both arrays, so a call with arrays of different length does not compile.
template <class T, size_t N>
void CopyWords(T (&target)[N], const T (&source)[N]) {
  std::copy(std::begin(source), std::end(source), target);
}

}  // namespace

// ---- NumberRange -------------------------------------------------------------------------------

namespace as::records {

// Makes room for `capacity` numbers in total, not for that many more, and leaves the count alone.
// In an empty range all pointers are null and their difference is 0, so a request for 0 allocates
// nothing.
tERROR NumberRange::Grow(tDWORD capacity) {
  if (static_cast<tDWORD>(capacity_ - begin_) >= capacity) return ts::kOk;
  if (capacity > UINT32_MAX / 4) return ts::errNoMemory;  // the host counts in 32 bits
  void* block = nullptr;
  // The new block is obtained before the old one is given up, so a failure leaves all three
  // pointers untouched.
  const tERROR err = HostMemAlloc(&block, capacity * 4);
  if (ts::Failed(err)) return err;
  // The count is taken before begin_ moves, because end_ is rebuilt from it. With 4 numbers and a
  // capacity of 8, end_ lies 16 bytes and capacity_ 32 bytes into the new block.
  const tDWORD count = Count();
  if (count != 0) std::memcpy(block, begin_, size_t{count} * 4);
  HostMemFree(begin_);
  begin_ = static_cast<tDWORD*>(block);
  end_ = begin_ + count;
  capacity_ = begin_ + capacity;
  return ts::kOk;
}

void NumberRange::Free() {
  HostMemFree(begin_);
  // All three are cleared together: a begin_ left behind would be freed again by the destructor.
  begin_ = end_ = capacity_ = nullptr;
}

tERROR NumberRange::CopyFrom(const NumberRange& source) {
  if (&source == this) return ts::kOk;
  const tDWORD count = source.Count();
  if (const tERROR err = Grow(count); ts::Failed(err)) return err;
  if (count != 0) std::memmove(begin_, source.begin_, size_t{count} * 4);
  // Grow does not shrink a block, so a range of 10 that copies a source of 3 keeps its memory and
  // only moves end_ back.
  end_ = begin_ + count;
  return ts::kOk;
}

tERROR NumberRange::Append(tDWORD value) {
  const tDWORD count = Count();
  // The capacity asked for is greater than the count, so the write at end_ has room: 4 for an
  // empty range, 10 when 5 numbers are held.
  if (const tERROR err = Grow(std::max<tDWORD>(4, count * 2)); ts::Failed(err)) return err;
  *end_++ = value;
  return ts::kOk;
}

}  // namespace as::records

// ---- protection settings -----------------------------------------------------------------------

tERROR cScanSettings::CopyLevel(const cScanSettings& source) {
  // The cast picks out the plain base struct, whose 27 words are then assigned as a whole; the
  // record around it is not copied as a C++ object.
  static_cast<cScanSettingsBase&>(*this) = source;
  ScanWord2 = source.ScanWord2;
  // The result is set aside instead of returned, so a vector that cannot grow does not keep the
  // fields after it from being copied.
  const tERROR texts1 = ScanTexts1.CopyFrom(source.ScanTexts1);
  ScanWord3 = source.ScanWord3;
  const tERROR texts2 = ScanTexts2.CopyFrom(source.ScanTexts2);
  ScanWord4 = source.ScanWord4;
  const tERROR texts3 = ScanTexts3.CopyFrom(source.ScanTexts3);
  ScanWord5 = source.ScanWord5;
  ScanWord6 = source.ScanWord6;
  ScanWord7 = source.ScanWord7;
  // Copies the record and not the pointer, since each ScanExtra deletes what it holds. A null
  // source empties the target.
  const tERROR extra = ScanExtra.CopyFrom(source.ScanExtra.get());
  ScanWord8 = source.ScanWord8;
  CopyWords(ScanWords, source.ScanWords);
  CopyString(ScanText, source.ScanText);
  ScanWord9 = source.ScanWord9;
  ScanWord10 = source.ScanWord10;
  return FirstFailure({texts1, texts2, texts3, extra});
}

tERROR cProtectionSettings::CopyLevel(const cProtectionSettings& source) {
  CopyWords(ProtectionWords, source.ProtectionWords);
  CopyWords(ProtectionBytes, source.ProtectionBytes);
  // The range comes last as the only member of this level that can report a failure.
  return ProtectionRange.CopyFrom(source.ProtectionRange);
}

// ---- the report event chain --------------------------------------------------------------------

tERROR cTaskHeader::CopyLevel(const cTaskHeader& source) {
  ProcessId = source.ProcessId;
  CopyWords(HeaderWords, source.HeaderWords);
  CopyString(HeaderText1, source.HeaderText1);
  CopyString(HeaderText2, source.HeaderText2);
  HeaderWord4 = source.HeaderWord4;
  return ts::kOk;
}

tERROR cObjectInfo::CopyLevel(const cObjectInfo& source) {
  InfoWord1 = source.InfoWord1;
  ObjectType = source.ObjectType;
  ObjectStatus = source.ObjectStatus;
  InfoWord2 = source.InfoWord2;
  CopyString(ObjectLabel, source.ObjectLabel);
  InfoWord3 = source.InfoWord3;
  // A label that could not be copied keeps its old text, and the level still answers success.
  return ts::kOk;
}

tERROR cDetectObjectInfo::CopyLevel(const cDetectObjectInfo& source) {
  CopyString(DetectName, source.DetectName);
  DetectSource = source.DetectSource;
  DetectMethod = source.DetectMethod;
  DetectVerdict = source.DetectVerdict;
  CopyWords(DetectWords1, source.DetectWords1);
  CopyString(DetectText1, source.DetectText1);
  CopyString(DetectText2, source.DetectText2);
  DetectTime = source.DetectTime;
  CopyWords(DetectWords2, source.DetectWords2);
  DetectValue = source.DetectValue;
  CopyWords(DetectBytes, source.DetectBytes);
  DetectWord3 = source.DetectWord3;
  CopyString(DetectText3, source.DetectText3);
  DetectWord4 = source.DetectWord4;
  CopyWords(DetectWords5, source.DetectWords5);
  // Held back until the end, so that the words and buffers below are copied even when the range
  // cannot grow.
  const tERROR range = DetectRange.CopyFrom(source.DetectRange);
  CopyWords(DetectWords6, source.DetectWords6);
  for (size_t i = 0; i < std::size(DetectBuffers); ++i)
    CopyBuffer(DetectBuffers[i], source.DetectBuffers[i]);
  return range;
}

tERROR cInfectedObjectInfo::CopyLevel(const cInfectedObjectInfo& source) {
  ObjectAction = source.ObjectAction;
  CopyString(InfectedText1, source.InfectedText1);
  CopyString(InfectedText2, source.InfectedText2);
  ObjectHash = source.ObjectHash;
  CopyWords(InfectedWords1, source.InfectedWords1);
  CopyBuffer(InfectedBuffer, source.InfectedBuffer);
  InfectedWord2 = source.InfectedWord2;
  CopyWords(InfectedWords3, source.InfectedWords3);
  CopyString(InfectedText3, source.InfectedText3);
  CopyWords(InfectedWords4, source.InfectedWords4);
  // The embedded settings are a whole record with levels of their own; a failure in them is
  // answered only after the last words are copied.
  const tERROR settings = CopyEmbedded(ProtectionSettings, source.ProtectionSettings);
  CopyWords(InfectedWords5, source.InfectedWords5);
  return settings;
}

tERROR cAskObjectAction::CopyLevel(const cAskObjectAction& source) {
  AskWord0 = source.AskWord0;
  AskWord1 = source.AskWord1;
  AskWord2 = source.AskWord2;
  AskWord3 = source.AskWord3;
  AskWord4 = source.AskWord4;
  AskWord5 = source.AskWord5;
  AskWord6 = source.AskWord6;
  AskWord7 = source.AskWord7;
  AskWord8 = source.AskWord8;
  // Nothing at this level owns memory, so nothing can fail.
  return ts::kOk;
}
