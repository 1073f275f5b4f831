// Writes the benchmark scene for about n points into a directory, as raw little-endian arrays in
// column-major order (what Octave's fread reads back into the same matrices), plus sizes.txt
// with the row counts and parameters.txt with the step settings. Used by the host measurement, so
// that the modules are timed from Octave on exactly the data the C++ benchmarks use.
//
// Usage: export_scene <n> <directory>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <string>

#include "bench_parameters.h"
#include "bench_surfaces.h"
#include "meshreg/core/registration_error.h"
#include "meshreg/io/atomic_file.h"

namespace {

// Each file is written whole or not at all (a temporary beside it, checked, then renamed).
void write_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
  meshreg::write_file_atomically(path, "export_scene", write);
}

template <class Matrix>
void write_raw(const std::string& path, const Matrix& m) {
  write_file(path, [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(m.data()),
              static_cast<std::streamsize>(m.size() * sizeof(typename Matrix::Scalar)));
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: export_scene <n> <directory>" << std::endl;
    return 2;
  }
  const int64_t n = std::atoll(argv[1]);
  const std::string directory = argv[2];
  const meshreg::bench::Scene& scene = meshreg::bench::scene_for(n);
  try {
    write_raw(directory + "/floating.bin", scene.floating.features);
    write_raw(directory + "/faces.bin", scene.floating.faces);
    write_raw(directory + "/target.bin", scene.target.features);
    write_raw(directory + "/corresponding.bin", scene.corresponding);
    write_raw(directory + "/floating_flags.bin", scene.floating_flags);
    write_raw(directory + "/target_flags.bin", scene.target_flags);
    write_raw(directory + "/corresponding_flags.bin", scene.corresponding_flags);
    write_raw(directory + "/weights.bin", scene.weights);
    write_raw(directory + "/trust.bin", scene.trust);
    write_raw(directory + "/influence.bin", scene.influence);
    write_file(directory + "/sizes.txt", [&](std::ostream& sizes) {
      sizes << scene.floating.features.rows() << " " << scene.target.features.rows() << " "
            << scene.floating.faces.rows() << "\n";
    });
    // One value a line, in the order the host measurement reads them.
    using P = meshreg::bench::StepParameters;
    write_file(directory + "/parameters.txt", [&](std::ostream& parameters) {
      parameters << std::setprecision(9) << P::match_neighbours << "\n"
                 << P::flag_threshold << "\n"
                 << P::normalise_before_fusion << "\n"
                 << P::kappa << "\n"
                 << P::use_normals << "\n"
                 << P::scaling << "\n"
                 << P::warp_neighbours << "\n"
                 << P::sigma(scene) << "\n"
                 << P::viscous_passes << "\n"
                 << P::elastic_passes << "\n";
    });
  } catch (const meshreg::RegistrationError& error) {
    std::cerr << "export_scene: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
