// The factors of the potential recursion for one degree and order (kernel-internal).
//
// The recursion (potential.cpp) joins its terms with three factors that depend on the
// degree n and the order m alone:
//
//   c(m)   = sqrt((2m + 1) / (2m)),  m >= 2;  c(1) = sqrt(3)               sectoral step,
//   a(n,m) = sqrt((4n^2 - 1) / (n^2 - m^2))                                column step,
//   b(n,m) = sqrt(((2n + 1) ((n-1)^2 - m^2)) / ((2n - 3) (n^2 - m^2))),  n > m + 1,
//   b(m+1,m) = 0.
//
// They are formed once, when a model is built, and read by every evaluation. Each is one
// correctly rounded division and square root of integer-valued parts formed exactly from
// the counters (below 2^53 for every degree under 2^25, far beyond any model that fits in
// memory: its matrices hold more than degree^2 elements); the numerator and the
// denominator of b are one rounded product each, and c(1) is the binary64 number nearest
// sqrt(3). The table is immutable, so models copied from one another share it.
#pragma once

#include <cstddef>
#include <vector>

#include "kestrine/harmonics.h"

namespace kestrine::detail {

// Throws std::invalid_argument "Invalid spherical-harmonic coefficients or degree/order"
// unless the model's factor table was formed for its degree and order and its matrices hold
// every coefficient the sum reads: two integer comparisons and four more, made once by each
// evaluation, so that a model whose public members were changed after construction (or a
// moved-from one given new matrices) is refused instead of read past its table.
void require_evaluable(const Harmonics& model);

struct ColumnFactors {
  double a, b;
};

class RecursionFactors {
 public:
  // For a validated model: 2 <= degree, 0 <= order <= degree. std::bad_alloc when the
  // storage cannot be had.
  RecursionFactors(int degree, int order);

  // What the table was formed for; an evaluation checks them against its model's.
  int degree() const { return degree_; }
  int order() const { return static_cast<int>(sectoral_.size()) - 1; }

  // c(m) for m = 1 .. order.
  double sectoral(int m) const { return sectoral_[m]; }
  // The steps n = m + 1 .. degree of column m: a(n, m) and b(n, m) at [n - m - 1].
  const ColumnFactors* column(int m) const { return steps_.data() + column_start(m); }

  // Bytes of factor storage: 16 per column step plus 8 per order.
  std::size_t bytes() const {
    return steps_.size() * sizeof(ColumnFactors) + sectoral_.size() * sizeof(double);
  }

 private:
  // Steps of the columns before m: the sum of (degree - k) over k = 0 .. m - 1.
  std::size_t column_start(int m) const {
    return std::size_t(m) * std::size_t(degree_) - std::size_t(m) * std::size_t(m - 1) / 2;
  }

  int degree_;
  std::vector<double> sectoral_;      // index m; entry 0 is not a factor
  std::vector<ColumnFactors> steps_;  // column by column, n rising within a column
};

}  // namespace kestrine::detail
