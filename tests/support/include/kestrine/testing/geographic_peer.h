// A Harmonics field as GeographicLib's SphericalHarmonic, the independent peer the kernel
// is checked and timed against.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <GeographicLib/CircularEngine.hpp>
#include <GeographicLib/SphericalHarmonic.hpp>

#include "kestrine/harmonics.h"

namespace kestrine::testing {

// The same field for GeographicLib: reference radius 1, full normalisation (which there
// carries (-1)^m twice, once in the definition and once in the Ferrers function, so no
// phase: the same functions as the kernel's). Its sum runs from degree 0, so degrees 0 and
// 1 are given as zero. Storage is GeographicLib's packed column-major triangle: (n, m) at
// m N - m (m - 1) / 2 + n for C, and the same less N + 1 for S, which omits column 0.
class GeographicPeer {
 public:
  explicit GeographicPeer(const Harmonics& model)
      : C_(packed(model, model.C, 0)), S_(packed(model, model.S, 1)),
        sh_(C_, S_, model.degree, model.degree, model.order, 1.0,
            GeographicLib::SphericalHarmonic::FULL) {}
  GeographicPeer(const GeographicPeer&) = delete;
  GeographicPeer& operator=(const GeographicPeer&) = delete;

  // Potential; the gradient (the acceleration) into g.
  double operator()(const double* p, double* g) const {
    return sh_(p[0], p[1], p[2], g[0], g[1], g[2]);
  }

  // The circle at distance p from the axis and height z, for its evaluator over longitude
  // (with the gradient when asked).
  GeographicLib::CircularEngine circle(double p, double z, bool gradient) const {
    return sh_.Circle(p, z, gradient);
  }

 private:
  static std::vector<double> packed(const Harmonics& model, const Eigen::MatrixXd& A,
                                    int first_column) {
    std::vector<double> out;
    for (int m = first_column; m <= model.degree; ++m)
      for (int n = m; n <= model.degree; ++n)
        out.push_back(n >= 2 && m <= model.order ? A(n, m) : 0.0);
    return out;
  }

  std::vector<double> C_, S_;  // must outlive sh_, which points into them
  GeographicLib::SphericalHarmonic sh_;
};

}  // namespace kestrine::testing
