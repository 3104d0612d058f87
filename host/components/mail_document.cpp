/*
 * Keeps a mail message as its original bytes plus a list of header entries, and applies edits to
 * the list alone. An untouched entry is a range of the original, a replaced one carries its own
 * lines, and every output form is put together by walking the entries and then appending the body
 * from header_end_. The wire form uses CR LF throughout and is cached in wire_ until an edit
 * clears it; the written form keeps the line ends found. Public methods take mutex_, while the
 * private helpers rely on the caller holding it.
 */
#include "host/components/mail_document.h"

#include <algorithm>
#include <cstring>

#include "host/components/ascii.h"
#include "host/components/header_block.h"

namespace host {

MailDocument::MailDocument(std::string original) : original_(std::move(original)) {
  const HeaderLayout block = ParseHeaderBlock(original_);
  for (const HeaderEntry& h : block.entries) {
    Entry e;
    e.begin = h.begin;
    e.end = h.end;
    e.name = std::string(h.name);
    entries_.push_back(std::move(e));
  }
  header_end_ = block.end;
  const size_t lf = original_.find('\n');
  // The first line end decides the style for added fields; a message without any LF gets CR LF.
  line_end_ = lf != std::string::npos && (lf == 0 || original_[lf - 1] != '\r') ? "\n" : "\r\n";
}

// True when nothing ends the entry's last line, so that text appended after it would run into it.
bool MailDocument::EndsOpen(const Entry& e) const {
  if (!e.tail.empty()) return false;
  return e.replaced || e.begin == e.end || original_[e.end - 1] != '\n';
}

// Empty for an open entry. A tail is looked at first because it overrides what the original bytes
// say.
std::string MailDocument::LineEndOf(const Entry& e) const {
  if (!e.tail.empty()) return e.tail;
  if (!e.replaced && e.end > e.begin && original_[e.end - 1] == '\n')
    return e.end - e.begin >= 2 && original_[e.end - 2] == '\r' ? "\r\n" : "\n";
  return {};
}

std::string MailDocument::EntryText(const Entry& e) const {
  if (!e.replaced) {
    // The cap applies to reading a value only; AppendEntry still writes the whole field.
    const size_t size = std::min(e.end - e.begin, kMaxFieldBytes);
    return RemoveLineEnds(std::string_view(original_).substr(e.begin, size));
  }
  std::string text;
  // Joined without the fold, since unfolding would remove just those line ends; the blank that
  // begins each continuation line stays.
  for (const std::string& line : e.lines) text += line;
  return text;
}

void MailDocument::AppendOriginal(std::string& out, size_t begin, size_t end, bool wire) const {
  if (!wire) {
    out.append(original_, begin, end - begin);
    return;
  }
  // Line by line: a bare LF gains its CR, everything else goes as it is.
  const char* const data = original_.data();
  size_t from = begin;
  while (from < end) {
    const void* found = std::memchr(data + from, '\n', end - from);
    if (!found) break;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - data);
    out.append(data + from, lf - from);
    // Looks at the original even when lf is the first byte of the range, so a CR that falls just
    // before it is not doubled.
    if (lf == 0 || data[lf - 1] != '\r') out.push_back('\r');
    out.push_back('\n');
    from = lf + 1;
  }
  out.append(data + from, end - from);
}

void MailDocument::AppendEntry(std::string& out, const Entry& e, bool wire) const {
  if (!e.replaced) {
    AppendOriginal(out, e.begin, e.end, wire);
  } else {
    for (size_t i = 0; i < e.lines.size(); ++i) {
      if (i > 0) out += wire ? std::string("\r\n") : e.fold;
      out += e.lines[i];
    }
  }
  // An original entry has a tail only after AddField closed its open last line.
  if (!e.tail.empty()) out += wire ? std::string("\r\n") : e.tail;
}

// Takes no lock, so the caller must hold mutex_ for as long as it uses the reference: an edit
// resets wire_.
const std::string& MailDocument::Wire() const {
  if (!wire_) {
    std::string out;
    out.reserve(original_.size() + original_.size() / 32);
    for (const Entry& e : entries_) AppendEntry(out, e, true);
    AppendOriginal(out, header_end_, original_.size(), true);
    wire_ = std::move(out);
  }
  return *wire_;
}

std::string MailDocument::WireForm() const {
  std::lock_guard lock(mutex_);
  return Wire();
}

std::string MailDocument::WrittenForm() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Entry& e : entries_) AppendEntry(out, e, false);
  AppendOriginal(out, header_end_, original_.size(), false);
  return out;
}

uint64_t MailDocument::WireSize() const {
  std::lock_guard lock(mutex_);
  return Wire().size();
}

// Copies what is left when fewer than size bytes remain, and returns 0 at or past the end. An edit
// between two reads can shift offsets, which a change of Revision shows.
size_t MailDocument::ReadWire(uint64_t offset, void* buffer, size_t size) const {
  std::lock_guard lock(mutex_);
  const std::string& wire = Wire();
  if (offset >= wire.size()) return 0;
  const size_t n = std::min<uint64_t>(size, wire.size() - offset);
  std::memcpy(buffer, wire.data() + offset, n);
  return n;
}

bool MailDocument::Changed() const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.replaced || !e.tail.empty(); });
}

uint64_t MailDocument::Revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

std::string MailDocument::HeaderBlock() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Entry& e : entries_) AppendEntry(out, e, true);
  return out;
}

std::optional<std::string> MailDocument::Field(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (!e.name.empty() && ascii::EqualNoCase(e.name, name)) return FieldValue(EntryText(e));
  return std::nullopt;
}

void MailDocument::SetField(std::string_view name, std::vector<std::string> lines) {
  {
    // The inner scope releases the lock before AddField, which takes it again. The lines are moved
    // only on a match, so they are still whole for that call.
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      if (e.name.empty() || !ascii::EqualNoCase(e.name, name)) continue;
      // Has to be read before replaced is set, because LineEndOf consults the original bytes only
      // for an entry not yet replaced.
      const std::string line_end = LineEndOf(e);
      e.replaced = true;
      e.lines = std::move(lines);
      e.fold = line_end.empty() ? line_end_ : line_end;
      // Stays empty for an open entry, so a message that ended without a line end still does.
      e.tail = line_end;
      wire_.reset();
      ++revision_;
      return;
    }
  }
  AddField(name, std::move(lines));
}

void MailDocument::AddField(std::string_view name, std::vector<std::string> lines) {
  std::lock_guard lock(mutex_);
  std::string line_end = line_end_;
  if (!entries_.empty()) {
    Entry& last = entries_.back();
    if (EndsOpen(last)) {
      // The message ends inside its last header line, so that line is closed first. "A: 1" with B
      // added becomes "A: 1", CR LF, the lines of B, CR LF.
      last.tail = line_end_;
    } else {
      line_end = LineEndOf(last);
    }
  }
  Entry e;
  e.name = std::string(name);
  e.replaced = true;
  e.lines = std::move(lines);
  e.fold = line_end;
  e.tail = line_end;
  entries_.push_back(std::move(e));
  wire_.reset();
  ++revision_;
}

}  // namespace host
