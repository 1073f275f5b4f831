#pragma once

#include <Eigen/Core>
#include <cstdint>

namespace meshreg {

// Distance of every point (p x 3) to the triangle surface (vertices n x 3, zero-based faces
// m x 3), all column-major host buffers. Throws ExchangeError "surface_distance:<mnemonic>" for
// non-finite coordinates or face indices outside 0 .. n - 1.
Eigen::VectorXd run_surface_distance(const float* points, int64_t p, const float* vertices,
                                     int64_t n, const int32_t* faces, int64_t m);

}  // namespace meshreg
