#pragma once

// How a mesh reader refuses a file: one message that names the file, the format it was read as,
// where in the file the fault lies (a line, or an element and its byte offset) and the cause.
// The file, and the line where there is one, are the error's fields.

#include <cstddef>
#include <string>

#include "meshreg/core/value_checks.h"
#include "meshreg/io/mesh_file.h"
#include "meshreg/io/mesh_text.h"

namespace meshreg {

class MeshReadFailure {
 public:
  MeshReadFailure(const ValueChecks& checks, const std::string& path, MeshFormat format);

  // "File 'f.obj' could not be read as an OBJ mesh: line 7: <cause>." ("malformed")
  [[noreturn]] void at(const std::string& where, const std::string& cause) const;
  [[noreturn]] void at_line(size_t line, const std::string& cause) const;
  // "File 'f.ply' is not a triangle mesh: face 3 has 4 corners (line 12)." ("notTriangles")
  [[noreturn]] void not_triangle(size_t face_number, uint64_t corners,
                                 const std::string& where) const;

  // The number a word holds, or the file refused at `line`; `what` gives the value's name
  // ("coordinate 2 of vertex 5") and is called only then.
  template <class What>
  float number(std::string_view word, size_t line, const What& what) const {
    float value = 0.0f;
    const NumberStatus status = parse_float(word, value);
    if (status != NumberStatus::ok) at_line(line, number_fault(status, word, what()));
    return value;
  }
  template <class What>
  int64_t integer(std::string_view word, size_t line, const What& what) const {
    int64_t value = 0;
    if (!parse_integer(word, value)) {
      at_line(line, what() + " (" + quoted_word(word) + ") is not a whole number");
    }
    return value;
  }

 private:
  const ValueChecks& checks_;
  std::string path_;
  std::string as_format_;
};

std::string line_text(size_t line);

// "1 vertex", "3 vertices".
std::string counted(uint64_t count, const char* one, const char* many);

}  // namespace meshreg
