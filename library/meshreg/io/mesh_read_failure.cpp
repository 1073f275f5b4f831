/*
 * Words the refusals of a mesh reader and throws them through the ValueChecks it was given. The
 * constructor prepares the format phrase once; each refusal then ends in checks_.fail, so a reader
 * needs no return path after the call.
 */
#include "meshreg/io/mesh_read_failure.h"

#include "meshreg/core/message_text.h"

namespace meshreg {

// Only a reference to `checks` is kept, so it must outlive this object; the path is copied.
MeshReadFailure::MeshReadFailure(const ValueChecks& checks, const std::string& path,
                                 MeshFormat format)
    : checks_(checks),
      path_(path),
      as_format_(" as " + with_article(std::string(format_name(format)) + " mesh")) {}

// An empty `where` drops the place together with its colon, leaving the cause alone.
void MeshReadFailure::at(const std::string& where, const std::string& cause) const {
  checks_.fail("malformed", file_field(path_),
               {"File ", ErrorSlot::file,
                " could not be read" + as_format_ + ": " + (where.empty() ? "" : where + ": ") +
                    cause + "."});
}

void MeshReadFailure::at_line(size_t line, const std::string& cause) const {
  ErrorFields fields = file_field(path_);
  // The number travels as a field of the error, and the text holds only a slot for it.
  fields.line = static_cast<int64_t>(line);
  checks_.fail("malformed", std::move(fields),
               {"File ", ErrorSlot::file, " could not be read" + as_format_ + ": ", ErrorSlot::line,
                ": " + cause + "."});
}

void MeshReadFailure::not_triangle(size_t face_number, uint64_t corners,
                                   const std::string& where) const {
  checks_.fail("notTriangles", file_field(path_),
               {"File ", ErrorSlot::file,
                " is not a triangle mesh: face " + std::to_string(face_number) + " has " +
                    counted(corners, "corner", "corners") + " (" + where + ")."});
}

std::string line_text(size_t line) {
  return "line " + std::to_string(line);
}

std::string counted(uint64_t count, const char* one, const char* many) {
  // Zero takes the plural: "0 corners", "1 corner", "4 corners".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace meshreg
