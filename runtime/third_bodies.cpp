#include "third_bodies.h"

#include <cmath>

namespace kestrine::third_bodies {
namespace {

// GM / |v|^3 and |v|^2.
double inverse_cube(double gm, const double v[3], double& norm_squared) {
  norm_squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  return gm / (norm_squared * std::sqrt(norm_squared));
}

}  // namespace

void accelerations(const double* bodies, const double* gm, std::size_t body_count,
                   const double* positions, std::size_t count, double* accelerations,
                   double* jacobians) {
  for (std::size_t k = 0; k < count; ++k) {
    const double* r = positions + 3 * k;
    double a[3] = {0.0, 0.0, 0.0};
    double J[9] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (std::size_t b = 0; b < body_count; ++b) {
      const double* rb = bodies + 3 * b;
      double d[3] = {rb[0] - r[0], rb[1] - r[1], rb[2] - r[2]};
      double d2, rb2;
      double direct = inverse_cube(gm[b], d, d2);
      double indirect = inverse_cube(gm[b], rb, rb2);
      for (int i = 0; i < 3; ++i) a[i] += direct * d[i] - indirect * rb[i];
      if (jacobians) {
        // The upper triangle, mirrored: the Jacobian is symmetric to the bit.
        double h = 3.0 * direct / d2;
        for (int i = 0; i < 3; ++i) {
          J[4 * i] += h * d[i] * d[i] - direct;
          for (int j = i + 1; j < 3; ++j) {
            double term = h * d[i] * d[j];
            J[3 * i + j] += term;
            J[3 * j + i] += term;
          }
        }
      }
    }
    for (int i = 0; i < 3; ++i) accelerations[3 * k + i] = a[i];
    if (jacobians)
      for (int i = 0; i < 9; ++i) jacobians[9 * k + i] = J[i];
  }
}

}  // namespace kestrine::third_bodies
