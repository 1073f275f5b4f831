// Writes the small meshes the command-line tests and the batch benchmark register:
//   <folder>/template.ply      the source mesh decimated to --template-vertices vertices
//   <folder>/scans/scan_<i>.ply  the source decimated to --scan-vertices (another sampling of the
//                              same surface), each moved by its own rotation, translation and
//                              scale and bent by a smooth deformation
//   <folder>/manifest.tsv      "scan_<i><TAB>scans/scan_<i>.ply", one line per scan
// Usage: meshreg_make_scans SOURCE FOLDER COUNT [TEMPLATE_VERTICES SCAN_VERTICES]

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "meshreg/io/atomic_file.h"
#include "meshreg/io/mesh_reader.h"
#include "meshreg/io/mesh_writer.h"
#include "meshreg/mesh/mesh_decimation.h"

namespace {

using namespace meshreg;

void write_ply(const std::string& path, const VertexMatrix& vertices,
               const TriangleIndices& faces) {
  write_mesh(path, vertices, faces, nullptr, nullptr, MeshEncoding::binary, "meshreg_make_scans");
}

// A rigid-plus-scale move and a smooth bend of about `bend` of the mesh's size.
VertexMatrix deform(const VertexMatrix& vertices, unsigned seed, double bend) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Eigen::Vector3d axis = Eigen::Vector3d(unit(generator), unit(generator), 1.0).normalized();
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(0.25 * unit(generator), axis).toRotationMatrix();
  const Eigen::Vector3d centre = vertices.cast<double>().colwise().mean().transpose();
  const double size =
      (vertices.cast<double>().rowwise() - centre.transpose()).rowwise().norm().maxCoeff();
  const Eigen::Vector3d shift(0.1 * size * unit(generator), 0.1 * size * unit(generator),
                              0.1 * size * unit(generator));
  const double scale = 1.0 + 0.05 * unit(generator);
  const double phase = 3.0 * unit(generator);
  VertexMatrix moved(vertices.rows(), 3);
  for (Eigen::Index i = 0; i < vertices.rows(); ++i) {
    Eigen::Vector3d p = vertices.row(i).cast<double>().transpose() - centre;
    p.y() += bend * size * std::sin(phase + 2.0 * p.x() / size);
    p = scale * (rotation * p) + centre + shift;
    moved.row(i) = p.cast<float>().transpose();
  }
  return moved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s SOURCE FOLDER COUNT [TEMPLATE_VERTICES SCAN_VERTICES]\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[2]);
  const int count = std::stoi(argv[3]);
  const std::size_t template_vertices = argc == 6 ? std::stoul(argv[4]) : 300;
  const std::size_t scan_vertices = argc == 6 ? std::stoul(argv[5]) : 500;
  try {
    const MeshFileContents source = read_mesh(argv[1], "meshreg_make_scans");
    std::filesystem::create_directories(folder / "scans");
    const DecimatedMesh floating = decimate_mesh(source.positions, source.faces, template_vertices);
    write_ply((folder / "template.ply").string(), floating.vertices, floating.faces);
    const DecimatedMesh scan = decimate_mesh(source.positions, source.faces, scan_vertices);
    std::string manifest = "# id<TAB>path, made by meshreg_make_scans\n";
    for (int i = 0; i < count; ++i) {
      const std::string id = "scan_" + std::to_string(i);
      write_ply((folder / "scans" / (id + ".ply")).string(),
                deform(scan.vertices, 1000u + static_cast<unsigned>(i), 0.03), scan.faces);
      manifest += id + "\tscans/" + id + ".ply\n";
    }
    write_file_atomically((folder / "manifest.tsv").string(), "meshreg_make_scans",
                          [&](std::ostream& stream) { stream << manifest; });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "meshreg_make_scans: %s\n", error.what());
    return 1;
  }
  return 0;
}
