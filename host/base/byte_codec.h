// Little-endian numbers and length-prefixed strings, for the files the programs write for
// themselves and read back (compiled bases kept in the data folder). Each format fixes how
// many bytes a string's length takes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class ByteWriter {
 public:
  explicit ByteWriter(int length_bytes) : length_bytes_(length_bytes) {}

  void Unsigned(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>(value >> (8 * i)));
  }
  void U8(uint8_t value) { Unsigned(value, 1); }
  void U32(uint32_t value) { Unsigned(value, 4); }
  void U64(uint64_t value) { Unsigned(value, 8); }
  void F64(double value) { U64(std::bit_cast<uint64_t>(value)); }
  void Str(std::string_view text) {
    Unsigned(text.size(), length_bytes_);
    out_.append(text);
  }
  std::string& bytes() { return out_; }

 private:
  int length_bytes_;
  std::string out_;
};

// Reads what ByteWriter wrote; every read past the end fails the reader for good.
class ByteReader {
 public:
  ByteReader(std::string_view in, int length_bytes) : in_(in), length_bytes_(length_bytes) {}

  bool ok() const { return ok_; }
  bool AtEnd() const { return in_.empty(); }
  size_t left() const { return in_.size(); }

  uint64_t Unsigned(int bytes) {
    if (!Need(static_cast<size_t>(bytes))) return 0;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= uint64_t{static_cast<unsigned char>(in_[static_cast<size_t>(i)])} << (8 * i);
    in_.remove_prefix(static_cast<size_t>(bytes));
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
  uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
  double F64() { return std::bit_cast<double>(Unsigned(8)); }
  std::string_view Str() {
    const uint64_t size = Unsigned(length_bytes_);
    if (!Need(size)) return {};
    const std::string_view text = in_.substr(0, size);
    in_.remove_prefix(size);
    return text;
  }

 private:
  bool Need(uint64_t n) {
    if (ok_ && in_.size() >= n) return true;
    ok_ = false;
    in_ = {};
    return false;
  }

  std::string_view in_;
  int length_bytes_;
  bool ok_ = true;
};

}  // namespace host
