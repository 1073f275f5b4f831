#include "meshreg/io/stl_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <unordered_map>

#include "meshreg/core/cancellation.h"
#include "meshreg/io/byte_cursor.h"

namespace meshreg {

namespace {

constexpr size_t binary_header_bytes = 84;  // 80 free bytes and the facet count
constexpr size_t binary_facet_bytes = 50;   // normal, three corners, attribute count

// STL lists the corners of every facet: equal corners are one vertex, numbered in order of first
// appearance. Equal means the same bits, so that no two positions a writer kept apart merge
// (0 and -0 included) and every facet keeps its three corners, repeated ones too.
class CornerMerger {
 public:
  explicit CornerMerger(const MeshReadFailure& failure) : failure_(failure) {}

  void add(const float* corner, const std::string& where) {
    Key key;
    std::memcpy(key.data(), corner, sizeof key);
    const auto [entry, added] = numbers_.try_emplace(key, static_cast<int32_t>(numbers_.size()));
    if (added) {
      if (numbers_.size() > MeshLists::max_vertices) {
        failure_.at(where, "the file has more vertices than 32-bit face numbers can name");
      }
      lists_.positions.insert(lists_.positions.end(), corner, corner + 3);
    }
    lists_.corners.push_back(entry->second);
  }

  MeshLists take() { return std::move(lists_); }

 private:
  using Key = std::array<uint32_t, 3>;
  struct KeyHash {
    size_t operator()(const Key& key) const {
      uint64_t h = 1469598103934665603ull;
      for (const uint32_t part : key) h = (h ^ part) * 1099511628211ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };

  const MeshReadFailure& failure_;
  std::unordered_map<Key, int32_t, KeyHash> numbers_;
  MeshLists lists_;
};

// A text file: "solid [name]", then facets of the form
// "facet normal a b c / outer loop / vertex x y z (three times) / endloop / endfacet", then
// "endsolid [name]"; more solids may follow. The facet normal is checked to be three numbers and
// not used: vertex normals do not come from STL.
class StlTextReader {
 public:
  StlTextReader(std::string_view text, const MeshReadFailure& failure)
      : lines_(text, '\0'), failure_(failure), merger_(failure) {}

  MeshLists read() {
    if (!lines_.next() || lines_.words()[0] != "solid") {
      failure_.at_line(lines_.line_number(), "the file does not start with 'solid'");
    }
    bool in_solid = true;
    while (lines_.next()) {
      const std::string_view keyword = lines_.words()[0];
      if (!in_solid) {
        expect(keyword == "solid", "'solid' or the end of the file");
        in_solid = true;
      } else if (keyword == "endsolid") {
        in_solid = false;
      } else {
        expect(keyword == "facet", "'facet' or 'endsolid'");
        read_facet();
      }
    }
    if (in_solid) {
      failure_.at_line(lines_.line_number(),
                       "the data ends early: the solid has no 'endsolid' after facet " +
                           std::to_string(facets_));
    }
    return merger_.take();
  }

 private:
  size_t line() const { return lines_.line_number(); }

  void expect(bool found, const std::string& wanted) {
    if (!found) {
      failure_.at_line(line(), "facet " + std::to_string(facets_ + 1) + ": " +
                                   quoted_word(lines_.words()[0]) + " where " + wanted +
                                   " belongs");
    }
  }

  // The current line is exactly `words`, followed by `numbers` numbers.
  void expect_line(std::initializer_list<const char*> words, size_t numbers) {
    const auto& got = lines_.words();
    size_t k = 0;
    for (const char* word : words) {
      const std::string text = std::string(word);
      expect(k < got.size() && got[k] == text, "'" + text + "'");
      ++k;
    }
    if (got.size() != k + numbers) {
      failure_.at_line(line(), "facet " + std::to_string(facets_ + 1) + ": the line holds " +
                                   counted(got.size() - k, "value", "values") + " after '" +
                                   std::string(got[0]) + "', not " + std::to_string(numbers));
    }
  }

  void next_line_of_facet() {
    if (!lines_.next()) {
      failure_.at_line(
          line(), "the data ends early: facet " + std::to_string(facets_ + 1) + " is incomplete");
    }
  }

  void read_facet() {
    const size_t number = facets_ + 1;
    const std::string facet = "facet " + std::to_string(number);
    expect_line({"facet", "normal"}, 3);
    for (size_t k = 2; k < 5; ++k) {
      float unused = 0.0f;
      if (parse_float(lines_.words()[k], unused) == NumberStatus::notNumber) {
        failure_.at_line(line(), "the normal of " + facet + " (" + quoted_word(lines_.words()[k]) +
                                     ") is not a number");
      }
    }
    next_line_of_facet();
    expect_line({"outer", "loop"}, 0);
    float corners[9];
    for (int c = 0; c < 3; ++c) {
      next_line_of_facet();
      if (lines_.words()[0] == "endloop") failure_.not_triangle(number, c, line_text(line()));
      expect_line({"vertex"}, 3);
      for (int k = 0; k < 3; ++k) {
        corners[3 * c + k] = failure_.number(lines_.words()[1 + k], line(), [&] {
          return "coordinate " + std::to_string(k + 1) + " of corner " + std::to_string(c + 1) +
                 " of " + facet;
        });
      }
    }
    next_line_of_facet();
    if (lines_.words()[0] == "vertex") failure_.not_triangle(number, 4, line_text(line()));
    expect_line({"endloop"}, 0);
    next_line_of_facet();
    expect_line({"endfacet"}, 0);
    for (int c = 0; c < 3; ++c) merger_.add(corners + 3 * c, line_text(line()));
    ++facets_;
  }

  TextLines lines_;
  const MeshReadFailure& failure_;
  CornerMerger merger_;
  size_t facets_ = 0;
};

MeshLists read_binary_stl(std::string_view bytes, const MeshReadFailure& failure) {
  if (bytes.size() < binary_header_bytes) {
    failure.at("", "the data ends early: a binary STL file starts with 84 bytes, this one has " +
                       std::to_string(bytes.size()));
  }
  ByteCursor cursor(bytes, 80);
  const uint32_t count = cursor.take<uint32_t>(false);
  const uint64_t expected = binary_header_bytes + uint64_t{binary_facet_bytes} * count;
  if (bytes.size() < expected) {
    const uint64_t whole = (bytes.size() - binary_header_bytes) / binary_facet_bytes;
    failure.at("facet " + std::to_string(whole + 1) + " of " + std::to_string(count) + " at byte " +
                   std::to_string(binary_header_bytes + whole * binary_facet_bytes),
               "the data ends early: the file has " + counted(bytes.size(), "byte", "bytes") +
                   ", its facet count needs " + std::to_string(expected));
  }
  if (bytes.size() > expected) {
    failure.at("", "the file has " + counted(bytes.size(), "byte", "bytes") + ", " +
                       std::to_string(bytes.size() - expected) + " more than its " +
                       counted(count, "facet", "facets") + " need");
  }
  CornerMerger merger(failure);
  PeriodicInterruptCheck interrupt_check;
  for (uint32_t f = 0; f < count; ++f) {
    interrupt_check.tick();
    const size_t start = binary_header_bytes + size_t{f} * binary_facet_bytes;
    const std::string where =
        "facet " + std::to_string(f + 1) + " at byte " + std::to_string(start);
    ByteCursor facet(bytes, start + 12);
    float corners[9];
    for (int k = 0; k < 9; ++k) {
      corners[k] = facet.take<float>(false);
      if (!std::isfinite(corners[k])) {
        failure.at(where, "coordinate " + std::to_string(k % 3 + 1) + " of corner " +
                              std::to_string(k / 3 + 1) + " is not finite");
      }
    }
    for (int c = 0; c < 3; ++c) merger.add(corners + 3 * c, where);
  }
  return merger.take();
}

// Binary files may start with "solid" too. A file that does is text unless its size is the one
// its facet count gives, or it holds a NUL byte where text would be (a binary file cut short).
bool is_text_stl(std::string_view bytes) {
  if (bytes.substr(0, 5) != "solid") return false;
  if (bytes.size() >= binary_header_bytes) {
    ByteCursor count(bytes, 80);
    if (bytes.size() ==
        binary_header_bytes + uint64_t{binary_facet_bytes} * count.take<uint32_t>(false)) {
      return false;
    }
  }
  return bytes.substr(0, 1024).find('\0') == std::string_view::npos;
}

}  // namespace

MeshLists read_stl(std::string_view bytes, const MeshReadFailure& failure) {
  if (is_text_stl(bytes)) return StlTextReader(bytes, failure).read();
  return read_binary_stl(bytes, failure);
}

}  // namespace meshreg
