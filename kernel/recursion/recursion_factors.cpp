/*
 * Builds the factor table in one pass, column by column, from pure functions of the counters.
 */
#include "recursion/recursion_factors.h"

#include <cmath>

namespace kestrine::detail {
namespace {

double sectoral_factor(int m) {
  return m == 1 ? 1.7320508075688772 : std::sqrt((2.0 * m + 1.0) / (2.0 * m));
}

ColumnFactors column_factors(int n, int m) {
  const double nn = double(n) * n, mm = double(m) * m;
  const double a = std::sqrt((4.0 * nn - 1.0) / (nn - mm));
  // Returns +0; for n = 1, m = 0 the quotient below would be 0 / -1, a negative zero.
  if (n == m + 1) return {a, 0.0};
  const double numerator = (2.0 * n + 1.0) * ((n - 1.0) * (n - 1.0) - mm);
  const double denominator = (2.0 * n - 3.0) * (nn - mm);
  return {a, std::sqrt(numerator / denominator)};
}

}  // namespace

// column_start reads degree_, so degree_ must stay declared before steps_.
RecursionFactors::RecursionFactors(int degree, int order)
    : degree_(degree), sectoral_(std::size_t(order) + 1), steps_(column_start(order + 1)) {
  for (int m = 1; m <= order; ++m) sectoral_[m] = sectoral_factor(m);
  // Fill order must match column_start: with degree 3, column 1 starts at slot 3.
  ColumnFactors* step = steps_.data();
  for (int m = 0; m <= order; ++m)
    for (int n = m + 1; n <= degree; ++n) *step++ = column_factors(n, m);
}

}  // namespace kestrine::detail
