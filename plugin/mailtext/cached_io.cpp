#include "plugin/mailtext/cached_io.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sdk/tessel/result_codes.h"

namespace io_help {
namespace {

yra::IIO* Referenced(yra::IIO* stream) {
  if (stream) stream->AddRef();
  return stream;
}

}  // namespace

CCachedIO::CCachedIO(yra::IIO* stream)
    : stream_(Referenced(stream)), window_(std::make_unique<uint8_t[]>(kWindowCapacity)) {
  if (!stream_) throw std::invalid_argument("io_help::CCachedIO IO is null");
  uint64_t size = 0;
  if (ts::Failed(stream_->GetSize(&size))) throw std::runtime_error("CCachedIO. IIO::GetSize fail");
  size_ = size;
}

CCachedIO::~CCachedIO() = default;

void CCachedIO::Refill(uint64_t position) {
  // Whatever happens below, the window no longer holds what it claimed.
  window_length_ = 0;
  if (ts::Failed(stream_->Seek(position))) throw std::runtime_error("CCachedIO. IIO::Seek fail");
  uint32_t read = 0;
  if (ts::Failed(stream_->Read(window_.get(), window_capacity_, &read)))
    throw std::runtime_error("CCachedIO. IIO::Read fail");
  window_start_ = position;
  window_length_ = std::min(read, window_capacity_);
}

uint8_t CCachedIO::ByteAt(uint64_t position) {
  if (position >= size_) throw std::out_of_range("CCachedIO. position beyond the end of the IO");
  if (!InWindow(position)) {
    Refill(position);
    // A stream that delivers nothing where its size promised bytes has no byte to give; the
    // window must not be read as if it had.
    if (window_length_ == 0) throw std::runtime_error("CCachedIO. IIO::Read fail");
  }
  return window_[position - window_start_];
}

CCachedIO::Position CCachedIO::Find(Position from, std::string_view delimiter) {
  return {this, Scan(from.value(), delimiter, nullptr, 0)};
}

// Find, and with `skipped` given, the bytes passed over on the way are appended to it until it
// holds `keep` bytes. One forward pass, so that reading a line costs no stream read beyond
// those of finding its end.
uint64_t CCachedIO::Scan(uint64_t from, std::string_view delimiter, std::string* skipped,
                         size_t keep) {
  if (delimiter.empty()) throw std::invalid_argument("io_help::CCachedIO delimiter is empty");
  if (from >= size_) return size_;
  if (skipped && skipped->size() >= keep) skipped = nullptr;
  // Whole window spans of [from, to) go into `skipped`, as far as it keeps them; `from` moves
  // to `to` either way.
  auto skip = [&](uint64_t to) {
    if (!skipped) {
      from = std::max(from, to);
      return;
    }
    while (from < to) {
      ByteAt(from);
      const auto n = static_cast<size_t>(std::min(window_start_ + window_length_, to) - from);
      skipped->append(reinterpret_cast<const char*>(window_.get() + (from - window_start_)),
                      std::min(n, keep - skipped->size()));
      from += n;
      if (skipped->size() == keep) {
        skipped = nullptr;
        from = std::max(from, to);
      }
    }
  };
  if (size_ - from < delimiter.size()) {
    skip(size_);
    return size_;
  }
  const uint64_t last = size_ - delimiter.size();  // the last place a match can begin
  const auto first = static_cast<uint8_t>(delimiter[0]);
  for (uint64_t candidate = from; candidate <= last;) {
    ByteAt(candidate);  // brings the candidate into the window
    // Look through what the window holds for the first delimiter byte, then compare the rest.
    const uint8_t* begin = window_.get() + (candidate - window_start_);
    const uint64_t window_end = window_start_ + window_length_;
    const auto span = static_cast<size_t>(std::min(window_end, last + 1) - candidate);
    const void* hit = std::memchr(begin, first, span);
    candidate += hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - begin) : span;
    skip(candidate);
    if (!hit) continue;
    size_t i = 1;
    while (i < delimiter.size() && ByteAt(candidate + i) == static_cast<uint8_t>(delimiter[i])) ++i;
    if (i == delimiter.size()) return candidate;
    // The window may have moved on while comparing; the byte passed over is known anyway.
    if (skipped) {
      skipped->push_back(delimiter[0]);
      if (skipped->size() == keep) skipped = nullptr;
    }
    from = ++candidate;
  }
  skip(size_);
  return size_;
}

bool CCachedIO::ReadLine(Position& current, std::string_view delimiter, std::string& text,
                         size_t max_length) {
  text.clear();
  if (current.value() > size_) current = End();
  const uint64_t found = Scan(current.value(), delimiter, &text, max_length);
  const bool has_bytes = found != current.value();
  current = {this, found == size_ ? size_ : found + delimiter.size()};
  return has_bytes;
}

}  // namespace io_help
