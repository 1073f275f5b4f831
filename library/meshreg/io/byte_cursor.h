#pragma once

// Reading fixed-size values from the bytes of a binary mesh file, in either byte order, never
// past the end: callers ask has(n) first and refuse the file when the bytes are not there.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace meshreg {

class ByteCursor {
 public:
  ByteCursor(std::string_view bytes, size_t offset) : bytes_(bytes), offset_(offset) {}

  bool has(size_t count) const { return offset_ <= bytes_.size() && count <= remaining(); }
  size_t offset() const { return offset_; }
  size_t remaining() const { return bytes_.size() - std::min(offset_, bytes_.size()); }
  void skip(size_t count) { offset_ += count; }

  // The next sizeof(T) bytes as a T; the host is little-endian.
  template <class T>
  T take(bool big_endian) {
    char raw[sizeof(T)];
    std::memcpy(raw, bytes_.data() + offset_, sizeof(T));
    if (big_endian) std::reverse(raw, raw + sizeof(T));
    offset_ += sizeof(T);
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

 private:
  std::string_view bytes_;
  size_t offset_;
};

}  // namespace meshreg
