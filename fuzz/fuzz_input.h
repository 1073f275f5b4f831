#pragma once

// Turns the fuzzer's bytes into the arguments of one module call: sizes, scalars and arrays.
//
// Every choice reads as few bytes as it needs and falls back to 0 once the bytes run out, so any
// byte string is a valid call and a short one is an ordinary call. Values are drawn from palettes
// that put the troublesome cases (NaN, infinities, the largest and the denormal floats, signed
// zeros, counts at and past their limits) as close to the fuzzer as the ordinary ones, and arrays
// repeat earlier rows often enough to give coincident points and repeated triangles.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace meshreg::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool exhausted() const { return position_ >= size_; }

  uint8_t byte() { return exhausted() ? 0 : data_[position_++]; }

  bool flag() { return (byte() & 1) != 0; }

  // A value in 0 .. limit, read from as many bytes as the limit needs.
  uint64_t up_to(uint64_t limit) {
    if (limit == 0) return 0;
    uint64_t value = 0;
    for (uint64_t span = limit; span > 0; span >>= 8) value = (value << 8) | byte();
    return limit == std::numeric_limits<uint64_t>::max() ? value : value % (limit + 1);
  }

  // A row count: the small ones (around 0 and the few rows a fit or a search needs) as often as
  // any other up to the limit.
  size_t rows(size_t limit) {
    const uint8_t kind = byte();
    if (kind < 128) return std::min<size_t>(kind % 9, limit);
    return static_cast<size_t>(up_to(limit));
  }

  // The raw bits of a float, any of them (NaN payloads included).
  float raw_float() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | byte();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  double raw_double() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // An array element: mostly a small number on a coarse grid (so that points coincide and
  // triangles degenerate), sometimes a special value or any float at all.
  float value() {
    const uint8_t kind = byte();
    if (kind < 160) return static_cast<float>(static_cast<int>(kind % 21) - 10) * 0.25f;
    switch (kind % 12) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return std::numeric_limits<float>::infinity();
      case 2:
        return -std::numeric_limits<float>::infinity();
      case 3:
        return std::numeric_limits<float>::max();
      case 4:
        return -std::numeric_limits<float>::max();
      case 5:
        return std::numeric_limits<float>::denorm_min();
      case 6:
        return -std::numeric_limits<float>::min() / 8.0f;
      case 7:
        return -0.0f;
      case 8:
        return 1e19f;
      case 9:
        return 1e-19f;
      default:
        return raw_float();
    }
  }

  // A flag or weight element: 0 or 1 mostly, sometimes in between or any value().
  float weight() {
    const uint8_t kind = byte();
    if (kind < 96) return 1.0f;
    if (kind < 160) return 0.0f;
    if (kind < 208) return static_cast<float>(kind - 160) / 47.0f;
    return value();
  }

  // A host scalar as the gateway receives it, a 64-bit float: mostly small, sometimes special.
  double scalar() {
    const uint8_t kind = byte();
    if (kind < 128) return static_cast<double>(static_cast<int>(kind % 17) - 4) * 0.5;
    switch (kind % 10) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return std::numeric_limits<double>::infinity();
      case 2:
        return -std::numeric_limits<double>::infinity();
      case 3:
        return 1e300;
      case 4:
        return 1e-300;
      case 5:
        return 3.5e38;  // just past the single range
      case 6:
        return std::numeric_limits<double>::denorm_min();
      default:
        return raw_double();
    }
  }

  // A count measured against a limit (k against the number of points): mostly inside, often at
  // and just past the ends, sometimes far past them.
  uint64_t count(uint64_t limit) {
    const uint8_t kind = byte();
    switch (kind % 10) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return limit;
      case 3:
        return limit + 1;
      case 4:
        return limit > 0 ? limit - 1 : 0;
      case 5:
        return uint64_t{1} << 63;
      case 6:
        return std::numeric_limits<uint64_t>::max();
      case 7:
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 2;
      default:
        return 1 + up_to(limit > 0 ? limit - 1 : 0);
    }
  }

  // rows x columns values in column-major order; a row is fresh values, a copy of an earlier row
  // (a coincident point), or fresh positions with a copy of an earlier row's normal.
  std::vector<float> features(size_t rows, size_t columns = 6) {
    std::vector<float> matrix(rows * columns);
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t kind = r == 0 ? 0 : byte() % 4;
      const size_t source = r == 0 ? 0 : static_cast<size_t>(up_to(r - 1));
      for (size_t c = 0; c < columns; ++c) {
        const bool copied = kind == 1 || (kind == 2 && c >= 3);
        matrix[r + c * rows] = copied ? matrix[source + c * rows] : value();
      }
    }
    return matrix;
  }

  std::vector<float> weights(size_t length) {
    std::vector<float> vector(length);
    for (float& w : vector) w = weight();
    return vector;
  }

  // m x 3 zero-based corner indices of triangles over `points` vertices, column-major. Mostly
  // valid triangles, then repeated triangles, triangles with a repeated corner, and now and then
  // an index outside 0 .. points - 1.
  std::vector<int32_t> faces(size_t m, int64_t points) {
    std::vector<int32_t> matrix(m * 3);
    const auto corner = [&]() -> int32_t {
      return points > 0 ? static_cast<int32_t>(up_to(static_cast<uint64_t>(points - 1))) : 0;
    };
    for (size_t t = 0; t < m; ++t) {
      const uint8_t kind = byte();
      int32_t v[3] = {corner(), corner(), corner()};
      if (kind >= 200 && t > 0) {
        const size_t source = static_cast<size_t>(up_to(t - 1));
        for (int c = 0; c < 3; ++c) v[c] = matrix[source + c * m];
        if (kind >= 230) std::swap(v[1], v[2]);  // the same triangle, wound the other way
      } else if (kind >= 180) {
        v[2] = v[kind % 2];
      } else if (kind >= 172) {
        const int32_t outside[] = {-1, static_cast<int32_t>(points),
                                   std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()};
        v[kind % 3] = outside[kind % 4];
      }
      for (int c = 0; c < 3; ++c) matrix[t + c * m] = v[c];
    }
    return matrix;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Stops the run with a report when a property every call must keep is broken; the fuzzer keeps the
// input that did it.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
  }
}

// Bit-for-bit equality of a buffer with the copy taken before the call (NaN payloads included).
template <class T>
bool same_bits(const std::vector<T>& before, const std::vector<T>& after) {
  return before.size() == after.size() &&
         (before.empty() ||
          std::memcmp(before.data(), after.data(), sizeof(T) * before.size()) == 0);
}

// The data pointer a host hands out for an array; an empty array may come with no storage.
template <class T>
T* data_of(std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

template <class T>
const T* data_of(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

}  // namespace meshreg::fuzz
