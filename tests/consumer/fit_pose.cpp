// Fits a known similarity with the installed library and prints the version it was built from.
// Exits with 1 when the fit does not find the transformation.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "meshreg/core/version.h"
#include "meshreg/core/version_number.h"
#include "meshreg/modules/pose_fit/rigid_fitter.h"

int main() {
  using namespace meshreg;
  const int n = 200;
  PointFeatures floating(n, 6);
  PointFeatures corresponding(n, 6);
  const float angle = 0.4f;
  const float c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < n; ++i) {
    // Points spread over a twisted band, so that the fit is well posed.
    const float t = static_cast<float>(i) / n * 6.2831853f;
    const float x = std::cos(t), y = std::sin(2 * t), z = 0.3f * std::cos(3 * t);
    floating.row(i) << x, y, z, 0, 0, 1;
    corresponding.row(i) << 2 * (c * x - s * y) + 1, 2 * (s * x + c * y) - 2, 2 * z + 0.5f, 0, 0, 1;
  }
  const WeightVector weights = WeightVector::Ones(n);

  RigidFitter fitter;
  fitter.set_input_data(corresponding, weights);
  fitter.set_floating_features(floating);
  fitter.set_parameters(true);
  fitter.update();

  const Transform4& T = fitter.transformation();
  const float error = (floating.leftCols(3) - corresponding.leftCols(3)).cwiseAbs().maxCoeff();
  std::printf("meshreg %s\n", version());
  std::printf("scale %.4f, translation %.4f %.4f %.4f, largest residual %.2g\n",
              T.block<3, 1>(0, 0).norm(), T(0, 3), T(1, 3), T(2, 3), error);
  const bool same_version = std::strcmp(version(), MESHREG_VERSION) == 0;
  return error < 1e-4f && std::abs(T.block<3, 1>(0, 0).norm() - 2) < 1e-4f && same_version ? 0 : 1;
}
