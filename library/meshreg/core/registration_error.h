#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace meshreg {

// What an error names, as data: each host writes these in its own numbering and names (a MATLAB
// caller counts arguments and elements from 1, a Python caller names arguments by keyword and
// indexes from 0). Indices are stored as C++ counts them, from 0.
struct ErrorFields {
  int argument = 0;             // the argument's position in the call, the first is 1; 0: none
  std::string role;             // what the argument is: "weights", "faces"
  int64_t row = -1;             // the element: its row, or its index in a vector; -1: none
  int64_t column = -1;          // its column; -1 for an element of a vector
  int64_t landmark = -1;        // a landmark pair, from 0; -1: none
  bool landmark_point = false;  // that landmark is a point on the template, not a vertex
  std::string file;             // a file, as the caller named it
  int64_t line = 0;             // a line of that file, the first is 1; 0: none
};

// The places in an error's wording where a field is written.
enum class ErrorSlot {
  argument,  // the argument
  element,   // the element
  landmark,  // the landmark
  file,      // the file's name
  line,      // the line of the file
  absent,    // the value that leaves an optional argument out
};

// One piece of an error's wording: literal text or a slot.
struct ErrorPiece {
  ErrorPiece(std::string literal) : text(std::move(literal)) {}
  ErrorPiece(const char* literal) : text(literal) {}
  ErrorPiece(ErrorSlot place) : slot(place), is_slot(true) {}

  std::string text;
  ErrorSlot slot = ErrorSlot::argument;
  bool is_slot = false;
};

using ErrorWording = std::vector<ErrorPiece>;

// A rejected call: the arguments break the interface, nothing has been written. Carries the
// identifier "<function>:<mnemonic>", the fields the message names and the wording of the cause
// with slots for them; every host writes the message in its own conventions (error_notation.h)
// and raises it in its own way (a MEX error, a Python exception, a message and an exit status).
// what() is the text as the library's interface numbers things: arguments by position and role,
// elements and landmarks from 1.
class RegistrationError : public std::runtime_error {
 public:
  // A message that names no field.
  RegistrationError(std::string identifier, const std::string& message);
  RegistrationError(std::string identifier, ErrorFields fields, ErrorWording wording);

  const std::string& identifier() const { return identifier_; }
  // The identifier's last part, what went wrong: "faceIndex" of "surface_warp:faceIndex".
  std::string mnemonic() const;
  const ErrorFields& fields() const { return fields_; }
  const ErrorWording& wording() const { return wording_; }

 private:
  std::string identifier_;
  ErrorFields fields_;
  ErrorWording wording_;
};

}  // namespace meshreg
