#pragma once

// The library's messages name matrix and vector elements one-based, as MATLAB and Octave index
// them: "element (6, 2)", "element 6 is". A zero-based host (Python, the command line) shows
// them with this, as "element [5, 1]" and "element [5] is", so that no sentence mixes the two
// numberings (face values and other indices stored in arrays are zero-based everywhere).

#include <string>

namespace registration {

std::string with_zero_based_elements(const std::string& message);

}  // namespace registration
