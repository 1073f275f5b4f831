/*
 * Turns the bytes of a PLY file into position, normal and corner lists, led by the header.
 * PlyWalker goes through the header's elements in file order and gives each property a role: a
 * vertex slot, the face corners, or unused. It draws the values from AsciiValues or BinaryValues,
 * which offer the same calls: begin, the reads and end for each element, then finish once. Unused
 * values still have to be consumed, since nothing but the order of the data tells where the next
 * value lies.
 */
#include "meshreg/io/ply_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "meshreg/core/cancellation.h"
#include "meshreg/io/byte_cursor.h"
#include "meshreg/io/ply_header.h"

namespace meshreg {

namespace {

// What a property means to the mesh: a slot of the vertex (x, y, z, nx, ny, nz), the corners
// of a face, or nothing (read, checked to be a value of its type, and left).
constexpr int corners_role = 6;
// Negative, so that "role >= 0" tells a used property from an unused one and keeps this value from
// indexing has_slot.
constexpr int unused_role = -1;

// Being a list or not counts as much as the name: a list called "x" in a vertex, or a single value
// called "vertex_indices" in a face, is unused. So are the properties of elements other than
// vertex and face.
int role_of(const PlyElement& element, const PlyProperty& property) {
  static const char* const slots[] = {"x", "y", "z", "nx", "ny", "nz"};
  if (element.name == "vertex" && !property.list) {
    for (int s = 0; s < 6; ++s) {
      if (property.name == slots[s]) return s;
    }
  }
  if (element.name == "face" && property.list &&
      (property.name == "vertex_indices" || property.name == "vertex_index")) {
    return corners_role;
  }
  return unused_role;
}

// Which element is being read, named only when a message needs it.
struct ElementPlace {
  // Points at the caller's string, which has to outlive the reading of the element; PlyWalker
  // passes the name held in the header. text() must not be called before begin has set it.
  const std::string* kind = nullptr;
  uint64_t number = 0, count = 0;
  std::string text() const {
    return *kind + " " + std::to_string(number) + " of " + std::to_string(count);
  }
};

// Whether a whole number from a text file lies in its declared type's range: 200 fits uint8 but
// not int8. Binary values need no such test, as their width bounds them.
bool fits(PlyType type, int64_t value) {
  switch (type) {
    case PlyType::int8:
      return value >= -128 && value <= 127;
    case PlyType::uint8:
      return value >= 0 && value <= 255;
    case PlyType::int16:
      return value >= -32768 && value <= 32767;
    case PlyType::uint16:
      return value >= 0 && value <= 65535;
    case PlyType::int32:
      return value >= std::numeric_limits<int32_t>::min() &&
             value <= std::numeric_limits<int32_t>::max();
    case PlyType::uint32:
      return value >= 0 && value <= std::numeric_limits<uint32_t>::max();
    case PlyType::float32:
    case PlyType::float64:
      break;
  }
  // The two float types end up here; integer() turns them away before it asks.
  return true;
}

// The values of a text file: one element per line, exactly the values its properties need.
class AsciiValues {
 public:
  AsciiValues(std::string_view bytes, const PlyHeader& header, const MeshReadFailure& failure)
      : lines_(bytes.substr(header.data_start), '\0', header.data_first_line), failure_(failure) {}

  void begin(const std::string& kind, uint64_t number, uint64_t count) {
    element_ = {&kind, number, count};
    if (!lines_.next()) failure_.at("", "the data ends early: " + element_.text() + " is missing");
    // Reading restarts at the first word of the new line.
    next_ = 0;
  }
  // next_ has counted the words used, so a difference here means words left over on the line.
  void end() {
    if (next_ != lines_.words().size()) {
      failure_.at(where(), element_.text() + " holds " +
                               counted(lines_.words().size(), "value", "values") +
                               ", its header lists " + std::to_string(next_));
    }
  }
  // Whether the line holds `count` more values.
  template <class What>
  void require(uint64_t count, const What& what) {
    // Each read asks here before it advances next_, so next_ stays within the line and the
    // subtraction cannot wrap. Adding count to next_ instead could overflow on a huge list length.
    // On the line "3 0 1 2", next_ is 1 after the length, 3 words are left, and a count of 3
    // passes.
    if (count > lines_.words().size() - next_) {
      failure_.at(where(), element_.text() + " ends early: " + what() + " lists " +
                               counted(count, "value", "values") + ", the line holds " +
                               std::to_string(lines_.words().size() - next_));
    }
  }
  template <class What>
  int64_t integer(PlyType type, const What& what) {
    require(1, what);
    const std::string_view word = lines_.words()[next_++];
    int64_t value = 0;
    // The order matters: fits sees a value only after the word has parsed as an integer.
    if (!ply_type_is_integer(type) || !parse_integer(word, value) || !fits(type, value)) {
      failure_.at(where(), what() + " (" + quoted_word(word) + ") is not a " + ply_type_name(type) +
                               " whole number");
    }
    return value;
  }
  template <class What>
  float real(PlyType type, const What& what) {
    // An integer property may fill a coordinate or normal. It is checked against its own type
    // first, then rounded to float: 16777217 becomes 16777216.
    if (ply_type_is_integer(type)) return static_cast<float>(integer(type, what));
    require(1, what);
    const std::string_view word = lines_.words()[next_++];
    float value = 0.0f;
    const NumberStatus status = parse_float(word, value);
    if (status != NumberStatus::ok) failure_.at(where(), number_fault(status, word, what()));
    return value;
  }
  template <class What>
  void skip(PlyType type, const What& what) {
    if (ply_type_is_integer(type)) {
      integer(type, what);
      return;
    }
    require(1, what);
    const std::string_view word = lines_.words()[next_++];
    float value = 0.0f;
    // Milder than real(): the value is dropped, so a word that parse_float faults for another
    // reason than not being a number still passes.
    if (parse_float(word, value) == NumberStatus::notNumber) {
      failure_.at(where(), what() + " (" + quoted_word(word) + ") is not a number");
    }
  }
  // Counts in values, so the entry type does not matter here; the binary version needs it to work
  // out bytes.
  template <class What>
  void require_list(uint64_t count, PlyType, const What& what) {
    require(count, what);
  }
  std::string where() const { return line_text(lines_.line_number()); }
  void finish() {
    if (lines_.next()) {
      failure_.at(where(), "the file goes on after the elements its header lists");
    }
  }

 private:
  // Starts at the header's data_first_line, so that messages give line numbers of the whole file.
  TextLines lines_;
  const MeshReadFailure& failure_;
  ElementPlace element_;
  size_t next_ = 0;
};

// The values of a binary file, in the header's byte order.
class BinaryValues {
 public:
  BinaryValues(std::string_view bytes, const PlyHeader& header, const MeshReadFailure& failure)
      : cursor_(bytes, header.data_start),
        big_endian_(header.format == PlyHeader::Format::big_endian),
        failure_(failure) {}

  void begin(const std::string& kind, uint64_t number, uint64_t count) {
    element_ = {&kind, number, count};
    // Messages give the byte at which the element starts, not the byte of the failing value.
    start_ = cursor_.offset();
  }
  // Binary elements have no end mark, so there is nothing to compare; PlyWalker calls this for
  // both kinds of values.
  void end() {}
  // Here count is in bytes, while in AsciiValues it is in values.
  template <class What>
  void require(uint64_t count, const What& what) {
    // Where size_t has 32 bits, a plain cast could wrap a huge count to a small one that seems to
    // fit; capping it keeps it huge.
    if (!cursor_.has(static_cast<size_t>(std::min<uint64_t>(count, SIZE_MAX)))) {
      failure_.at(where(), "the data ends early: " + element_.text() + " is cut off in " + what());
    }
  }
  template <class What>
  int64_t integer(PlyType type, const What& what) {
    require(ply_type_size(type), what);
    // Taking the exact type before widening keeps the sign right: the byte 0xFF gives -1 as int8
    // and 255 as uint8.
    switch (type) {
      case PlyType::int8:
        return cursor_.take<int8_t>(big_endian_);
      case PlyType::uint8:
        return cursor_.take<uint8_t>(big_endian_);
      case PlyType::int16:
        return cursor_.take<int16_t>(big_endian_);
      case PlyType::uint16:
        return cursor_.take<uint16_t>(big_endian_);
      case PlyType::int32:
        return cursor_.take<int32_t>(big_endian_);
      case PlyType::uint32:
        return cursor_.take<uint32_t>(big_endian_);
      case PlyType::float32:
      case PlyType::float64:
        break;
    }
    failure_.at(where(), what() + " has the type " + ply_type_name(type) + ", not an integer type");
  }
  template <class What>
  float real(PlyType type, const What& what) {
    if (ply_type_is_integer(type)) return static_cast<float>(integer(type, what));
    require(ply_type_size(type), what);
    // A float is widened without loss, so one pair of checks serves both types.
    double value = type == PlyType::float32 ? cursor_.take<float>(big_endian_)
                                            : cursor_.take<double>(big_endian_);
    if (!std::isfinite(value)) failure_.at(where(), what() + " is not finite");
    // Converting a double beyond float's range is undefined in C++, so 1e39 has to be refused
    // before the cast below.
    if (std::fabs(value) > std::numeric_limits<float>::max()) {
      failure_.at(where(), what() + " is too large for single precision");
    }
    return static_cast<float>(value);
  }
  template <class What>
  void skip(PlyType type, const What& what) {
    // The bytes are not looked at, so an unused float may even be a NaN.
    require(ply_type_size(type), what);
    cursor_.skip(ply_type_size(type));
  }
  template <class What>
  void require_list(uint64_t count, PlyType type, const What& what) {
    // The product cannot overflow: a length has at most 32 bits and an entry at most 8 bytes,
    // which gives 34359738360 at the most.
    require(count * ply_type_size(type), what);
  }
  std::string where() const { return element_.text() + " at byte " + std::to_string(start_); }
  void finish() {
    if (cursor_.remaining() != 0) {
      failure_.at("", "the file holds " + counted(cursor_.remaining(), "byte", "bytes") +
                          " after the elements its header lists");
    }
  }
  // Elements without lists have one size: a count the file cannot hold is refused at once.
  void require_room(const PlyElement& element) {
    size_t size = 0;
    for (const PlyProperty& property : element.properties) {
      // The size of a list is known only once its length has been read, so such an element is
      // checked as it is read.
      if (property.list) return;
      size += ply_type_size(property.type);
    }
    // An element without properties has size 0 and must not reach the division. With float x, y
    // and z the size is 12, so 100 remaining bytes hold 8 elements and a count of 9 is refused.
    if (size != 0 && cursor_.remaining() / size < element.count) {
      failure_.at("", "the data ends early: the header lists " + std::to_string(element.count) +
                          " " + element.name + " elements of " + counted(size, "byte", "bytes") +
                          ", " + counted(cursor_.remaining(), "byte", "bytes") + " follow it");
    }
  }

 private:
  ByteCursor cursor_;
  bool big_endian_;
  const MeshReadFailure& failure_;
  ElementPlace element_;
  size_t start_ = 0;
};

// Values is AsciiValues or BinaryValues. Both are held by reference and keep their place in the
// data between elements.
template <class Values>
class PlyWalker {
 public:
  PlyWalker(const PlyHeader& header, Values& values, size_t bytes, const MeshReadFailure& failure)
      : header_(header), values_(values), bytes_(bytes), failure_(failure) {}

  MeshLists read() {
    int vertex_elements = 0, face_elements = 0;
    for (const PlyElement& element : header_.elements) {
      // Found before any data is read, because corners are checked against it and a file may list
      // its faces ahead of its vertices.
      if (element.name == "vertex") vertex_count_ = element.count;
      vertex_elements += element.name == "vertex";
      face_elements += element.name == "face";
    }
    if (vertex_elements > 1 || face_elements > 1) {
      failure_.at("", "its header lists more than one vertex or face element");
    }
    for (const PlyElement& element : header_.elements) read_element(element);
    values_.finish();
    return std::move(lists_);
  }

 private:
  void read_element(const PlyElement& element) {
    std::vector<int> roles;
    // One flag for each of the six vertex slots and one for corners_role, which is 6.
    bool has_slot[7] = {};
    for (const PlyProperty& property : element.properties) {
      roles.push_back(role_of(element, property));
      if (roles.back() >= 0) has_slot[roles.back()] = true;
    }
    const bool vertex = element.name == "vertex";
    if (vertex && !(has_slot[0] && has_slot[1] && has_slot[2])) {
      failure_.at("", "its vertices have no x, y and z properties");
    }
    if (vertex && (has_slot[3] || has_slot[4] || has_slot[5]) &&
        !(has_slot[3] && has_slot[4] && has_slot[5])) {
      failure_.at("", "its vertices have some of the normal properties nx, ny, nz, not all");
    }
    // The check above has settled that the three normal properties come together, so looking at nx
    // is enough.
    const bool normals = vertex && has_slot[3];
    if (element.name == "face" && !has_slot[corners_role]) {
      failure_.at("", "its faces have no list property 'vertex_indices'");
    }
    // Checked before the first face is read, so a wrong type is refused even when the element's
    // count is 0.
    for (size_t p = 0; p < roles.size(); ++p) {
      if (roles[p] == corners_role && !ply_type_is_integer(element.properties[p].type)) {
        failure_.at("", "its face corners are of the type " +
                            std::string(ply_type_name(element.properties[p].type)) +
                            ", not an integer type");
      }
    }
    // AsciiValues has no require_room, hence the compile-time choice. It has to run before the
    // element's first value, since it compares with the bytes still remaining.
    if constexpr (std::is_same_v<Values, BinaryValues>) values_.require_room(element);
    if (vertex) reserve_for(lists_.positions, element.count, 3, bytes_, 3);
    if (normals) reserve_for(lists_.normals, element.count, 3, bytes_, 3);
    if (element.name == "face") reserve_for(lists_.corners, element.count, 3, bytes_, 4);
    PeriodicInterruptCheck interrupt_check;
    for (uint64_t number = 1; number <= element.count; ++number) {
      interrupt_check.tick();
      values_.begin(element.name, number, element.count);
      // The header may list properties in another order, such as z before x, so values are
      // gathered by role here and appended in slot order once the element is complete.
      float slots[6] = {};
      for (size_t p = 0; p < element.properties.size(); ++p) {
        read_property(element, element.properties[p], roles[p], number, slots);
      }
      values_.end();
      if (vertex) lists_.positions.insert(lists_.positions.end(), slots, slots + 3);
      if (normals) lists_.normals.insert(lists_.normals.end(), slots + 3, slots + 6);
    }
  }

  void read_property(const PlyElement& element, const PlyProperty& property, int role,
                     uint64_t number, float* slots) {
    const auto what = [&] {
      return "property " + quoted_word(property.name) + " of " + element.name + " " +
             std::to_string(number);
    };
    if (!property.list) {
      if (role >= 0) {
        // If a name is listed twice, the later value replaces the earlier one.
        slots[role] = values_.real(property.type, what);
      } else {
        values_.skip(property.type, what);
      }
      return;
    }
    const int64_t count = values_.integer(property.count_type, what);
    // A signed count type such as char can hold -1, which the cast below would turn into a huge
    // length.
    if (count < 0) failure_.at(values_.where(), what() + " has a negative length");
    // Checks the whole list before its first entry, so an impossible length is refused at once and
    // not after a long loop.
    values_.require_list(static_cast<uint64_t>(count), property.type, what);
    if (role != corners_role) {
      // The entries are still consumed, or the next property would start reading in the middle of
      // this list.
      for (int64_t k = 0; k < count; ++k) values_.skip(property.type, what);
      return;
    }
    // Comes after the room check, so a list that is cut off is reported as such and not as a
    // polygon.
    if (count != 3) failure_.not_triangle(number, static_cast<uint64_t>(count), values_.where());
    for (int k = 0; k < 3; ++k) {
      const int64_t vertex = values_.integer(property.type, what);
      if (vertex < 0 || static_cast<uint64_t>(vertex) >= vertex_count_) {
        failure_.at(values_.where(),
                    "face " + std::to_string(number) + " names a vertex the file does not have (" +
                        std::to_string(vertex) + "; its " +
                        counted(vertex_count_, "vertex", "vertices") + " are numbered from 0)");
      }
      // Fits in int32_t: the value is below vertex_count_, which the header reader has limited for
      // this purpose.
      lists_.corners.push_back(static_cast<int32_t>(vertex));
    }
  }

  const PlyHeader& header_;
  Values& values_;
  size_t bytes_;
  const MeshReadFailure& failure_;
  MeshLists lists_;
  uint64_t vertex_count_ = 0;
};

}  // namespace

// The header and the values are locals here because the walker refers to both while it reads, and
// the place in the data stays in the values object.
MeshLists read_ply(std::string_view bytes, const MeshReadFailure& failure) {
  const PlyHeader header = read_ply_header(bytes, failure);
  if (header.format == PlyHeader::Format::ascii) {
    AsciiValues values(bytes, header, failure);
    return PlyWalker<AsciiValues>(header, values, bytes.size(), failure).read();
  }
  BinaryValues values(bytes, header, failure);
  return PlyWalker<BinaryValues>(header, values, bytes.size(), failure).read();
}

}  // namespace meshreg
