#include "meshreg/mesh/mesh_decimation.h"

#include <gtest/gtest.h>

#include "mesh_fixtures.h"
#include "meshreg/core/cancellation.h"
#include "meshreg/core/registration_error.h"

namespace meshreg {
namespace {

using testing::icosphere;

// Asking for fewer vertices than any collapse can reach stops where no edge can be collapsed
// without breaking the surface: a closed sphere keeps a small closed mesh, never an empty one.
TEST(DecimateMesh, ATargetOfZeroStopsWhereNoEdgeCanBeCollapsed) {
  const testing::Surface sphere = icosphere(3);
  const DecimatedMesh mesh = decimate_mesh(sphere.features.leftCols<3>(), sphere.faces, 0);
  EXPECT_GE(mesh.vertices.rows(), 4);
  EXPECT_LE(mesh.vertices.rows(), 12);
  EXPECT_GE(mesh.faces.rows(), 4);
}

int polls = 0;
bool stop_at_second_poll() {
  return ++polls >= 2;
}

TEST(DecimateMesh, AnInterruptStopsTheCollapsesAndRaisesTheCallersError) {
  const testing::Surface sphere = icosphere(5);
  polls = 0;
  const ScopedInterruptPoller poller("mesh_decimate", stop_at_second_poll);
  try {
    decimate_mesh(sphere.features.leftCols<3>(), sphere.faces, 10);
    ADD_FAILURE() << "ran to the end";
  } catch (const RegistrationError& error) {
    EXPECT_EQ(error.identifier(), "mesh_decimate:interrupted");
  }
  EXPECT_EQ(polls, 2);
}

}  // namespace
}  // namespace meshreg
