#include "meshreg/io/obj_reader.h"

#include <algorithm>
#include <cstring>

namespace meshreg {

namespace {

// Statements that carry no vertex or face of a triangle mesh: grouping, materials, smoothing,
// texture coordinates and parameter-space vertices, lines and points.
bool is_ignored_statement(std::string_view keyword) {
  static const char* const ignored[] = {"vt",    "vp",       "g",       "o",          "s",
                                        "mg",    "l",        "p",       "usemtl",     "mtllib",
                                        "lod",   "usemap",   "maplib",  "shadow_obj", "trace_obj",
                                        "bevel", "c_interp", "d_interp"};
  return std::any_of(std::begin(ignored), std::end(ignored),
                     [&](const char* word) { return keyword == word; });
}

// A corner "v", "v/t", "v//n" or "v/t/n": numbers from 1, or negative to count back from the
// last element read so far. Holds the zero-based number, or -1 where that number is left out.
struct Corner {
  int64_t vertex = -1;
  int64_t normal = -1;
};

class ObjReader {
 public:
  ObjReader(std::string_view text, const MeshReadFailure& failure)
      : lines_(text, '#'), failure_(failure) {}

  MeshLists read() {
    while (lines_.next()) {
      const std::string_view keyword = lines_.words()[0];
      if (keyword == "v") {
        read_vertex();
      } else if (keyword == "vn") {
        read_normal();
      } else if (keyword == "f") {
        read_face();
      } else if (keyword == "vt") {
        ++texture_count_;
        check_values("texture coordinate " + std::to_string(texture_count_), 1, 3);
      } else if (!is_ignored_statement(keyword)) {
        failure_.at_line(lines_.line_number(),
                         "the statement " + quoted_word(keyword) + " is unknown");
      }
    }
    attach_normals();
    return std::move(lists_);
  }

 private:
  size_t line() const { return lines_.line_number(); }

  // "v x y z", with an optional weight that must be 1 or an optional colour (r g b).
  void read_vertex() {
    const size_t count = lines_.words().size() - 1;
    const std::string vertex = "vertex " + std::to_string(lists_.vertex_count() + 1);
    if (count != 3 && count != 4 && count != 6) {
      failure_.at_line(line(), vertex + " holds " + counted(count, "value", "values") +
                                   "; a vertex holds x, y, z (and a weight or a colour)");
    }
    if (lists_.vertex_count() >= MeshLists::max_vertices) {
      failure_.at_line(line(), vertex + " is one more than 32-bit face numbers can name");
    }
    read_three(lists_.positions, vertex);
    if (count > 3) check_values(vertex, count, count);
    if (count == 4) {
      float weight = 0.0f;  // parsed above
      parse_float(lines_.words()[4], weight);
      if (weight != 1.0f) {
        failure_.at_line(
            line(), vertex + " has a weight other than 1 (" + quoted_word(lines_.words()[4]) + ")");
      }
    }
  }

  // "vn nx ny nz"
  void read_normal() {
    const std::string normal = "normal " + std::to_string(normals_.size() / 3 + 1);
    if (lines_.words().size() != 4) {
      failure_.at_line(
          line(),
          normal + " holds " + counted(lines_.words().size() - 1, "value", "values") + ", not 3");
    }
    read_three(normals_, normal);
  }

  // The three finite values after the keyword.
  void read_three(std::vector<float>& list, const std::string& what) {
    for (size_t k = 1; k <= 3; ++k) {
      list.push_back(failure_.number(lines_.words()[k], line(), [&] {
        return "coordinate " + std::to_string(k) + " of " + what;
      }));
    }
  }

  // Between `least` and `most` finite values after the keyword.
  void check_values(const std::string& what, size_t least, size_t most) {
    const auto& words = lines_.words();
    if (words.size() - 1 < least || words.size() - 1 > most) {
      failure_.at_line(line(), what + " holds " + counted(words.size() - 1, "value", "values"));
    }
    for (size_t k = 1; k < words.size(); ++k) {
      failure_.number(words[k], line(),
                      [&] { return "value " + std::to_string(k) + " of " + what; });
    }
  }

  void read_face() {
    const auto& words = lines_.words();
    const size_t face = lists_.face_count() + 1;
    const std::string face_name = "face " + std::to_string(face);
    for (size_t k = 1; k < words.size(); ++k) {
      if (words[k].empty() || words[k][0] == '/') {
        failure_.at_line(line(), face_name + " has a corner without a vertex number");
      }
    }
    if (words.size() != 4) failure_.not_triangle(face, words.size() - 1, line_text(line()));
    for (size_t k = 1; k <= 3; ++k) {
      const Corner corner = read_corner(words[k], face_name);
      lists_.corners.push_back(static_cast<int32_t>(corner.vertex));
      corner_normals_.push_back(corner.normal);
    }
  }

  Corner read_corner(std::string_view word, const std::string& face_name) {
    std::string_view parts[3];
    size_t count = 0;
    for (size_t start = 0;;) {
      const size_t slash = word.find('/', start);
      if (count == 3)
        failure_.at_line(line(), face_name + " has a corner " + quoted_word(word) +
                                     " with more than three numbers");
      parts[count++] = word.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    Corner corner;
    corner.vertex = element_number(parts[0], lists_.vertex_count(), face_name, "vertex");
    if (!parts[1].empty()) {
      element_number(parts[1], texture_count_, face_name, "texture coordinate");
    }
    if (!parts[2].empty()) {
      corner.normal = element_number(parts[2], normals_.size() / 3, face_name, "normal");
    }
    return corner;
  }

  int64_t element_number(std::string_view word, size_t known, const std::string& face_name,
                         const char* kind) {
    const int64_t number = failure_.integer(word, line(), [&] {
      return face_name + " names a " + std::string(kind) + " whose number";
    });
    const auto count = static_cast<int64_t>(known);
    if (number == 0 || number > count || number < -count) {
      failure_.at_line(line(), face_name + " names a " + kind + " the file does not have (" +
                                   quoted_word(word) + "; it has " + std::to_string(count) +
                                   " up to this line)");
    }
    return number > 0 ? number - 1 : count + number;
  }

  // Vertex normals, when the file gives each vertex one: there are as many normals as vertices
  // and each corner names the normal with its vertex's own number (or none does), or every
  // vertex is a corner and all corners at a vertex name the same values. Normals given per
  // corner that differ at a vertex (a crease) are no vertex normals: the mesh comes without any.
  void attach_normals() {
    if (normals_.empty()) return;
    const bool as_many = normals_.size() == lists_.positions.size();
    bool own_numbers = as_many, consistent = true, any_named = false, all_named = true;
    std::vector<int64_t> chosen(lists_.vertex_count(), -1);
    for (size_t c = 0; c < corner_normals_.size(); ++c) {
      const int64_t normal = corner_normals_[c];
      const auto vertex = static_cast<size_t>(lists_.corners[c]);
      if (normal < 0) {
        all_named = false;
        continue;
      }
      any_named = true;
      own_numbers = own_numbers && normal == static_cast<int64_t>(vertex);
      if (chosen[vertex] >= 0 && !same_normal(chosen[vertex], normal)) consistent = false;
      chosen[vertex] = normal;
    }
    if (!any_named || (all_named && own_numbers)) {
      if (as_many) lists_.normals = std::move(normals_);
      return;
    }
    if (!all_named || !consistent || std::find(chosen.begin(), chosen.end(), -1) != chosen.end()) {
      return;
    }
    lists_.normals.reserve(lists_.positions.size());
    for (const int64_t normal : chosen) {
      for (size_t k = 0; k < 3; ++k) {
        lists_.normals.push_back(normals_[3 * static_cast<size_t>(normal) + k]);
      }
    }
  }

  bool same_normal(int64_t a, int64_t b) const {
    return std::memcmp(&normals_[3 * static_cast<size_t>(a)], &normals_[3 * static_cast<size_t>(b)],
                       3 * sizeof(float)) == 0;
  }

  TextLines lines_;
  const MeshReadFailure& failure_;
  MeshLists lists_;
  std::vector<float> normals_;
  std::vector<int64_t> corner_normals_;
  size_t texture_count_ = 0;
};

}  // namespace

MeshLists read_obj(std::string_view bytes, const MeshReadFailure& failure) {
  return ObjReader(bytes, failure).read();
}

}  // namespace meshreg
