/*
 * Turns an error's wording, a sequence of literal pieces and slots, into text. Each slot goes
 * through a virtual method of the notation, so a host that overrides one changes that piece
 * wherever it appears and keeps the rest.
 */
#include "meshreg/core/error_notation.h"

#include "meshreg/core/message_text.h"

namespace meshreg {

std::string ErrorNotation::argument(const ErrorFields& fields) const {
  return argument_name(fields.argument, fields.role.c_str());
}

std::string ErrorNotation::element(const ErrorFields& fields) const {
  // A negative column marks an element with a single index. Rows and columns are stored from zero:
  // row 5, column 1 reads "element (6, 2)".
  if (fields.column < 0) return "element " + std::to_string(fields.row + 1);
  return "element (" + std::to_string(fields.row + 1) + ", " + std::to_string(fields.column + 1) +
         ")";
}

std::string ErrorNotation::landmark(const ErrorFields& fields) const {
  return (fields.landmark_point ? "Landmark point " : "Landmark ") +
         std::to_string(fields.landmark + 1);
}

std::string ErrorNotation::file(const ErrorFields& fields) const {
  return quoted_text(fields.file);
}

std::string ErrorNotation::line(const ErrorFields& fields) const {
  // Written as stored, without the 1 added to rows, columns and landmarks.
  return "line " + std::to_string(fields.line);
}

std::string ErrorNotation::absent() const {
  return "[]";
}

std::string zero_based_element(const ErrorFields& fields) {
  // Row 5, column 1 stays "element [5, 1]" here.
  if (fields.column < 0) return "element [" + std::to_string(fields.row) + "]";
  return "element [" + std::to_string(fields.row) + ", " + std::to_string(fields.column) + "]";
}

namespace {

std::string slot_text(ErrorSlot slot, const ErrorFields& fields, const ErrorNotation& notation) {
  switch (slot) {
    case ErrorSlot::argument:
      return notation.argument(fields);
    case ErrorSlot::element:
      return notation.element(fields);
    case ErrorSlot::landmark:
      return notation.landmark(fields);
    case ErrorSlot::file:
      return notation.file(fields);
    case ErrorSlot::line:
      return notation.line(fields);
    case ErrorSlot::absent:
      return notation.absent();
  }
  // Reached only by a slot value outside the cases above, which then adds nothing to the message.
  return {};
}

}  // namespace

std::string error_text(const ErrorFields& fields, const ErrorWording& wording,
                       const ErrorNotation& notation) {
  std::string text;
  for (const ErrorPiece& piece : wording) {
    text += piece.is_slot ? slot_text(piece.slot, fields, notation) : piece.text;
  }
  return text;
}

std::string error_text(const RegistrationError& error, const ErrorNotation& notation) {
  // Builds the text anew from the fields and wording the error carries, so a caught error can be
  // written in another notation.
  return error_text(error.fields(), error.wording(), notation);
}

}  // namespace meshreg
