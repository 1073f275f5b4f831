/*
 * Supplies the Python wording for the library's error texts: error_text asks the notation object
 * how to write arguments, elements, landmarks and absent values.
 */
#include "python_error_text.h"

#include "meshreg/core/error_notation.h"

namespace meshreg::python {

namespace {

class PythonNotation : public ErrorNotation {
 public:
  explicit PythonNotation(const std::vector<const char*>& argument_names)
      : argument_names_(argument_names) {}

  // For pose_fit, number 3 gives "weights", while 4 meets the nullptr and falls back to the role.
  // So do 0 and numbers past the list's end.
  std::string argument(const ErrorFields& fields) const override {
    const size_t position = static_cast<size_t>(fields.argument);
    const bool named = position >= 1 && position <= argument_names_.size() &&
                       argument_names_[position - 1] != nullptr;
    return named ? std::string(argument_names_[position - 1]) : fields.role;
  }

  std::string element(const ErrorFields& fields) const override {
    return zero_based_element(fields);
  }

  std::string landmark(const ErrorFields& fields) const override {
    return std::string(fields.landmark_point ? "landmark_points[" : "landmark_vertices[") +
           std::to_string(fields.landmark) + "]";
  }

  std::string absent() const override { return "None"; }

 private:
  // Held by reference, so the list must outlive the notation; the temporary in python_error_text
  // ends before its caller's list does.
  const std::vector<const char*>& argument_names_;
};

}  // namespace

std::string python_error_text(const RegistrationError& error,
                              const std::vector<const char*>& argument_names) {
  return error_text(error, PythonNotation(argument_names));
}

}  // namespace meshreg::python
