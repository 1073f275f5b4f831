#include "meshreg/engine/global_start/surface_sample.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace meshreg {
namespace {

struct Cell {
  Eigen::Index row;
  double distance;  // of that row to the cell's centre
};

// One entry per occupied cell of size `h`, in order of the cells' first vertex.
std::vector<Cell> occupied_cells(const PointFeatures& features, const Eigen::Vector3d& low,
                                 double h) {
  std::unordered_map<uint64_t, size_t> index;
  std::vector<Cell> cells;
  index.reserve(static_cast<size_t>(features.rows()));
  for (Eigen::Index r = 0; r < features.rows(); ++r) {
    const Eigen::Vector3d p = features.row(r).head<3>().cast<double>().transpose();
    const Eigen::Vector3d scaled = (p - low) / h;
    // 21 bits per axis; the grid never has more than about 10^4 cells a side.
    const Eigen::Vector3d cell = scaled.array().floor().max(0.0).min(2097151.0);
    const uint64_t key = (static_cast<uint64_t>(cell.x()) << 42) |
                         (static_cast<uint64_t>(cell.y()) << 21) | static_cast<uint64_t>(cell.z());
    const double distance = (scaled - cell - Eigen::Vector3d::Constant(0.5)).squaredNorm();
    const auto found = index.emplace(key, cells.size());
    if (found.second) {
      cells.push_back({r, distance});
    } else if (distance < cells[found.first->second].distance) {
      cells[found.first->second] = {r, distance};
    }
  }
  return cells;
}

}  // namespace

std::vector<Eigen::Index> spread_sample(const PointFeatures& features, Eigen::Index count) {
  std::vector<Eigen::Index> rows;
  if (features.rows() <= count || count <= 0) {
    for (Eigen::Index r = 0; r < features.rows(); ++r) rows.push_back(r);
    return rows;
  }
  const Eigen::Vector3d low = features.leftCols<3>().colwise().minCoeff().cast<double>();
  const Eigen::Vector3d high = features.leftCols<3>().colwise().maxCoeff().cast<double>();
  const double extent = (high - low).norm();
  if (!(extent > 0.0)) return {0};
  // A surface of extent d covers about d^2 / h^2 cells of size h; the guess is then corrected by
  // the count it gives (occupied cells grow as 1 / h^2 on a surface).
  double h = extent / std::sqrt(static_cast<double>(count));
  std::vector<Cell> cells;
  for (int attempt = 0; attempt < 8; ++attempt) {
    cells = occupied_cells(features, low, h);
    const double ratio = static_cast<double>(cells.size()) / static_cast<double>(count);
    if (ratio > 0.85 && ratio < 1.15) break;
    h *= std::sqrt(std::min(4.0, std::max(0.25, ratio)));
  }
  rows.reserve(cells.size());
  for (const Cell& cell : cells) rows.push_back(cell.row);
  return rows;
}

PointFeatures sample_rows(const PointFeatures& features, const std::vector<Eigen::Index>& rows) {
  PointFeatures sample(static_cast<Eigen::Index>(rows.size()), 6);
  for (size_t i = 0; i < rows.size(); ++i)
    sample.row(static_cast<Eigen::Index>(i)) = features.row(rows[i]);
  return sample;
}

}  // namespace meshreg
