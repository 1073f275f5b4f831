#include "meshreg/modules/surface_warp/vertex_normal_updater.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "meshreg/core/threads.h"
#include "meshreg/modules/surface_warp/mesh_bridge.h"
#include "message_capture.h"

namespace meshreg {
namespace {

using testing::icosphere;

// Bit for bit, so that -0 against +0 and NaN payloads count as differences.
bool same_bits(const PointFeatures& a, const PointFeatures& b) {
  return a.rows() == b.rows() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<size_t>(a.size())) == 0;
}

// Moves every position by a random step of up to `amount` (the same for a given seed).
void jiggle(PointFeatures& features, float amount, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> step(-amount, amount);
  for (Eigen::Index i = 0; i < features.rows(); ++i) {
    for (int c = 0; c < 3; ++c) features(i, c) += step(random);
  }
}

struct SurfaceCase {
  const char* name;
  PointFeatures features;
  TriangleIndices faces;
};

// Closed, open, with faces OpenMesh refuses (a fin on an edge, a face wound against its
// neighbours, a bow tie at a vertex), with faces naming a row twice or a row outside the surface,
// with collapsed (zero-area) faces, with points no face uses, and a random triangle soup.
std::vector<SurfaceCase> surface_cases() {
  std::vector<SurfaceCase> cases;
  const testing::Surface sphere = icosphere(3, 2.0f);
  cases.push_back({"closed", sphere.features, sphere.faces});
  cases.push_back({"open", sphere.features, testing::faces_above(sphere, -0.5f)});

  TriangleIndices refused(sphere.faces.rows() + 4, 3);
  refused.topRows(sphere.faces.rows()) = sphere.faces;
  const auto& f = sphere.faces;
  refused.row(f.rows()) << f(0, 0), f(0, 1), f(200, 2);    // a third face on an edge
  refused.row(f.rows() + 1) << f(5, 0), f(5, 2), f(5, 1);  // the same face, wound the other way
  refused.row(f.rows() + 2) << f(7, 0), f(7, 0), f(9, 1);  // one row twice
  refused.row(f.rows() + 3) << f(3, 0), 100000, f(3, 1);   // a row outside the surface
  cases.push_back({"refusedFaces", sphere.features, refused});

  // Two fans sharing only their apex (a bow tie), faces joining them, and one face too many at
  // the apex once it is surrounded.
  PointFeatures bow(7, 6);
  bow.setRandom();
  TriangleIndices bow_faces(7, 3);
  bow_faces << 0, 1, 2, 0, 2, 3, 0, 4, 5, 0, 5, 6, 0, 3, 4, 0, 6, 1, 0, 2, 5;
  cases.push_back({"bowTie", bow, bow_faces});

  PointFeatures collapsed = sphere.features;
  for (Eigen::Index t = 0; t < 40; ++t) {
    collapsed.row(sphere.faces(t, 1)).head<3>() = collapsed.row(sphere.faces(t, 0)).head<3>();
  }
  cases.push_back({"zeroAreaFaces", collapsed, sphere.faces});

  PointFeatures with_loose(sphere.features.rows() + 25, 6);
  with_loose.topRows(sphere.features.rows()) = sphere.features;
  with_loose.bottomRows(25).setRandom();
  cases.push_back({"loosePoints", with_loose, sphere.faces});

  std::mt19937 random(17);
  std::uniform_int_distribution<int32_t> row(0, 299);
  PointFeatures soup(300, 6);
  soup.setRandom();
  TriangleIndices soup_faces(900, 3);
  for (Eigen::Index t = 0; t < soup_faces.rows(); ++t) {
    soup_faces.row(t) << row(random), row(random), row(random);
  }
  cases.push_back({"randomSoup", soup, soup_faces});
  return cases;
}

TEST(VertexNormalUpdater, GivesTheBitsOfTheOpenMeshPathStepAfterStep) {
  for (SurfaceCase& c : surface_cases()) {
    for (const bool flipped : {false, true}) {
      PointFeatures through_mesh = c.features;
      PointFeatures through_updater = c.features;
      if (flipped) {
        // Reference normals against the winding: the orientation decision turns every normal.
        through_mesh.rightCols<3>() *= -1.0f;
        through_updater.rightCols<3>() *= -1.0f;
      }
      TriangleMesh mesh;
      std::string mesh_messages, updater_messages;
      {
        testing::MessageCapture errors;
        add_features_to_openmesh(through_mesh, c.faces, mesh, &errors);
        mesh_messages = errors.text();
      }
      VertexNormalUpdater updater;
      {
        testing::MessageCapture errors;
        updater.set_message_sink(&errors);
        updater.set_surface(through_updater, c.faces);
        updater_messages = errors.text();
        EXPECT_EQ(updater.messages().size(), errors.messages().size()) << c.name;
        updater.set_message_sink(nullptr);
      }
      EXPECT_EQ(updater_messages, mesh_messages) << c.name;
      EXPECT_EQ(updater.face_count(), static_cast<Eigen::Index>(mesh.n_faces())) << c.name;
      for (uint32_t step = 0; step < 4; ++step) {
        eigen_features_to_openmesh(mesh, through_mesh);
        updater.update(through_updater);
        ASSERT_TRUE(same_bits(through_updater, through_mesh))
            << c.name << (flipped ? ", flipped" : "") << ", step " << step;
        jiggle(through_mesh, 0.05f, step);
        jiggle(through_updater, 0.05f, step);
      }
    }
  }
}

// The second update is the first on flat arrays, split over the threads.
PointFeatures two_updates(const testing::Surface& sphere) {
  PointFeatures features = sphere.features;
  VertexNormalUpdater updater;
  updater.set_surface(features, sphere.faces);
  updater.update(features);
  jiggle(features, 0.01f, 4);
  updater.update(features);
  return features;
}

TEST(VertexNormalUpdater, IdenticalForEveryThreadCount) {
  const testing::Surface sphere = icosphere(6, 5.0f);  // 40962 points, 81920 faces
  PointFeatures reference;
  {
    ScopedThreadCount one(1);
    reference = two_updates(sphere);
  }
  for (const int threads : {2, 3, 7, 0}) {  // 0: all cores
    ScopedThreadCount count(threads);
    EXPECT_TRUE(same_bits(two_updates(sphere), reference)) << threads << " threads";
  }
}

TEST(VertexNormalUpdater, ARowCountOtherThanTheSurfacesChangesNothing) {
  const testing::Surface sphere = icosphere(1);
  VertexNormalUpdater updater;
  updater.set_surface(sphere.features, sphere.faces);
  PointFeatures fewer = sphere.features.topRows(10);
  const PointFeatures before = fewer;
  testing::MessageCapture errors;
  updater.set_message_sink(&errors);
  updater.update(fewer);
  EXPECT_TRUE(same_bits(fewer, before));
  EXPECT_NE(errors.text().find("10 rows for a surface of 42 vertices"), std::string::npos);
}

}  // namespace
}  // namespace meshreg
