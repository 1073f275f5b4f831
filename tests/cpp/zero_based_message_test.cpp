/*
 * Checks the rewriting of one-based element positions in a message into zero-based ones by running
 * a table of inputs against the exact text expected back.
 */
#include "core/zero_based_message.h"

#include <gtest/gtest.h>

namespace registration {
namespace {

TEST(ZeroBasedMessage, ElementsBecomeZeroBasedAndTheRestStays) {
  // Each index drops by one and gains square brackets, so (10, 3) becomes [9, 2]. A position
  // holding a 0, an unclosed parenthesis or a number that ends the message must come back
  // unchanged.
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"points must hold finite values; element (6, 2) is NaN.",
       "points must hold finite values; element [5, 1] is NaN."},
      {"flags must hold values from 0 to 1; element 6 is 2.",
       "flags must hold values from 0 to 1; element [5] is 2."},
      {"element (1, 1) and element (10, 3) differ", "element [0, 0] and element [9, 2] differ"},
      // Nothing that is not a one-based element position changes.
      {"element 0 is", "element 0 is"},
      {"element (0, 2)", "element (0, 2)"},
      {"an element of 3 vertices", "an element of 3 vertices"},
      {"element (2, 3", "element (2, 3"},
      {"element 12", "element 12"},
      {"", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
  // labelled with its input.
  for (const auto& c : cases) EXPECT_EQ(with_zero_based_elements(c.message), c.shown) << c.message;
}

}  // namespace
}  // namespace registration
