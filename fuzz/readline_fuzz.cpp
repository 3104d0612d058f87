// The line reader over arbitrary bytes, checked against a plain split of the same bytes.
//
// Input: byte 0 picks the delimiter, byte 1 caps every stream read (0: no cap, so windows
// are full; small caps make the window edges fall everywhere), the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/yra/io.h"
#include "plugin/mailtext/cached_io.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string_view Delimiter(uint8_t choice, std::string_view& rest) {
  switch (choice % 4) {
    case 0:
      return "\r\n";
    case 1:
      return "\n";
    case 2:
      return "\r\n\r\n";
    default: {
      // One to three bytes of the input itself, so that delimiters of every shape occur.
      const size_t n = std::min<size_t>(1 + choice / 4 % 3, rest.size());
      if (n == 0) return "\r\n";
      const std::string_view d = rest.substr(0, n);
      rest.remove_prefix(n);
      return d;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string delimiter(Delimiter(data[0], rest));
  host::IOFaults faults;
  faults.max_read = data[1];
  host::Ref<host::MemoryIO> io = host::MemoryIO::Create(rest);
  io->SetFaults(faults);

  io_help::CCachedIO reader(io.get());
  Check(reader.Size() == rest.size());
  io_help::CCachedIO::Position pos = reader.Begin();
  size_t expected = 0;  // where the plain split is
  std::string line;
  for (;;) {
    const bool at_end = pos == reader.End();
    const bool result = reader.ReadLine(pos, delimiter, line);
    if (at_end) {
      Check(!result && line.empty() && pos == reader.End());
      break;
    }
    const size_t found = rest.find(delimiter, expected);
    const size_t stop = found == rest.npos ? rest.size() : found;
    Check(line == rest.substr(expected, stop - expected));
    Check(result == (stop != expected));
    expected = found == rest.npos ? rest.size() : found + delimiter.size();
    Check(pos.value() == expected);
  }
  // Forward reading costs one stream read per window, however short the windows are (a
  // longer delimiter that straddles an edge may look back once).
  if (delimiter.size() > 2) return 0;
  const uint64_t window = faults.max_read ? faults.max_read : io_help::CCachedIO::kWindowCapacity;
  Check(io->Counts().read <= rest.size() / window + 1);
  return 0;
}
