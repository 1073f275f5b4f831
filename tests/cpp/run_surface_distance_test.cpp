#include "common/surface_distance/run_surface_distance.h"

#include <gtest/gtest.h>

#include <cmath>

namespace meshreg {
namespace {

// The last check on the result must not take the documented infinity of a surface without
// triangles for an overflow.
TEST(RunSurfaceDistance, WithoutTrianglesEveryDistanceIsInfinityAndTheCallSucceeds) {
  const float points[] = {0, 1, 0, 1, 0, 1};  // two points, column-major
  const float vertices[] = {0, 0, 0};
  const Eigen::VectorXd d = run_surface_distance(points, 2, vertices, 1, nullptr, 0);
  ASSERT_EQ(d.size(), 2);
  EXPECT_TRUE(std::isinf(d(0)) && std::isinf(d(1)));
}

}  // namespace
}  // namespace meshreg
