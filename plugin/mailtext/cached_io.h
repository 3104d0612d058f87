// A cached reader over a Yra byte stream: one window of the stream kept in memory, so that a
// parser can read byte by byte and line by line without one stream call per byte. The window
// is refilled only when a position outside it is read; reading forward costs one stream read
// per window.
//
// Failures are std exceptions (std::invalid_argument, std::runtime_error, std::out_of_range)
// whose texts name the failed stream call; a reader that threw is not to be used further.
// A reader belongs to one thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/yra/io.h"

namespace io_help {

class CCachedIO {
 public:
  static constexpr uint32_t kWindowCapacity = 4096;

  // A place in the stream; the end position is the stream's size. Usable as a forward
  // iterator over the stream's bytes (dereferencing reads through the window).
  class Position {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint8_t;
    using difference_type = std::ptrdiff_t;
    using reference = uint8_t;  // read through the window, so by value
    using pointer = void;

    Position() = default;
    Position(CCachedIO* reader, uint64_t position) : reader_(reader), position_(position) {}

    uint64_t value() const { return position_; }
    uint8_t operator*() const { return reader_->ByteAt(position_); }
    Position& operator++() {
      ++position_;
      return *this;
    }
    Position operator++(int) {
      Position before = *this;
      ++position_;
      return before;
    }
    Position operator+(uint64_t n) const { return {reader_, position_ + n}; }
    friend bool operator==(const Position& a, const Position& b) {
      return a.position_ == b.position_;
    }
    friend std::strong_ordering operator<=>(const Position& a, const Position& b) {
      return a.position_ <=> b.position_;
    }

   private:
    CCachedIO* reader_ = nullptr;
    uint64_t position_ = 0;
  };

  // Takes a reference to `stream` for the reader's life and asks its size once.
  // Throws std::invalid_argument for a null stream, std::runtime_error when the size cannot
  // be had.
  explicit CCachedIO(yra::IIO* stream);
  ~CCachedIO();
  CCachedIO(const CCachedIO&) = delete;
  CCachedIO& operator=(const CCachedIO&) = delete;

  uint64_t Size() const { return size_; }
  Position Begin() { return {this, 0}; }
  Position End() { return {this, size_}; }
  Position begin() { return Begin(); }
  Position end() { return End(); }

  // The byte at `position`, refilling the window there when it lies outside.
  // REQUIRES: position < Size() (else std::out_of_range). Throws std::runtime_error when the
  // stream cannot seek or read, or delivers nothing where its size says there are bytes.
  uint8_t ByteAt(uint64_t position);

  // The first occurrence of the whole `delimiter` at or after `from` that ends within the
  // stream, or End(). An empty delimiter is std::invalid_argument.
  Position Find(Position from, std::string_view delimiter);

  // The bytes from `current` up to the next `delimiter` (or the end of the stream) go into
  // `text`, at most `max_length` of them: the rest of a longer line is passed over, not kept.
  // `current` moves past the whole line and past the delimiter. True when the line had bytes;
  // false for an empty line (which is still stepped over) and at the end of the stream. A
  // position beyond the end is taken as the end.
  bool ReadLine(Position& current, std::string_view delimiter, std::string& text,
                size_t max_length = std::string::npos);

 private:
  struct ReleaseStream {
    void operator()(yra::IIO* stream) const { stream->Release(); }
  };

  void Refill(uint64_t position);
  uint64_t Scan(uint64_t from, std::string_view delimiter, std::string* skipped, size_t keep);
  bool InWindow(uint64_t position) const {
    return position >= window_start_ && position - window_start_ < window_length_;
  }

  std::unique_ptr<yra::IIO, ReleaseStream> stream_;
  uint64_t window_start_ = 0;
  uint64_t size_ = 0;
  uint32_t window_capacity_ = kWindowCapacity;
  uint32_t window_length_ = 0;
  std::unique_ptr<uint8_t[]> window_;
};

static_assert(std::forward_iterator<CCachedIO::Position>);

}  // namespace io_help
