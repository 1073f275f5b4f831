// Every long call stops when its caller asks, wherever in the call the request arrives, on one
// thread and on many; a call that is never asked to stop computes the same bits as without the
// question; and a module that keeps memory from call to call computes the same bits after an
// interrupted call as after a fresh start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/exchange/kept_workspace.h"
#include "common/point_match/run_point_match.h"
#include "common/surface_warp/run_surface_warp.h"
#include "file_fixtures.h"
#include "mesh_fixtures.h"
#include "meshreg/core/cancellation.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/core/threads.h"
#include "meshreg/io/mesh_reader.h"
#include "meshreg/io/mesh_writer.h"
#include "meshreg/mesh/dense_correspondences.h"
#include "meshreg/mesh/mesh_decimation.h"
#include "meshreg/mesh/surface_distance.h"

namespace meshreg {
namespace {

using testing::icosphere;
using testing::ScratchFolder;
using testing::Surface;

// The poller: answers "stop" from its stop_at-th question on (0: never).
int polls = 0;
int stop_at = 0;
bool stop_when_counted() {
  ++polls;
  return stop_at > 0 && polls >= stop_at;
}

// Runs `call` with the poller installed; true when it ended with "<module>:interrupted".
bool interrupted(const std::string& module, int stop, const std::function<void()>& call) {
  polls = 0;
  stop_at = stop;
  const ScopedInterruptPoller poller(module, stop_when_counted);
  try {
    call();
  } catch (const RegistrationError& error) {
    EXPECT_EQ(error.identifier(), module + ":interrupted");
    return true;
  }
  return false;
}

// 10242 vertices, 20480 triangles: several chunks, triangle-tree tasks and file blocks.
const Surface& sphere() {
  static const Surface surface = icosphere(5);
  return surface;
}

VertexMatrix positions() {
  return sphere().features.leftCols<3>();
}

struct LongCall {
  const char* module;
  std::function<void()> call;
};

std::vector<LongCall> long_calls(const std::string& obj_file) {
  const VertexMatrix queries = positions() * 1.01f;
  return {
      {"surface_distance",
       [=] { SurfaceDistance(positions(), sphere().faces).distances(queries); }},
      {"dense_correspondences",
       [=] { dense_correspondences(queries, positions(), sphere().faces, nullptr); }},
      {"mesh_decimate", [] { decimate_mesh(positions(), sphere().faces, 100); }},
      {"mesh_read", [=] { read_mesh(obj_file); }},
      {"point_match",
       [] {
         const Eigen::Index n = sphere().features.rows();
         const PointFeatures target = sphere().features * 1.01f;
         const WeightVector ones = WeightVector::Ones(n);
         PointFeatures corresponding(n, 6);
         WeightVector flags(n);
         run_point_match(sphere().features.data(), target.data(), n, n, ones.data(), ones.data(),
                         corresponding.data(), flags.data(), true, 3, 0.9f, true);
       }},
  };
}

TEST(Interrupts, EveryLongCallStopsWhereverTheRequestArrivesOnOneThreadAndOnMany) {
  const ScratchFolder folder;
  const std::string obj_file = folder.path("sphere.obj");
  write_mesh(obj_file, positions(), sphere().faces, nullptr, nullptr, MeshEncoding::ascii);
  for (const int threads : {1, 4}) {
    const ScopedThreadCount count(threads);
    for (const LongCall& c : long_calls(obj_file)) {
      // How often the call asks on its own; then a request at its first question, and on one
      // thread (where the count does not vary from run to run) also in the middle and at the
      // last. On many threads only the calling thread asks, once per chunk it takes.
      ASSERT_FALSE(interrupted(c.module, 0, c.call)) << c.module;
      const int questions = polls;
      std::vector<int> stops = {1};
      if (threads == 1) {
        EXPECT_GE(questions, 3) << c.module << " asks too seldom to be stopped early";
        stops.insert(stops.end(), {(questions + 1) / 2, questions});
      }
      for (const int stop : stops) {
        EXPECT_TRUE(interrupted(c.module, stop, c.call))
            << c.module << ", " << threads << " threads, stop at question " << stop;
        EXPECT_EQ(polls, stop) << c.module << " asked again after being told to stop";
      }
    }
  }
}

TEST(Interrupts, AReadStoppedOnRequestLeavesTheReadersAsTheyWere) {
  const ScratchFolder folder;
  const ScopedThreadCount count(1);
  for (const char* name : {"a.obj", "a.off", "a.stl", "a.ply", "b.ply", "b.stl"}) {
    const std::string path = folder.path(name);
    const MeshEncoding encoding = name[0] == 'a' ? MeshEncoding::ascii : MeshEncoding::binary;
    write_mesh(path, positions(), sphere().faces, nullptr, nullptr, encoding);
    const MeshFileContents plain = read_mesh(path);
    ASSERT_FALSE(interrupted("mesh_read", 0, [&] { read_mesh(path); })) << name;
    const int questions = polls;
    for (const int stop : {1, (questions + 1) / 2}) {
      EXPECT_TRUE(interrupted("mesh_read", stop, [&] { read_mesh(path); })) << name;
      const MeshFileContents again = read_mesh(path);
      EXPECT_EQ(again.positions, plain.positions) << name << ", stop at question " << stop;
      EXPECT_EQ(again.normals, plain.normals) << name;
      EXPECT_EQ(again.faces, plain.faces) << name;
    }
  }
}

TEST(Interrupts, AWriteStoppedOnRequestKeepsThePreviousFileAndLeavesNoTemporary) {
  const ScratchFolder folder;
  const ScopedThreadCount count(1);
  for (const char* name : {"a.obj", "a.off", "a.stl", "a.ply", "b.ply", "b.stl"}) {
    const std::string path = folder.path(name);
    const MeshEncoding encoding = name[0] == 'a' ? MeshEncoding::ascii : MeshEncoding::binary;
    testing::write_text(path, "the previous file");
    const auto write = [&] {
      write_mesh(path, positions(), sphere().faces, nullptr, nullptr, encoding);
    };
    for (const int stop : {1, 4}) {
      EXPECT_TRUE(interrupted("mesh_write", stop, write)) << name << ", stop at " << stop;
      EXPECT_EQ(testing::file_text(path), "the previous file") << name;
    }
  }
  EXPECT_EQ(folder.listing(), "a.obj a.off a.ply a.stl b.ply b.stl");
}

TEST(Interrupts, ACallNeverAskedToStopComputesTheSameBits) {
  const ScopedThreadCount count(4);
  const VertexMatrix queries = positions() * 1.01f;
  const auto distances = [&] {
    return SurfaceDistance(positions(), sphere().faces).distances(queries);
  };
  const auto decimated = [&] { return decimate_mesh(positions(), sphere().faces, 100); };
  const Eigen::VectorXd plain_distances = distances();
  const DecimatedMesh plain_mesh = decimated();
  polls = 0;
  stop_at = 0;
  const ScopedInterruptPoller poller("meshreg", stop_when_counted);
  const Eigen::VectorXd asked_distances = distances();
  const DecimatedMesh asked_mesh = decimated();
  EXPECT_GT(polls, 0);
  EXPECT_EQ(std::memcmp(plain_distances.data(), asked_distances.data(),
                        sizeof(double) * plain_distances.size()),
            0);
  EXPECT_EQ(plain_mesh.vertices, asked_mesh.vertices);
  EXPECT_EQ(plain_mesh.faces, asked_mesh.faces);
}

// One surface_warp step on the sphere with its memory kept for the next call; returns the moved
// features.
PointFeatures warped() {
  PointFeatures moved = sphere().features;
  const Eigen::Index n = moved.rows();
  PointFeatures corresponding = sphere().features;
  corresponding.leftCols<3>() *= 1.05f;
  const WeightVector ones = WeightVector::Ones(n);
  run_surface_warp(moved.data(), corresponding.data(), n, sphere().faces.data(),
                   sphere().faces.rows(), ones.data(), ones.data(), 8, 0.1f, 3, 3);
  return moved;
}

TEST(Interrupts, TheMemoryAModuleKeepsGivesTheSameBitsAfterAnInterruptedCall) {
  // One thread: every call asks the same questions, so that each stop lands where it is meant.
  const ScopedThreadCount count(1);
  release_kept_workspaces();
  const PointFeatures fresh = warped();
  ASSERT_FALSE(interrupted("surface_warp", 0, [] { warped(); }));
  const int questions = polls;
  for (const bool keep_faces : {false, true}) {
    // A call asks a few questions more or fewer depending on what the call before it left.
    for (int stop = 1; stop <= questions * 3 / 4; stop += std::max(1, questions / 8)) {
      // Without the faces of the call before, the interrupted call links the mesh anew.
      if (!keep_faces) release_kept_workspaces();
      EXPECT_TRUE(interrupted("surface_warp", stop, [] { warped(); })) << "stop at " << stop;
      EXPECT_EQ(warped(), fresh) << "after a stop at question " << stop
                                 << (keep_faces ? " with the faces kept" : "");
    }
  }
}

}  // namespace
}  // namespace meshreg
