// The dense matrix operations of FunctionOperations<kestrine::Harmonics>: one scaling in
// place, three element-wise combinations and six products, all on Eigen maps of the
// toolkit's views. None of them reads the model.
//
// The products are summed here rather than by Eigen: Eigen's kernels sum in an order that
// depends on the vector instructions they are built for (and, in the blocked product, on
// the cache sizes), and fuse multiply-adds where the processor has them, so the same
// product would round differently in an AVX2 build, a baseline x86-64 build and an aarch64
// build. Here every element of left * right is one sum over the inner index k = 0, 1, ...
// in increasing order, each term left(i, k) * right(k, j) rounded and then added (no fused
// multiply-add), on every target.
//
// Eigen's choice between its two evaluation routes shows in the signs of zeros, and is
// kept: on the coefficient-wise route (inner dimension positive and inner + rows + columns
// below 20) the sum starts from the first term, as Eigen's dot product does; on the general
// route it starts from +0, as the accumulators of Eigen's blocked and matrix-vector kernels
// do. A sum of negative zeros is therefore -0 on the first route and +0 on the second.
#include <algorithm>

#include "kestrine/adaptor/models.h"

namespace ASSET {

namespace {

// Eigen's size rule for evaluating a product coefficient by coefficient
// (EIGEN_GEMM_TO_COEFFBASED_THRESHOLD).
constexpr Eigen::Index kCoefficientRouteLimit = 20;

// Rows summed together: a column of partial sums on the stack, so that the innermost loop
// runs down contiguous columns of `left` (and vectorises without reordering any sum).
constexpr Eigen::Index kRowsPerBlock = 64;

bool coefficient_route(ConstMatrixView left, ConstMatrixView right) {
  const Eigen::Index inner = left.cols();
  return inner > 0 && inner + left.rows() + right.cols() < kCoefficientRouteLimit;
}

// sum[r] = element (first + r, j) of left * right for r < count, in the order stated above.
void column_block_sums(ConstMatrixView left, ConstMatrixView right, bool from_first_term,
                       Eigen::Index first, Eigen::Index count, Eigen::Index j, double* sum) {
  Eigen::Index k = 0;
  if (from_first_term) {
    const double r0 = right(0, j);
    for (Eigen::Index r = 0; r < count; ++r) sum[r] = left(first + r, 0) * r0;
    k = 1;
  } else {
    std::fill(sum, sum + count, 0.0);
  }
  for (; k < left.cols(); ++k) {
    const double rk = right(k, j);
    for (Eigen::Index r = 0; r < count; ++r) sum[r] = sum[r] + left(first + r, k) * rk;
  }
}

// target(i, j) = combine(target(i, j), (left * right)(i, j)) for every element; target must
// share no storage with left or right. No heap allocation.
template <class Combine>
void combine_product(MatrixView target, ConstMatrixView left, ConstMatrixView right,
                     Combine combine) {
  const bool from_first_term = coefficient_route(left, right);
  double sum[kRowsPerBlock];
  for (Eigen::Index j = 0; j < target.cols(); ++j) {
    for (Eigen::Index first = 0; first < target.rows(); first += kRowsPerBlock) {
      const Eigen::Index count = std::min(kRowsPerBlock, target.rows() - first);
      column_block_sums(left, right, from_first_term, first, count, j, sum);
      for (Eigen::Index r = 0; r < count; ++r)
        target(first + r, j) = combine(target(first + r, j), sum[r]);
    }
  }
}

double difference(double t, double p) { return t - p; }
double sum_of(double t, double p) { return t + p; }
double replacement(double, double p) { return p; }

// left * right into a fresh zero-filled matrix of the target's size.
Eigen::MatrixXd product(ConstMatrixView left, ConstMatrixView right) {
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(left.rows(), right.cols());
  combine_product(
      MatrixView(result.data(), result.rows(), result.cols(), Eigen::OuterStride<>(result.rows())),
      left, right, replacement);
  return result;
}

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

void Ops::scale(const Harmonics&, MatrixView target, double s) { target = s * target; }
void Ops::subtract(const Harmonics&, MatrixView target, ConstMatrixView source) {
  target = target - source;
}
void Ops::add(const Harmonics&, MatrixView target, ConstMatrixView source) {
  target = source + target;
}
void Ops::assign(const Harmonics&, MatrixView target, ConstMatrixView source) { target = source; }

// An empty inner dimension leaves the target of the accumulating products as it is (-0
// included), as Eigen's products return before touching it.
void Ops::subtract_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                   ConstMatrixView right) {
  if (left.cols() > 0) combine_product(target, left, right, difference);
}
void Ops::add_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                              ConstMatrixView right) {
  if (left.cols() > 0) combine_product(target, left, right, sum_of);
}
void Ops::assign_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                 ConstMatrixView right) {
  combine_product(target, left, right, replacement);
}

void Ops::subtract_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                           ConstMatrixView right) {
  target = target - product(left, right);
}
void Ops::add_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                      ConstMatrixView right) {
  target = product(left, right) + target;
}
void Ops::assign_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                         ConstMatrixView right) {
  target = product(left, right);
}

}  // namespace ASSET
