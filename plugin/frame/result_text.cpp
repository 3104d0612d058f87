/*
 * Finds the fixed text for a result code and translates host codes into general ones. The look-up
 * picks one of two constant tables by the facility bits of the code, scans it row by row and falls
 * back to a default text. The translation is a separate switch that does not consult the tables.
 * Nothing here allocates or keeps state, and the texts are literals that callers must not free.
 */
#include "plugin/frame/result_text.h"

#include <algorithm>
#include <iterator>

#include "sdk/tessel/result_codes.h"

namespace as {
namespace {

struct CodeText {
  uint32_t code;
  const char16_t* text;
};

constexpr CodeText kGeneral[] = {
    {0x00000000, u"No error"},
    {0x00000001, u"False"},
    {0x80000001, u"Interface not supported"},
    {0x80000040, u"Unexpected"},
    {0x80000041, u"Out of memory"},
    {0x80000042, u"Not supported"},
    {0x80000043, u"Not implemented"},
    {0x80000044, u"Buffer too small"},
    {0x80000045, u"Access denied"},
    {0x80000046, u"Invalid argument"},
    {0x8000004A, u"Not matched"},
    {0x8000004B, u"Unspecified error"},
    {0x8000004C, u"Not found"},
    {0x8000004D, u"Found"},
    {0x8000004F, u"Locked"},
    {0x80000050, u"Not locked"},
    {0x80000051, u"Operation cancelled"},
    {0x80000057, u"Method not found"},
    {0x80000058, u"Stack is empty"},
    {0x80000059, u"Media error"},
    {0x8000005A, u"Invalid signature"},
    {0x8000005B, u"Invalid version"},
    {0x8000005C, u"Invalid size"},
    {0x8000005D, u"Invalid type"},
    {0x8000005E, u"Invalid index"},
    {0x80000062, u"Out of space"},
    {0x80000063, u"Not ready"},
    {0x80000064, u"Less than"},
    {0x80000065, u"More than"},
    {0x80000066, u"Prohibited"},
    {0x80000067, u"Already done"},
    {0x80000068, u"Need reboot"},
    {0x80000069, u"Bases corrupted"},
    {0x8000006A, u"Invalid state"},
    {0x8000006B, u"Not initialized"},
    {0x8000006C, u"Insufficient resources"},
    {0x80000071, u"Invalid result"},
    {0x80000072, u"Unknown exception"},
    {0x80000076, u"Meta information not found"},
    {0x80000180, u"Property not found"},
    {0x80000221, u"Operation timeout"},
};

constexpr CodeText kPlatform[] = {
    {0x80010100, u"Unspecified platform error"},
    {0x80010101, u"Invalid handle"},
    {0x80010102, u"File not found"},
    {0x80010103, u"Path not found"},
    {0x80010104, u"Sharing violation"},
    {0x80010105, u"Already exists"},
    {0x80010106, u"Wait abandoned"},
    {0x80010107, u"Symbol not found"},
    {0x80010108, u"Sxs is incorrect"},
    {0x80010109, u"Invalid path name"},
    {0x80010110, u"Cannot open an anonymous level security token"},
    {0x80010111, u"Password is invalid"},
    {0x80010112, u"Module not found"},
};

// Covers bits 16 to 30 and leaves out bit 31, which the failure codes set. For 0x80010102 the
// masked value is 0x00010000, so the platform table is searched; 0x80000041 gives 0 and goes to
// the general one.
constexpr uint32_t kFacilityMask = 0x7FFF0000;
constexpr uint32_t kPlatformFacility = 0x00010000;

template <size_t N>
const char16_t* Find(const CodeText (&table)[N], uint32_t code, const char16_t* fallback) {
  // The first matching row wins, so the rows need no particular order.
  auto it = std::find_if(std::begin(table), std::end(table),
                         [code](const CodeText& row) { return row.code == code; });
  return it == std::end(table) ? fallback : it->text;
}

}  // namespace

const char16_t* ResultText(tERROR code) noexcept {
  const auto bits = static_cast<uint32_t>(code);
  if ((bits & kFacilityMask) == kPlatformFacility)
    return Find(kPlatform, bits, u"Unknown platform result code");
  return Find(kGeneral, bits, u"Unknown result code");
}

// The same number can differ between the two spaces: the general table reads 1 as "False", while
// host code 1 maps to kOk here. Map a host code before asking for its text.
tERROR ToYraResult(tERROR host_code) noexcept {
  switch (host_code) {
    case ts::errAlreadyExists:
      return ts::errPlatformAlreadyExists;
    case ts::errObjectNotImplemented:
      return ts::errNotInitialized;
    // Two host codes merge into one here, so the original cannot be recovered from the result.
    case ts::errHostNotFound:
    case ts::errHostItemNotFound:
      return ts::errNotFound;
    case 1:
    case 2:
      return ts::kOk;
    case 3:
      return ts::kFalse;
    default:
      return host_code;
  }
}

}  // namespace as
