#pragma once

// How an error's fields are written into its message. The base class writes them as the
// library's interface counts: "Argument 3 (weights)", "element (6, 2)", "element 6",
// "Landmark 3", "Landmark point 3", "[]". A host whose callers count or name differently
// overrides the pieces it writes its own way.

#include <string>

#include "meshreg/core/registration_error.h"

namespace meshreg {

class ErrorNotation {
 public:
  virtual ~ErrorNotation() = default;

  virtual std::string argument(const ErrorFields& fields) const;
  virtual std::string element(const ErrorFields& fields) const;
  virtual std::string landmark(const ErrorFields& fields) const;
  virtual std::string file(const ErrorFields& fields) const;
  virtual std::string line(const ErrorFields& fields) const;
  virtual std::string absent() const;
};

// "element [5, 1]", "element [5]": the element as a zero-based index.
std::string zero_based_element(const ErrorFields& fields);

// The wording with every slot written in the notation.
std::string error_text(const ErrorFields& fields, const ErrorWording& wording,
                       const ErrorNotation& notation);
std::string error_text(const RegistrationError& error, const ErrorNotation& notation);

}  // namespace meshreg
