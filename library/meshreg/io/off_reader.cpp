/*
 * Turns the bytes of an OFF mesh, text or binary, into position, normal and corner lists. read_off
 * reads the header line, and its flags pick the text reader or the binary reader. Both go forward
 * through the data once: counts, then vertices, then faces, since a face's corners are checked
 * against the vertex count. Bad input is reported through the MeshReadFailure passed in, and the
 * code after such a call relies on it not returning.
 */
#include "meshreg/io/off_reader.h"

#include <cmath>

#include "meshreg/core/cancellation.h"
#include "meshreg/io/byte_cursor.h"

namespace meshreg {

namespace {

// The first word: [ST][C][N]OFF, optionally followed by BINARY. Four-dimensional ("4OFF") and
// n-dimensional ("nOFF") files have no place in a 3-D mesh.
struct OffHeader {
  bool texture = false, colour = false, normals = false, binary = false;
};

// Needs lines to stand on the header line, since it takes words()[0] without asking. It leaves
// lines there, so that read_counts can pick up counts written on the same line.
OffHeader read_header(const TextLines& lines, const MeshReadFailure& failure) {
  std::string_view word = lines.words()[0];
  OffHeader header;
  // Cuts start off the word when it is there, so the three calls below accept the letters in one
  // order: "CNOFF" loses C, then N, and leaves "OFF", while "NCOFF" leaves "COFF" and is refused.
  const auto prefix = [&](std::string_view start) {
    if (word.substr(0, start.size()) != start) return false;
    word.remove_prefix(start.size());
    return true;
  };
  header.texture = prefix("ST");
  header.colour = prefix("C");
  header.normals = prefix("N");
  // Colours and texture coordinates are read in text files only.
  const bool binary = lines.words().size() > 1 && lines.words()[1] == "BINARY";
  if (word != "OFF" || (binary && (header.texture || header.colour))) {
    failure.at_line(lines.line_number(), "the file starts with " + quoted_word(lines.words()[0]) +
                                             (binary ? " BINARY" : "") +
                                             ", not with an OFF header ([ST][C][N]OFF)");
  }
  header.binary = binary;
  return header;
}

class OffTextReader {
 public:
  OffTextReader(TextLines& lines, const OffHeader& header, size_t bytes,
                const MeshReadFailure& failure)
      : lines_(lines), header_(header), bytes_(bytes), failure_(failure) {}

  MeshLists read() {
    read_counts();
    reserve_for(lists_.positions, vertex_count_, 3, bytes_, 6);
    for (uint64_t v = 0; v < vertex_count_; ++v) read_vertex(v + 1);
    reserve_for(lists_.corners, face_count_, 3, bytes_, 8);
    for (uint64_t f = 0; f < face_count_; ++f) read_face(f + 1);
    if (lines_.next()) {
      failure_.at_line(lines_.line_number(), "the file goes on after the " +
                                                 counted(vertex_count_, "vertex", "vertices") +
                                                 " and " + counted(face_count_, "face", "faces") +
                                                 " its header lists");
    }
    // lists_ is a member, so without the move it would be copied; afterwards the reader is spent.
    return std::move(lists_);
  }

 private:
  size_t line() const { return lines_.line_number(); }

  // "vertices faces edges", on the header's line or the next; the edge count is not used.
  void read_counts() {
    // The words after the header word itself: "OFF 3 1 0" gives 3 1 0 here, while a bare "OFF"
    // gives none and the next line is taken whole.
    std::vector<std::string_view> words(lines_.words().begin() + 1, lines_.words().end());
    if (words.empty()) {
      if (!lines_.next()) failure_.at_line(line(), "the data ends early: the counts are missing");
      words = lines_.words();
    }
    // Two values pass as well; the edge count then stays 0.
    if (words.size() != 3 && words.size() != 2) {
      failure_.at_line(line(), "the counts line holds " + counted(words.size(), "value", "values") +
                                   ", not 3 (vertices, faces, edges)");
    }
    const char* names[] = {"vertex count", "face count", "edge count"};
    int64_t counts[3] = {0, 0, 0};
    for (size_t k = 0; k < words.size(); ++k) {
      counts[k] = failure_.integer(words[k], line(), [&] { return std::string(names[k]); });
      // Has to come before the casts below, which would turn -1 into 18446744073709551615.
      if (counts[k] < 0) failure_.at_line(line(), std::string(names[k]) + " is negative");
    }
    // This bound is what lets read_face narrow a checked corner to int32_t.
    if (static_cast<uint64_t>(counts[0]) > MeshLists::max_vertices) {
      failure_.at_line(line(), "the vertex count " + std::to_string(counts[0]) +
                                   " is more than 32-bit face numbers can name");
    }
    vertex_count_ = static_cast<uint64_t>(counts[0]);
    face_count_ = static_cast<uint64_t>(counts[1]);
  }

  void next_element(const char* kind, uint64_t number, uint64_t count) {
    if (!lines_.next()) {
      failure_.at_line(line(), "the data ends early: " + std::string(kind) + " " +
                                   std::to_string(number) + " of " + std::to_string(count) +
                                   " is missing");
    }
  }

  // x y z [nx ny nz] [colour: 3 or 4 values] [s t]
  void read_vertex(uint64_t number) {
    next_element("vertex", number, vertex_count_);
    const auto& words = lines_.words();
    // A plain OFF vertex has 3 values, NOFF 6, STNOFF 8. With the colour flag, 3 or 4 more may
    // follow or be left out: CNOFF takes 6, 9 or 10.
    const size_t fixed = 3 + (header_.normals ? 3 : 0) + (header_.texture ? 2 : 0);
    const bool fits = words.size() == fixed ||
                      (header_.colour && (words.size() == fixed + 3 || words.size() == fixed + 4));
    const std::string vertex = "vertex " + std::to_string(number);
    if (!fits) {
      failure_.at_line(line(), vertex + " holds " + counted(words.size(), "value", "values") +
                                   "; this file's vertices hold " + std::to_string(fixed) +
                                   (header_.colour ? " and a colour of 3 or 4" : ""));
    }
    // Colour and texture values go through the number check too, but are not kept.
    for (size_t k = 0; k < words.size(); ++k) {
      const float value = failure_.number(words[k], line(), [&] {
        return (k < 3 ? "coordinate " + std::to_string(k + 1) : "value " + std::to_string(k + 1)) +
               " of " + vertex;
      });
      if (k < 3) lists_.positions.push_back(value);
      if (k >= 3 && k < 6 && header_.normals) lists_.normals.push_back(value);
    }
  }

  // k i1 .. ik [colour: 0 to 4 values]
  void read_face(uint64_t number) {
    next_element("face", number, face_count_);
    const auto& words = lines_.words();
    const std::string face = "face " + std::to_string(number);
    const int64_t corners =
        failure_.integer(words[0], line(), [&] { return "the corner count of " + face; });
    // A line has at least one word, so the subtraction cannot wrap. "3 0 1" lists 3 corners with 2
    // values left and ends here; testing this before the triangle check lets a cut-off line be
    // reported as cut off.
    if (corners < 0 || static_cast<uint64_t>(corners) > words.size() - 1) {
      failure_.at_line(line(), face + " ends early: it lists " +
                                   counted(corners, "corner", "corners") + ", its line holds " +
                                   counted(words.size() - 1, "value", "values") + "");
    }
    if (corners != 3)
      failure_.not_triangle(number, static_cast<uint64_t>(corners), line_text(line()));
    // One count, 3 corners and up to 4 colour values make 8 words at most.
    if (words.size() > 4 + 4) {
      failure_.at_line(line(), face + " holds " + counted(words.size() - 4, "value", "values") +
                                   " after its corners; a colour has at most 4");
    }
    for (size_t k = 1; k <= 3; ++k) {
      const int64_t vertex = failure_.integer(
          words[k], line(), [&] { return "corner " + std::to_string(k) + " of " + face; });
      if (vertex < 0 || static_cast<uint64_t>(vertex) >= vertex_count_) {
        failure_.at_line(line(), face + " names a vertex the file does not have (" +
                                     quoted_word(words[k]) + "; its " +
                                     counted(vertex_count_, "vertex", "vertices") +
                                     " are numbered from 0)");
      }
      lists_.corners.push_back(static_cast<int32_t>(vertex));
    }
    for (size_t k = 4; k < words.size(); ++k) {
      failure_.number(words[k], line(),
                      [&] { return "colour value " + std::to_string(k - 3) + " of " + face; });
    }
  }

  TextLines& lines_;
  OffHeader header_;
  size_t bytes_;
  const MeshReadFailure& failure_;
  MeshLists lists_;
  // Set by read_counts, which therefore has to run before the loops in read().
  uint64_t vertex_count_ = 0, face_count_ = 0;
};

// After the header line: big-endian 32-bit counts (vertices, faces, edges), then per vertex
// x y z [nx ny nz] as 32-bit floats, then per face the corner count, the corners and a colour
// count (followed by that many floats) as 32-bit integers.
class OffBinaryReader {
 public:
  OffBinaryReader(std::string_view bytes, size_t start, bool normals,
                  const MeshReadFailure& failure)
      : cursor_(bytes, start), normals_(normals), failure_(failure) {}

  MeshLists read() {
    // The declarators are evaluated left to right, so the vertex count is taken first, as the file
    // has it.
    const int32_t vertices = integer("the counts"), faces = integer("the counts");
    // The edge count is taken to move the cursor past it and then dropped.
    integer("the counts");
    if (vertices < 0 || faces < 0) failure_.at("the counts", "a count is negative");
    const size_t per_vertex = normals_ ? 6 : 3;
    // Dividing avoids the overflow that multiplying by a count from the file could cause in a
    // 32-bit size_t. With normals a vertex takes 24 bytes, so 100 remaining bytes hold 4 and a
    // count of 5 is refused. After this check the loop can take its floats without asking the
    // cursor for room again.
    if (cursor_.remaining() / (4 * per_vertex) < static_cast<size_t>(vertices)) {
      failure_.at("", "the data ends early: the header lists " +
                          counted(vertices, "vertex", "vertices") + ", the file holds " +
                          counted(cursor_.remaining(), "byte", "bytes") + " after it");
    }
    PeriodicInterruptCheck interrupt_check;
    for (int32_t v = 1; v <= vertices; ++v) {
      interrupt_check.tick();
      const std::string where = "vertex " + std::to_string(v);
      for (size_t k = 0; k < per_vertex; ++k) {
        // Noted before the read, which moves the cursor on, so that the message points at the
        // value's first byte.
        const size_t offset = cursor_.offset();
        const float value = cursor_.take<float>(true);
        if (!std::isfinite(value)) {
          failure_.at(where + " at byte " + std::to_string(offset),
                      "value " + std::to_string(k + 1) + " is not finite");
        }
        (k < 3 ? lists_.positions : lists_.normals).push_back(value);
      }
    }
    // Faces vary in size with their colours, so their room is checked piece by piece in read_face,
    // not up front.
    for (int32_t f = 1; f <= faces; ++f) {
      interrupt_check.tick();
      read_face(f, vertices, faces);
    }
    if (cursor_.remaining() != 0) {
      failure_.at("", "the file holds " + counted(cursor_.remaining(), "byte", "bytes") +
                          " after the faces its header lists");
    }
    return std::move(lists_);
  }

 private:
  int32_t integer(const std::string& what) {
    if (!cursor_.has(4)) failure_.at("", "the data ends early: " + what + " are cut off");
    return cursor_.take<int32_t>(true);
  }

  void read_face(int32_t number, int32_t vertices, int32_t faces) {
    const std::string face = "face " + std::to_string(number);
    const std::string cut = face + " of " + std::to_string(faces);
    const size_t offset = cursor_.offset();
    const int32_t corners = integer(cut);
    // not_triangle gets an unsigned count, so a negative one is passed as 0 rather than as a huge
    // number.
    if (corners != 3) {
      failure_.not_triangle(static_cast<size_t>(number),
                            static_cast<uint64_t>(corners < 0 ? 0 : corners),
                            "byte " + std::to_string(offset));
    }
    for (int k = 0; k < 3; ++k) {
      const int32_t vertex = integer(cut);
      if (vertex < 0 || vertex >= vertices) {
        failure_.at(face + " at byte " + std::to_string(offset),
                    "it names a vertex the file does not have (" + std::to_string(vertex) + ")");
      }
      lists_.corners.push_back(vertex);
    }
    const int32_t colours = integer(cut);
    // The range tests come first, so that a negative count does not reach the cast to size_t. A
    // face takes 20 bytes without colour (corner count, 3 corners, colour count) and 36 with 4
    // colour floats.
    if (colours < 0 || colours > 4 || !cursor_.has(4 * static_cast<size_t>(colours))) {
      failure_.at(face + " at byte " + std::to_string(offset),
                  "its colour count (" + std::to_string(colours) +
                      ") is not 0 to 4 or its colour is cut off");
    }
    // Colour floats are stepped over unread, so unlike in text files their values are not checked.
    cursor_.skip(4 * static_cast<size_t>(colours));
  }

  ByteCursor cursor_;
  bool normals_;
  const MeshReadFailure& failure_;
  MeshLists lists_;
};

}  // namespace

MeshLists read_off(std::string_view bytes, const MeshReadFailure& failure) {
  TextLines lines(bytes, '#');
  if (!lines.next()) failure.at("", "the file holds no OFF header");
  const OffHeader header = read_header(lines, failure);
  if (header.binary) {
    // The binary part starts after the header line; comments before it move it.
    size_t start = 0;
    for (size_t line = 1; line <= lines.line_number(); ++line) {
      start = bytes.find('\n', start);
      if (start == std::string_view::npos) failure.at("", "the data ends early after its header");
      ++start;
    }
    return OffBinaryReader(bytes, start, header.normals, failure).read();
  }
  return OffTextReader(lines, header, bytes.size(), failure).read();
}

}  // namespace meshreg
