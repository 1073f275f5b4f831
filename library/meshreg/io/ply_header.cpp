/*
 * Parses the header of a PLY file and offers small helpers on its value types. HeaderReader
 * insists on 'ply' and the format line first, then takes one line at a time until 'end_header'. An
 * element line opens a new entry in the header and the property lines after it join that last
 * entry, so line order carries meaning. The reader cuts lines out of the raw bytes itself, because
 * it has to report the byte at which the data begins.
 */
#include "meshreg/io/ply_header.h"

#include "meshreg/io/mesh_lists.h"

namespace meshreg {

namespace {

struct TypeName {
  const char* name;
  PlyType type;
};

// Each type has two names. ply_type_name returns the first match, so the order here decides what
// messages say: int8 is shown as "char".
const TypeName type_names[] = {
    {"char", PlyType::int8},      {"int8", PlyType::int8},       {"uchar", PlyType::uint8},
    {"uint8", PlyType::uint8},    {"short", PlyType::int16},     {"int16", PlyType::int16},
    {"ushort", PlyType::uint16},  {"uint16", PlyType::uint16},   {"int", PlyType::int32},
    {"int32", PlyType::int32},    {"uint", PlyType::uint32},     {"uint32", PlyType::uint32},
    {"float", PlyType::float32},  {"float32", PlyType::float32}, {"double", PlyType::float64},
    {"float64", PlyType::float64}};

class HeaderReader {
 public:
  HeaderReader(std::string_view bytes, const MeshReadFailure& failure)
      : bytes_(bytes), failure_(failure) {}

  PlyHeader read() {
    if (!next_line() || words_.size() != 1 || (words_[0] != "ply" && words_[0] != "PLY")) {
      refuse("the first line is not 'ply'");
    }
    // next_line has to succeed before words_[0] is looked at. A comment line in this place is
    // refused too.
    if (!next_line() || words_[0] != "format" || words_.size() != 3) {
      refuse(
          "the second line is not 'format <ascii | binary_little_endian | "
          "binary_big_endian> 1.0'");
    }
    read_format();
    while (next_line()) {
      const std::string_view keyword = words_[0];
      // With further words on the line this does not match, and the line is refused below as an
      // unknown keyword.
      if (keyword == "end_header" && words_.size() == 1) {
        // next_line has already moved position_ past this line and counted it in line_.
        header_.data_start = position_;
        header_.data_first_line = line_ + 1;
        return header_;
      }
      if (keyword == "comment" || keyword == "obj_info") continue;
      if (keyword == "element") {
        read_element();
      } else if (keyword == "property") {
        read_property();
      } else {
        refuse("the keyword " + quoted_word(keyword) + " is unknown");
      }
    }
    refuse("it ends without an 'end_header' line");
  }

 private:
  [[noreturn]] void refuse(const std::string& cause) const {
    failure_.at_line(line_, "its header is incomplete or malformed: " + cause);
  }

  // The next line that holds words (a header line ends at '\n'; a '\r' before it is a blank).
  bool next_line() {
    words_.clear();
    // Blank lines are passed over but still counted, so that line_ agrees with the file.
    while (words_.empty() && position_ < bytes_.size()) {
      size_t end = bytes_.find('\n', position_);
      // The last line may lack its line end.
      if (end == std::string_view::npos) end = bytes_.size();
      TextLines line(bytes_.substr(position_, end - position_), '\0');
      if (line.next()) words_ = line.words();
      position_ = end + 1;
      ++line_;
    }
    return !words_.empty();
  }

  void read_format() {
    if (words_[1] == "ascii") {
      header_.format = PlyHeader::Format::ascii;
    } else if (words_[1] == "binary_little_endian") {
      header_.format = PlyHeader::Format::little_endian;
    } else if (words_[1] == "binary_big_endian") {
      header_.format = PlyHeader::Format::big_endian;
    } else {
      refuse("the format " + quoted_word(words_[1]) + " is unknown");
    }
    float version = 0.0f;
    // The version has to be a number, but its value is not compared with anything.
    if (parse_float(words_[2], version) != NumberStatus::ok) {
      refuse("the version " + quoted_word(words_[2]) + " is not a number");
    }
  }

  void read_element() {
    int64_t count = 0;
    if (words_.size() != 3 || !parse_integer(words_[2], count) || count < 0) {
      refuse("an element line is not 'element <name> <count>'");
    }
    // Corners are stored as 32-bit numbers, so vertices have a limit here; the counts of other
    // elements have none.
    if (words_[1] == "vertex" && static_cast<uint64_t>(count) > MeshLists::max_vertices) {
      refuse("the vertex count " + std::to_string(count) +
             " is more than 32-bit face numbers can name");
    }
    header_.elements.push_back({std::string(words_[1]), static_cast<uint64_t>(count), {}});
  }

  void read_property() {
    // The back() at the end needs an element to be there.
    if (header_.elements.empty()) refuse("a property comes before any element");
    PlyProperty property;
    // "property list uchar int vertex_indices" has 5 words, with the count type at index 2 and the
    // entry type at 3. "property float x" has 3. A 3-word line that starts with "property list"
    // fails in type_of, as no type is called list.
    if (words_.size() == 5 && words_[1] == "list") {
      property.list = true;
      property.count_type = type_of(words_[2]);
      if (!ply_type_is_integer(property.count_type)) refuse("a list count is not an integer type");
      property.type = type_of(words_[3]);
    } else if (words_.size() == 3) {
      property.type = type_of(words_[1]);
    } else {
      refuse(
          "a property line is not 'property <type> <name>' or "
          "'property list <count type> <type> <name>'");
    }
    property.name = std::string(words_.back());
    header_.elements.back().properties.push_back(property);
  }

  PlyType type_of(std::string_view word) const {
    for (const TypeName& known : type_names) {
      if (word == known.name) return known.type;
    }
    refuse("the type " + quoted_word(word) + " is unknown");
  }

  std::string_view bytes_;
  const MeshReadFailure& failure_;
  size_t position_ = 0;
  size_t line_ = 0;
  std::vector<std::string_view> words_;
  PlyHeader header_;
};

}  // namespace

size_t ply_type_size(PlyType type) {
  switch (type) {
    case PlyType::int8:
    case PlyType::uint8:
      return 1;
    case PlyType::int16:
    case PlyType::uint16:
      return 2;
    case PlyType::int32:
    case PlyType::uint32:
    case PlyType::float32:
      return 4;
    case PlyType::float64:
      return 8;
  }
  // Reached only by a value outside the enumeration.
  return 1;
}

bool ply_type_is_integer(PlyType type) {
  return type != PlyType::float32 && type != PlyType::float64;
}

const char* ply_type_name(PlyType type) {
  for (const TypeName& known : type_names) {
    if (known.type == type) return known.name;
  }
  return "?";
}

PlyHeader read_ply_header(std::string_view bytes, const MeshReadFailure& failure) {
  return HeaderReader(bytes, failure).read();
}

}  // namespace meshreg
