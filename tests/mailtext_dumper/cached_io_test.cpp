// The cached reader over byte streams: the window, Find, ReadLine and the failures.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "dumper_fixture.h"
#include "host/yra/io.h"
#include "plugin/mailtext/cached_io.h"
#include "sdk/tessel/result_codes.h"

namespace dumper_test {
namespace {

using io_help::CCachedIO;
// Edge cases below are built from this capacity and move with it. Two figures do not: Pattern's
// 4096, and the 4000 + 2 + 200 byte line case, whose second line crosses the edge only while the
// capacity lies between 4002 and 4202.
constexpr uint64_t kWindow = CCachedIO::kWindowCapacity;

// Neighbouring bytes differ by 31, or by 32 where i / 4096 steps, modulo 256. A CR is therefore
// never followed by an LF, which would need a step of 253. The quotient also makes equal offsets
// in neighbouring 4096-byte blocks differ (byte 0 is 0, byte 4096 is 1), so data served from the
// wrong block shows up.
std::string Pattern(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>((i * 31 + i / 4096) & 0xFF);
  return out;
}

// The faults are set before a reader exists, so the size query in the reader's constructor meets
// them too. The returned Ref holds the one reference that the counting tests start from.
host::Ref<host::MemoryIO> Stream(std::string_view bytes, const host::IOFaults& faults = {}) {
  host::Ref<host::MemoryIO> io = host::MemoryIO::Create(bytes);
  io->SetFaults(faults);
  return io;
}

using Line = std::pair<bool, std::string>;

// Every ReadLine answer up to the end of the stream, and the one call made at the end.
std::vector<Line> ReadAllLines(CCachedIO& reader, std::string_view delimiter) {
  std::vector<Line> lines;
  CCachedIO::Position pos = reader.Begin();
  // A call made before the end has to consume at least one byte, so Size() + 1 calls are enough. A
  // reader that stops advancing then yields too many lines and a failed comparison instead of an
  // endless loop.
  for (uint64_t guard = 0; guard <= reader.Size() + 1; ++guard) {
    // Sampled before the call because ReadLine moves pos. After the last line pos already equals
    // End(), and testing it afterwards would drop the extra call whose answer must be false.
    const bool at_end = pos == reader.End();
    // The expected text of a false answer is empty, so a ReadLine that leaves its output untouched
    // is caught by this filler.
    std::string text = "stale";
    const bool result = reader.ReadLine(pos, delimiter, text);
    lines.emplace_back(result, text);
    if (at_end) break;
  }
  return lines;
}

TEST(CachedIO, RefusesAMissingStreamOrSize) {
  // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check the
  // type. A null stream is a bad argument, while a failed size query is a runtime error.
  EXPECT_THROW(
      {
        try {
          CCachedIO reader(nullptr);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "io_help::CCachedIO IO is null");
          throw;
        }
      },
      std::invalid_argument);

  host::IOFaults no_size;
  no_size.get_size = ts::errUnexpected;
  host::Ref<host::MemoryIO> io = Stream("abc", no_size);
  EXPECT_THROW(
      {
        try {
          CCachedIO reader(io.get());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "CCachedIO. IIO::GetSize fail");
          throw;
        }
      },
      std::runtime_error);
  // AddRef answers the new count: one for io and one for this probe. A 3 would mean the failed
  // constructor kept its reference. The Release that follows undoes the probe.
  EXPECT_EQ(io->AddRef(), 2u) << "the reference taken is given back when construction fails";
  io->Release();
}

TEST(CachedIO, HoldsOneReferenceForItsLife) {
  host::Ref<host::MemoryIO> io = Stream("abc");
  {
    CCachedIO reader(io.get());
    // The three are io, the reader and this probe. Once the reader's scope ends, the same probe
    // gives 2.
    EXPECT_EQ(io->AddRef(), 3u);
    io->Release();
  }
  EXPECT_EQ(io->AddRef(), 2u);
  io->Release();
}

TEST(CachedIO, ReportsEveryFailedStreamCall) {
  struct Case {
    const char* name;
    host::IOFaults faults;
    std::string text;
  };
  host::IOFaults seek, read, nothing_where_bytes_should_be;
  seek.seek = ts::errUnexpected;
  read.read = ts::errAccessDenied;
  nothing_where_bytes_should_be.reported_size = 10;
  const Case cases[] = {
      {"seek", seek, "CCachedIO. IIO::Seek fail"},
      {"read", read, "CCachedIO. IIO::Read fail"},
      {"a read that delivers nothing before the size", nothing_where_bytes_should_be,
       "CCachedIO. IIO::Read fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref<host::MemoryIO> io = Stream("abc", c.faults);
    // Construction succeeds here, since it asks only for the size and these faults leave that call
    // working. The failure surfaces at the first byte asked for.
    CCachedIO reader(io.get());
    // With three real bytes and a reported size of 10, position 5 passes the range check but has
    // nothing behind it, so the read succeeds with zero bytes. The other two cases fail at any
    // valid position, hence 0.
    const uint64_t position = c.faults.reported_size ? 5 : 0;
    try {
      reader.ByteAt(position);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST(CachedIO, RefusesPositionsAtOrPastTheEnd) {
  host::Ref<host::MemoryIO> io = Stream("abc");
  CCachedIO reader(io.get());
  // 3 is the first position outside "abc". UINT64_MAX would wrap round to a small number if the
  // check added anything to the position.
  for (uint64_t position : {uint64_t{3}, uint64_t{4}, UINT64_MAX}) {
    SCOPED_TRACE(position);
    EXPECT_THROW(reader.ByteAt(position), std::out_of_range);
  }
  // The range is checked against the known size before the stream is touched.
  EXPECT_EQ(io->Counts().read, 0u);
}

TEST(CachedIO, RefillsTheWindowOnlyOutsideIt) {
  const std::string bytes = Pattern(2 * kWindow + 100);
  host::Ref<host::MemoryIO> io = Stream(bytes);
  CCachedIO reader(io.get());
  EXPECT_EQ(reader.Size(), bytes.size());

  // Forward over the whole stream: one read per window.
  for (uint64_t p = 0; p < bytes.size(); ++p)
    ASSERT_EQ(reader.ByteAt(p), static_cast<uint8_t>(bytes[p])) << p;
  // The windows start at 0, kWindow and 2 * kWindow, the last holding the remaining 100 bytes.
  EXPECT_EQ(io->Counts().read, 3u);

  struct Step {
    uint64_t position;
    bool refills;
  };
  // The order matters, as each step starts from the window the step before it left. A refill
  // starts the window at the position asked for: 100 gives [100, 100 + kWindow), then 99 gives
  // [99, 99 + kWindow), so 99 + kWindow is the first byte outside.
  const Step steps[] = {
      {100, true},                 // before the window (which starts at 2 * kWindow)
      {100 + kWindow - 1, false},  // the window now starts at 100
      {99, true},                  // one before its start
      {99 + kWindow, true},        // one past its end
      {99 + kWindow + 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.position);
    const uint64_t reads = io->Counts().read;
    EXPECT_EQ(reader.ByteAt(s.position), static_cast<uint8_t>(bytes[s.position]));
    EXPECT_EQ(io->Counts().read - reads, s.refills ? 1u : 0u);
  }
  EXPECT_EQ(io->Counts().get_size, 1u) << "the size is asked once";
}

TEST(CachedIO, TakesShortReadsAsShorterWindows) {
  host::IOFaults short_reads;
  // 3000 bytes at 1000 a read make exactly three reads: a short read becomes the window as it is
  // and is not topped up with another one.
  short_reads.max_read = 1000;
  const std::string bytes = Pattern(3000);
  host::Ref<host::MemoryIO> io = Stream(bytes, short_reads);
  CCachedIO reader(io.get());
  std::string seen(reader.begin(), reader.end());  // the position as a forward iterator
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(io->Counts().read, 3u);
}

TEST(CachedIO, FindsTheWholeDelimiterAnywhere) {
  const std::string before_edge(kWindow - 1, 'a');  // a delimiter here straddles the edge
  struct Case {
    const char* name;
    std::string text;
    std::string delimiter;
    uint64_t from;
    uint64_t expected;  // the size of the text: not found
  };
  // Not found is answered with the size, even for a start beyond it: from 5 in "ab" gives 2. In
  // "\r\r\r\n" the match at 2 is lost by a search that skips the byte after a failed partial
  // match. In the three-byte case kWindow - 2 letters come first, so "xy" ends one window and "z"
  // opens the next.
  const Case cases[] = {
      {"first occurrence", "ab\r\ncd\r\n", "\r\n", 0, 2},
      {"from a later position", "ab\r\ncd\r\n", "\r\n", 3, 6},
      {"none after the position", "ab\r\ncd", "\r\n", 3, 6},
      {"half a delimiter at the end", "ab\r", "\r\n", 0, 3},
      {"delimiter longer than the text", "a", "\r\n", 0, 1},
      {"position past the end", "ab", "b", 5, 2},
      {"first byte repeats", "\r\r\r\n", "\r\n", 0, 2},
      {"straddling the window edge", before_edge + "\r\nz", "\r\n", 0, kWindow - 1},
      {"three bytes straddling", before_edge.substr(1) + "xyz" + "q", "xyz", 0, kWindow - 2},
      {"after the first window", std::string(kWindow + 10, 'a') + "--", "--", 0, kWindow + 10},
      {"empty text", "", "\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref<host::MemoryIO> io = Stream(c.text);
    CCachedIO reader(io.get());
    EXPECT_EQ(reader.Find({&reader, c.from}, c.delimiter).value(), c.expected);
  }
  host::Ref<host::MemoryIO> io = Stream("abc");
  CCachedIO reader(io.get());
  // An empty delimiter would match at every position without consuming anything, so it is refused
  // as a bad argument.
  EXPECT_THROW(reader.Find(reader.Begin(), ""), std::invalid_argument);
}

TEST(CachedIO, ReadsLinesUpToEachDelimiter) {
  // One byte short of a window, so the CR is the last byte of the first window and the LF the
  // first byte of the second.
  const std::string long_a(kWindow - 1, 'a');
  const std::string long_b(200, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::string delimiter;
    std::vector<Line> lines;
  };
  // The result says whether the line had any bytes, not whether a line was there: an empty line in
  // the middle gives {false, ""}, just like the end of the stream. A caller has to compare the
  // position with End() to tell the two apart. A last line without a delimiter still counts as a
  // line.
  const Case cases[] = {
      {"empty stream", "", "\r\n", {{false, ""}}},
      {"letter, empty line, letter",
       "a\r\n\r\nb",
       "\r\n",
       {{true, "a"}, {false, ""}, {true, "b"}, {false, ""}}},
      {"no final line end", "one\r\ntwo", "\r\n", {{true, "one"}, {true, "two"}, {false, ""}}},
      {"final line end", "x\r\n", "\r\n", {{true, "x"}, {false, ""}}},
      {"LF lines", "a\nb\n", "\n", {{true, "a"}, {true, "b"}, {false, ""}}},
      {"LF inside a CR LF line", "a\nb\rc\r\n", "\r\n", {{true, "a\nb\rc"}, {false, ""}}},
      {"CR LF split by the window edge",
       long_a + "\r\ntail",
       "\r\n",
       {{true, long_a}, {true, "tail"}, {false, ""}}},
      {"line across the window edge",
       std::string(4000, 'a') + "\r\n" + long_b + "\r\n",
       "\r\n",
       {{true, std::string(4000, 'a')}, {true, long_b}, {false, ""}}},
      {"longer delimiter", "ab--cd", "--", {{true, "ab"}, {true, "cd"}, {false, ""}}},
      {"bytes kept as they are",
       std::string("\0\xff\r\n", 4),
       "\r\n",
       {{true, std::string("\0\xff", 2)}, {false, ""}}},
  };
  host::IOFaults tiny_reads;
  tiny_reads.max_read = 7;  // windows far smaller than lines: refills at every turn
  for (const Case& c : cases) {
    for (const host::IOFaults& faults : {host::IOFaults{}, tiny_reads}) {
      SCOPED_TRACE(std::string(c.name) + (faults.max_read ? ", tiny reads" : ""));
      host::Ref<host::MemoryIO> io = Stream(c.text, faults);
      CCachedIO reader(io.get());
      EXPECT_EQ(ReadAllLines(reader, c.delimiter), c.lines);
      if (c.text.empty()) {
        EXPECT_EQ(io->Counts().read, 0u) << "nothing read from nothing";
      }
    }
  }
}

// A line longer than the caller keeps is cut, not copied whole, and the reader still moves on
// past the whole line.
TEST(CachedIO, KeepsAtMostTheLengthAskedForOfALine) {
  const std::string huge = Pattern(3 * kWindow + 5);  // no "\r\n" in the pattern
  // The cases below count on this text being a single line; a line end inside it would change
  // their expected lists.
  ASSERT_EQ(huge.find("\r\n"), std::string::npos);
  struct Case {
    const char* name;
    std::string text;
    size_t keep;
    std::vector<Line> lines;
  };
  // The result follows the real length of the line, not the kept part: with a cap of 0, "abc"
  // gives {true, ""} and the empty line {false, ""}. In "ab\rc" the lone CR is ordinary content,
  // so a cap of 3 keeps "ab\r", and the next call still starts at "d", after the whole delimiter.
  const Case cases[] = {
      {"no line end at all", huge, 100, {{true, huge.substr(0, 100)}, {false, ""}}},
      {"a long line, then a short one",
       huge + "\r\nnext\r\n",
       kWindow + 1,
       {{true, huge.substr(0, kWindow + 1)}, {true, "next"}, {false, ""}}},
      {"a delimiter start at the cap", "ab\rc\r\nd", 3, {{true, "ab\r"}, {true, "d"}, {false, ""}}},
      {"lines no longer than the cap", "abc\r\nde", 3, {{true, "abc"}, {true, "de"}, {false, ""}}},
      {"nothing kept", "abc\r\n\r\nx", 0, {{true, ""}, {false, ""}, {true, ""}, {false, ""}}},
  };
  host::IOFaults tiny_reads;
  tiny_reads.max_read = 7;
  for (const Case& c : cases) {
    for (const host::IOFaults& faults : {host::IOFaults{}, tiny_reads}) {
      SCOPED_TRACE(std::string(c.name) + (faults.max_read ? ", tiny reads" : ""));
      host::Ref<host::MemoryIO> io = Stream(c.text, faults);
      CCachedIO reader(io.get());
      std::vector<Line> lines;
      CCachedIO::Position pos = reader.Begin();
      // The longest case takes four calls, so ten leave room and still stop a reader that makes no
      // progress.
      for (size_t guard = 0; guard < 10; ++guard) {
        const bool at_end = pos == reader.End();
        std::string text = "stale";
        const bool result = reader.ReadLine(pos, "\r\n", text, c.keep);
        lines.emplace_back(result, text);
        if (at_end) break;
      }
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST(CachedIO, TakesAPositionPastTheEndAsTheEnd) {
  host::Ref<host::MemoryIO> io = Stream("ab");
  CCachedIO reader(io.get());
  // Ten is well past the two bytes. ReadLine must also pull the position back to End(), or a loop
  // that compares the two would never finish.
  CCachedIO::Position pos{&reader, 10};
  std::string text = "stale";
  EXPECT_FALSE(reader.ReadLine(pos, "\r\n", text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(pos, reader.End());
}

class CachedFileIO : public HostTest {};

TEST_F(CachedFileIO, ReadsTheLinesOfAFile) {
  const fs::path path = dir_ / "message.eml";
  const std::string text = "Received: from a\r\n\tby b\r\n\r\n" + std::string(5000, 'x');
  // Binary mode keeps the CR LF pairs as written. The temporary stream is destroyed at the end of
  // the statement, so the file is flushed and closed before it is opened for reading.
  std::ofstream(path, std::ios::binary) << text;
  {
    host::Ref<host::FileIO> io = host::FileIO::Open(path);
    ASSERT_TRUE(io);
    CCachedIO reader(io.get());
    EXPECT_EQ(ReadAllLines(reader, "\r\n"), (std::vector<Line>{{true, "Received: from a"},
                                                               {true, "\tby b"},
                                                               {false, ""},
                                                               {true, std::string(5000, 'x')},
                                                               {false, ""}}));
  }
  // A file that cannot be opened gives an empty Ref, not an exception.
  EXPECT_FALSE(host::FileIO::Open(dir_ / "missing.eml"));
}

}  // namespace
}  // namespace dumper_test
