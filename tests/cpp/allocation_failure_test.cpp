// An allocation that fails inside an algorithm leaves every object sound: std::bad_alloc reaches
// the caller, and each object is destroyed cleanly as the exception passes (nothing freed twice),
// so the host's out-of-memory error is all a user sees.

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "meshreg/modules/point_match/correspondence_filter.h"
#include "meshreg/core/matrix_types.h"
#include "mesh_fixtures.h"
#include "meshreg/spatial/nearest_neighbour_index.h"
#include "meshreg/modules/point_match/symmetric_correspondence_filter.h"
#include "meshreg/modules/surface_warp/visco_elastic_transformer.h"

// The sanitized build treats an allocation it cannot serve as an error of its own; these tests need
// it to fail as in the plain build, with a null pointer that Eigen turns into std::bad_alloc.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace meshreg {
namespace {

// For the 42 points used here, k x 42 results of 4 bytes take about 2^61.4 bytes, far beyond any
// address space, yet the request passes Eigen's own overflow checks and reaches malloc (and stays
// below 2^63, which valgrind would report as a suspicious size).
constexpr uint64_t impossible_neighbour_count = uint64_t{1} << 54;

TEST(AllocationFailure, ANeighbourCountTooLargeToStoreThrowsAndLeavesTheIndexUsable) {
  const PointFeatures points = testing::icosphere(1).features;
  NearestNeighbourIndex<3> index;
  index.set_reference_points(points);
  index.set_query_points(points);  // holds 42 x 3 results from here on
  EXPECT_THROW(index.set_neighbour_count(impossible_neighbour_count), std::bad_alloc);

  index.set_neighbour_count(2);
  index.find_neighbours();
  ASSERT_EQ(index.neighbour_indices().rows(), 42);
  ASSERT_EQ(index.neighbour_indices().cols(), 2);
  for (Eigen::Index i = 0; i < 42; ++i) EXPECT_EQ(index.neighbour_indices()(i, 0), i);
}

TEST(AllocationFailure, AlgorithmsThatCannotStoreTheirNeighbourhoodsUnwindCleanly) {
  const testing::Surface surface = testing::icosphere(1);
  const Eigen::Index n = surface.features.rows();
  const WeightVector ones = WeightVector::Ones(n);
  struct Case {
    const char* name;
    std::function<void(PointFeatures& floating)> run;  // builds, configures and updates one object
  };
  const Case cases[] = {
      {"visco-elastic transformer",
       [&](PointFeatures& floating) {
         ViscoElasticTransformer transformer;
         transformer.set_input_data(surface.features, ones, ones, surface.faces);
         transformer.set_floating_features(floating);
         transformer.set_parameters(impossible_neighbour_count, 1.0f, 1, 1);
         transformer.update();
       }},
      {"correspondence filter, inputs before parameters",
       [&](PointFeatures& floating) {
         PointFeatures corresponding(n, 6);
         WeightVector flags(n);
         CorrespondenceFilter filter;
         filter.set_floating_input(floating, ones);
         filter.set_target_input(surface.features, ones);
         filter.set_output(corresponding, flags);
         filter.set_parameters(impossible_neighbour_count, 0.5f);
         filter.update();
       }},
      {"symmetric filter, inputs before parameters",
       [&](PointFeatures& floating) {
         PointFeatures corresponding(n, 6);
         WeightVector flags(n);
         SymmetricCorrespondenceFilter filter;
         filter.set_floating_input(floating, ones);
         filter.set_target_input(surface.features, ones);
         filter.set_output(corresponding, flags);
         filter.set_parameters(impossible_neighbour_count, 0.5f, true);
         filter.update();
       }},
  };
  for (const Case& c : cases) {
    PointFeatures floating = surface.features;
    EXPECT_THROW(c.run(floating), std::bad_alloc) << c.name;
    EXPECT_EQ(floating, surface.features) << c.name;
  }
}

}  // namespace
}  // namespace meshreg
