// Runs one case of registration_cases.h on one mesh with default options and prints, after every
// round of both stages, the engine's own record (residual, inlier share, passes) beside the error
// against the true positions: where a case of the accuracy table goes wrong, this shows when.
//
// Usage: case_trace <mesh file> <case name or part of it> [nonrigid option=value]...

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/nonrigid_registration.h"
#include "engine/rigid_registration.h"
#include "mesh/surface_distance.h"
#include "mesh_read/run_mesh_read.h"
#include "registration_cases.h"

using namespace registration;
using namespace registration::bench;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: case_trace <mesh file> <case> [rigid.|nonrigid.option=value]..."
              << std::endl;
    return 2;
  }
  Mesh mesh;
  const MeshFileContents contents = run_mesh_read(argv[1]);
  mesh.vertices = contents.positions;
  mesh.faces = contents.faces;
  const CaseSettings* chosen = nullptr;
  const std::vector<CaseSettings> cases = standard_cases();
  for (const CaseSettings& s : cases)
    if (s.name.find(argv[2]) != std::string::npos) {
      chosen = &s;
      break;
    }
  if (!chosen) {
    std::cerr << "case_trace: no case named like " << argv[2] << std::endl;
    return 2;
  }
  RigidOptions rigid_options;
  rigid_options.threads = 1;
  NonrigidOptions nonrigid_options;
  nonrigid_options.threads = 1;
  for (int a = 3; a < argc; ++a) {
    const std::string setting = argv[a];
    const size_t equals = setting.find('=');
    const size_t dot = setting.find('.');
    if (equals == std::string::npos || dot == std::string::npos || dot > equals) {
      std::cerr << "case_trace: expected stage.option=value, got " << setting << std::endl;
      return 2;
    }
    const std::string stage = setting.substr(0, dot);
    const std::string name = setting.substr(dot + 1, equals - dot - 1);
    const double value = std::atof(setting.c_str() + equals + 1);
    if (stage == "rigid") {
      set_option(rigid_options, name, value);
    } else {
      set_option(nonrigid_options, name, value);
    }
  }
  const RegistrationCase c = make_case(mesh, *chosen);
  auto truth_error = [&](const VertexMatrix& v) {
    return 100.0 * (v.cast<double>() - c.truth.cast<double>()).rowwise().norm().mean() / c.diagonal;
  };
  std::printf("case %s: %ld template vertices, %ld target vertices, start %.3f %%\n",
              chosen->name.c_str(), static_cast<long>(c.floating.rows()),
              static_cast<long>(c.target.vertices.rows()), truth_error(c.floating));
  auto trace = [&](const char* stage) {
    return [&, stage](const IterationRecord& record, const VertexMatrix& v) {
      std::printf("%s %3d  vs truth %.3f %%\n", stage, record.iteration, truth_error(v));
      return true;
    };
  };
  const RegistrationResult rigid =
      register_rigid(c.floating, c.floating_faces, c.target.vertices, c.target.faces, rigid_options,
                     trace("  rigid truth"));
  const RegistrationResult nonrigid =
      register_nonrigid(rigid.vertices, c.floating_faces, c.target.vertices, c.target.faces,
                        nonrigid_options, trace("  nonrigid truth"));
  SurfaceDistance surface(c.target.vertices, c.target.faces);
  std::printf("rigid %.3f %% vs truth (%s); non-rigid %.3f %% vs truth, %.3f %% to surface (%s)\n",
              truth_error(rigid.vertices), stop_reason_text(rigid.stop_reason),
              truth_error(nonrigid.vertices),
              100.0 * surface.distances(nonrigid.vertices).mean() / c.diagonal,
              stop_reason_text(nonrigid.stop_reason));
  return 0;
}
