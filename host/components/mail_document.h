// A mail message as the host keeps it while filters work on it: the bytes it came with and
// the header fields changed since, so that writing it back changes nothing but those lines.
//
// Two forms of the same message:
//   - the wire form, which readers of the stream see: every line ends in CR LF (a bare LF of
//     the original is read as CR LF);
//   - the written form, what goes back to where the message came from: every byte outside the
//     changed lines exactly as it came, and changed lines ending the way the lines they
//     replace (or the last header line, for a line added) end.
// A field set replaces the first field of its name where it stands; a field added goes after
// the last line of the header block (before the separator, or before the body of a message
// that has none); a last header line without line end gains one when a line goes after it.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class MailDocument {
 public:
  explicit MailDocument(std::string original);
  MailDocument(const MailDocument&) = delete;
  MailDocument& operator=(const MailDocument&) = delete;

  std::string WireForm() const;
  std::string WrittenForm() const;
  uint64_t WireSize() const;
  // Copies up to `size` bytes of the wire form from `offset`; answers how many.
  size_t ReadWire(uint64_t offset, void* buffer, size_t size) const;
  bool Changed() const;
  // Grows on every change of the header fields: what was read from an older revision may be
  // out of date, what was read from this one is not.
  uint64_t Revision() const;

  // The header lines in wire form, each with its CR LF (a last line that has none keeps
  // having none); the separator is not part of it.
  std::string HeaderBlock() const;
  // The unfolded raw value of the first field named `name` (any case), or nullopt. A field
  // of the original message is read up to its first kMaxFieldBytes bytes.
  std::optional<std::string> Field(std::string_view name) const;

  // `lines` are the field's lines without line ends, the first beginning with its name.
  void SetField(std::string_view name, std::vector<std::string> lines);
  void AddField(std::string_view name, std::vector<std::string> lines);

 private:
  struct Entry {
    size_t begin = 0;  // the original bytes of an entry not replaced, line ends included
    size_t end = 0;
    std::string name;  // empty for a line that is no field
    bool replaced = false;
    std::vector<std::string> lines;  // the text of a replaced or added entry
    std::string fold;                // the line end between its lines
    std::string tail;                // the line end after it (an original entry: one gained)
  };

  bool EndsOpen(const Entry& e) const;          // its last line has no line end
  std::string EntryText(const Entry& e) const;  // without line ends, capped as Field says
  void AppendEntry(std::string& out, const Entry& e, bool wire) const;
  void AppendOriginal(std::string& out, size_t begin, size_t end, bool wire) const;
  std::string LineEndOf(const Entry& e) const;
  const std::string& Wire() const;  // REQUIRES: mutex_ held

  mutable std::mutex mutex_;
  const std::string original_;
  std::vector<Entry> entries_;
  size_t header_end_ = 0;
  std::string line_end_;  // the message's first line end, CR LF when it has none
  mutable std::optional<std::string> wire_;
  uint64_t revision_ = 0;
};

}  // namespace host
